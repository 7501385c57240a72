// The helper's output into messages: split only at line feeds, whatever the chunks, multi-byte
// characters split across chunks decoded whole, and a line that is not a message reported as
// "invalid", never thrown.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { Helper, MAX_COMMAND_BYTES, MAX_MESSAGE_BYTES, parseMessage, type Message } from "vennick-helper-client";

// The splitter is internal; its unit test reaches into the built package.
import { LineSplitter } from "../dist/esm/lines.js";
import { fakeHelper, next, privateFolder } from "./support.js";

const folder = privateFolder();
process.on("exit", () => folder.remove());

// Output as the helper writes it: paths with U+2028 escaped, raw multi-byte UTF-8 (two, three and
// four bytes), a line that is not JSON, and one of an unknown type.
const OUTPUT_LINES = [
  '{"type":"status","hook":false,"trusted":true}',
  '{"type":"trigger","path":"\\/Users\\/ann\\/R\u00e9sum\u00e9 \\u2028 \u{1F600}\u20ac.pdf ","center":[512,384],"item":[480,360,64,48],"shot":"\\/tmp\\/vennick-slot-0\\/vennick-shot-2.png","shotRect":[212,84,600,600]}',
  "not json \u2029 at all",
  '{"type":"mouse","x":-812,"y":344}',
  '{"type":"wave"}',
  '{"where":"probe","message":"usage: probe X Y","type":"error"}',
  '{"type":"miss","reason":"virtual"}',
];
const OUTPUT = Buffer.from(OUTPUT_LINES.map((line) => line + "\n").join(""), "utf8");

// A splitter with the client's bounds, handing over the texts of the lines.
function texts(lines: Array<{ text: string }>): string[] {
  return lines.map((line) => line.text);
}

describe("line splitting", () => {
  it("gives the same lines for the output cut at every byte boundary", () => {
    for (let cut = 0; cut <= OUTPUT.length; cut++) {
      const splitter = new LineSplitter(MAX_MESSAGE_BYTES, 1024);
      const lines = [
        ...splitter.push(OUTPUT.subarray(0, cut)),
        ...splitter.push(OUTPUT.subarray(cut)),
      ];
      assert.deepEqual(texts(lines), OUTPUT_LINES, `cut at byte ${cut}`);
      assert.ok(lines.every((line) => !line.truncated && line.bytes === Buffer.byteLength(line.text)));
      assert.equal(splitter.end(), undefined);
    }
  });

  it("gives the same lines for the output fed one byte at a time", () => {
    const splitter = new LineSplitter(MAX_MESSAGE_BYTES, 1024);
    const lines: string[] = [];
    for (let i = 0; i < OUTPUT.length; i++) lines.push(...texts(splitter.push(OUTPUT.subarray(i, i + 1))));
    assert.deepEqual(lines, OUTPUT_LINES);
  });

  it("splits only at line feeds, and keeps what follows the last one for the end", () => {
    const splitter = new LineSplitter(MAX_MESSAGE_BYTES, 1024);
    assert.deepEqual(texts(splitter.push(Buffer.from("a\rb\u2028c\u0085d\nrest", "utf8"))), ["a\rb\u2028c\u0085d"]);
    assert.deepEqual(splitter.end(), { text: "rest", bytes: 4, truncated: false });
  });

  // A bound of 8 bytes keeping a head of 4: lines over the bound keep their head (never a part of
  // a character), count every byte, and leave the next line whole, however the bytes arrive.
  const bounded: Array<[string, string[], Array<{ text: string; bytes: number; truncated: boolean }>]> = [
    ["a line at the bound", ["12345678\n"], [{ text: "12345678", bytes: 8, truncated: false }]],
    ["a line one byte over", ["123456789\nok\n"], [
      { text: "1234", bytes: 9, truncated: true },
      { text: "ok", bytes: 2, truncated: false },
    ]],
    ["a long line in many chunks", ["1234", "5678", "9abc", "def\n", "next\n"], [
      { text: "1234", bytes: 15, truncated: true },
      { text: "next", bytes: 4, truncated: false },
    ]],
    ["a head that would cut a character", ["abc\u20ac\u20ac\u20ac\n"], [{ text: "abc", bytes: 12, truncated: true }]],
    ["a head of whole two-byte characters", ["\u00e9\u00e9\u00e9\u00e9\u00e9\n"], [{ text: "\u00e9\u00e9", bytes: 10, truncated: true }]],
    ["an overlong last line without a line feed", ["ok\n0123456789"], [
      { text: "ok", bytes: 2, truncated: false },
      { text: "0123", bytes: 10, truncated: true },
    ]],
  ];
  for (const [name, chunks, expected] of bounded) {
    it(`bounds ${name}`, () => {
      const splitter = new LineSplitter(8, 4);
      const lines = chunks.flatMap((chunk) => splitter.push(Buffer.from(chunk, "utf8")));
      const rest = splitter.end();
      if (rest !== undefined) lines.push(rest);
      assert.deepEqual(lines, expected);
    });
  }

  it("the bound lies above the longest trigger the helper can write", () => {
    // A demo path of a whole command line of control characters, each written as six bytes, and
    // a temporary directory as long: the longest strings a trigger can carry.
    const path = "\u0001".repeat(MAX_COMMAND_BYTES - "demo 0 0 ".length);
    const shot = "\u0001".repeat(MAX_COMMAND_BYTES);
    const line = JSON.stringify({
      type: "trigger",
      path,
      center: [-(2 ** 63), -(2 ** 63)],
      item: [-(2 ** 63), -(2 ** 63), -(2 ** 63), -(2 ** 63)],
      shot,
      shotRect: [-(2 ** 63), -(2 ** 63), -(2 ** 63), -(2 ** 63)],
    }).replaceAll("-9223372036854776000", "-9223372036854775808");
    assert.ok(Buffer.byteLength(line) <= MAX_MESSAGE_BYTES, `${Buffer.byteLength(line)} > ${MAX_MESSAGE_BYTES}`);
    const splitter = new LineSplitter(MAX_MESSAGE_BYTES, 1024);
    const [read] = splitter.push(Buffer.from(line + "\n"));
    assert.equal(read?.truncated, false);
    assert.equal(parseMessage(read!.text)?.type, "trigger");
  });

  it("through a helper-shaped fake writing one byte at a time, every message arrives typed", async () => {
    const bytes = JSON.stringify([...OUTPUT]);
    const fake = fakeHelper(
      folder.path,
      "trickle",
      `await hello();
await lines.next();
for (const byte of ${bytes}) {
  await new Promise((done) => process.stdout.write(Buffer.from([byte]), done));
  if (byte % 7 === 0) await new Promise((done) => setTimeout(done, 1));
}
await write("cut off");
process.exit(0);`,
    );
    const helper = await Helper.start({ executable: fake });
    const messages: Message[] = [];
    const invalid: string[] = [];
    helper.on("message", (message) => messages.push(message));
    helper.on("invalid", (line) => invalid.push(line));
    const exit = next(helper, "exit", 20_000);
    await helper.requestScreen();
    await exit;
    assert.deepEqual(
      messages,
      [
        { type: "ready" },
        { type: "status", hook: true, trusted: true },
        ...OUTPUT_LINES.map(parseMessage).filter((message) => message !== undefined),
      ],
    );
    assert.equal(messages.length, 7);
    assert.deepEqual(invalid, ["not json \u2029 at all", '{"type":"wave"}', "cut off"]);
    const trigger = messages.find((message) => message.type === "trigger");
    assert.equal(trigger?.type === "trigger" && trigger.path, "/Users/ann/R\u00e9sum\u00e9 \u2028 \u{1F600}\u20ac.pdf ");
  });
});

describe("messages", () => {
  const valid: Array<[string, Message]> = [
    ['{"type":"ready"}', { type: "ready" }],
    ['{"trusted":false,"hook":false,"type":"status"}', { type: "status", hook: false, trusted: false }],
    ['{"type":"error","where":"hook","message":"Accessibility permission is off"}', { type: "error", where: "hook", message: "Accessibility permission is off" }],
    ['{"type":"mouse","x":0,"y":-5}', { type: "mouse", x: 0, y: -5 }],
    ['{"type":"miss","reason":"nothing"}', { type: "miss", reason: "nothing" }],
    ['{"type":"ready","later":1}', { type: "ready" }],
  ];
  for (const [line, message] of valid) {
    it(`reads ${line}`, () => assert.deepEqual(parseMessage(line), message));
  }

  const invalid: Array<[string, string]> = [
    ["not JSON", "{"],
    ["not an object", "[1]"],
    ["null", "null"],
    ["no type", '{"hook":true,"trusted":true}'],
    ["an unknown type", '{"type":"hello"}'],
    ["a status without trusted", '{"type":"status","hook":true}'],
    ["a status with a text hook", '{"type":"status","hook":"true","trusted":true}'],
    ["an error from an unknown place", '{"type":"error","where":"elsewhere","message":"x"}'],
    ["an error without its text", '{"type":"error","where":"clip"}'],
    ["a mouse message at a fraction", '{"type":"mouse","x":1.5,"y":2}'],
    ["a miss with an unknown reason", '{"type":"miss","reason":"tired"}'],
    ["a trigger with a short item", '{"type":"trigger","path":"\\/a","center":[1,2],"item":[1,2,3],"shot":"\\/s","shotRect":[0,0,600,600]}'],
    ["a trigger without shot", '{"type":"trigger","path":"\\/a","center":[1,2],"item":[1,2,3,4],"shotRect":[0,0,600,600]}'],
    ["a trigger with a text in center", '{"type":"trigger","path":"\\/a","center":[1,"2"],"item":[1,2,3,4],"shot":"\\/s","shotRect":[0,0,600,600]}'],
  ];
  for (const [name, line] of invalid) {
    it(`does not take ${name} for a message`, () => assert.equal(parseMessage(line), undefined));
  }
});
