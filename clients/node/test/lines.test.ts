// The helper's output into messages: split only at line feeds, whatever the chunks, multi-byte
// characters split across chunks decoded whole, and a line that is not a message reported as
// "invalid", never thrown.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { Helper, parseMessage, type Message } from "vennick-helper-client";

// The splitter is internal; its unit test reaches into the built package.
import { LineSplitter } from "../dist/lines.js";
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

describe("line splitting", () => {
  it("gives the same lines for the output cut at every byte boundary", () => {
    for (let cut = 0; cut <= OUTPUT.length; cut++) {
      const splitter = new LineSplitter();
      const lines = [
        ...splitter.push(OUTPUT.subarray(0, cut)),
        ...splitter.push(OUTPUT.subarray(cut)),
      ];
      assert.deepEqual(lines, OUTPUT_LINES, `cut at byte ${cut}`);
      assert.equal(splitter.end(), undefined);
    }
  });

  it("gives the same lines for the output fed one byte at a time", () => {
    const splitter = new LineSplitter();
    const lines: string[] = [];
    for (let i = 0; i < OUTPUT.length; i++) lines.push(...splitter.push(OUTPUT.subarray(i, i + 1)));
    assert.deepEqual(lines, OUTPUT_LINES);
  });

  it("splits only at line feeds, and keeps what follows the last one for the end", () => {
    const splitter = new LineSplitter();
    assert.deepEqual(splitter.push(Buffer.from("a\rb\u2028c\u0085d\nrest", "utf8")), ["a\rb\u2028c\u0085d"]);
    assert.equal(splitter.end(), "rest");
  });

  it("through a helper-shaped fake writing one byte at a time, every message arrives typed", async () => {
    const bytes = JSON.stringify([...OUTPUT]);
    const fake = fakeHelper(
      folder.path,
      "trickle",
      `await write('{"type":"ready"}\\n');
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
      [{ type: "ready" }, ...OUTPUT_LINES.map(parseMessage).filter((message) => message !== undefined)],
    );
    assert.equal(messages.length, 6);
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
