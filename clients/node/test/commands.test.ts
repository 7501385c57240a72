// Commands: the exact lines written, refused arguments (nothing sent), paths as JSON strings that
// the simulated helper decodes exactly (its clipboard gets them byte for byte), and the path form
// matching the helper's own.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";

import { encodePath, Helper, type ErrorMessage } from "vennick-helper-client";

import { fakeHelper, helperEnv, helperPath, next, privateFolder, Session } from "./support.js";

const folder = privateFolder();
process.on("exit", () => folder.remove());

// Reports each line it reads as an "error" message whose text is the line.
function echoHelper(): Promise<Helper> {
  const path = fakeHelper(
    folder.path,
    "echo",
    `await hello();
for await (const line of { [Symbol.asyncIterator]: () => lines }) {
  await write(JSON.stringify({ type: "error", where: "clip", message: line }) + "\\n");
}`,
  );
  return Helper.start({ executable: path });
}

// The lines the echo helper reports, in order.
function echoed(helper: Helper): string[] {
  const seen: string[] = [];
  helper.on("errorMessage", (message: ErrorMessage) => seen.push(message.message));
  return seen;
}

describe("command lines", () => {
  let helper: Helper;
  let seen: string[];
  before(async () => {
    helper = await echoHelper();
    seen = echoed(helper);
  });
  after(() => helper.close());

  it("writes each command as one line, in the order issued", async () => {
    const cases: Array<[() => Promise<void>, string]> = [
      [() => helper.arm(), "arm"],
      [() => helper.disarm(), "disarm"],
      [() => helper.enable(), "enable"],
      [() => helper.disable(), "disable"],
      [() => helper.setTrigger({ modifiers: 8 }), "trigger 8 1 -1"],
      [() => helper.setTrigger({ modifiers: 0, button: 4, key: 49 }), "trigger 0 4 49"],
      [() => helper.clip("/Users/ann/Report.pdf "), 'clip "\\/Users\\/ann\\/Report.pdf "'],
      [() => helper.select("/a\nb"), 'select "\\/a\\nb"'],
      [() => helper.probe(512, -3.5), "probe 512 -3.5"],
      [() => helper.probe(-0, 1e-7), "probe 0 1e-7"],
      [() => helper.demo(1, 2, '"q" \\'), 'demo 1 2 "\\"q\\" \\\\"'],
      [() => helper.requestScreen(), "request-screen"],
    ];
    await Promise.all(cases.map(([send]) => send()));
    const expected = cases.map(([, line]) => line);
    await new Promise<void>((done) => {
      const check = (): void => {
        if (seen.length >= expected.length) done();
        else setTimeout(check, 10);
      };
      check();
    });
    assert.deepEqual(seen, expected);
  });

  // Each refusal's error carries the stable code of its kind: a TypeError ERR_INVALID_ARG_TYPE,
  // a RangeError ERR_OUT_OF_RANGE for a number, else ERR_INVALID_ARG_VALUE.
  const refusals: Array<[string, () => Promise<void>, typeof TypeError | typeof RangeError, RegExp]> = [
    ["a path that is not a string", () => helper.clip(42 as never), TypeError, /^path must be a string/],
    ["an empty path", () => helper.select(""), RangeError, /^path must not be empty/],
    ["a path holding NUL", () => helper.clip("/tmp/a\0b"), RangeError, /^path must not hold a NUL/],
    ["a path holding a lone surrogate", () => helper.demo(1, 2, "/a\ud800b"), RangeError, /^path holds a lone surrogate/],
    ["a path ending in a lone lead surrogate", () => helper.clip("/a\ud83d"), RangeError, /^path holds a lone surrogate/],
    ["a path too long for one command line", () => helper.clip("/" + "x".repeat(1_048_576)), RangeError, /^path is too long/],
    ["an x that is not a number", () => helper.probe("1" as never, 2), TypeError, /^x must be a number/],
    ["a y that is NaN", () => helper.probe(1, NaN), RangeError, /^y must be a finite number/],
    ["an infinite x for demo", () => helper.demo(Infinity, 2, "/a"), RangeError, /^x must be a finite number/],
    ["a y beyond 64 bits", () => helper.probe(1, 2 ** 63), RangeError, /^y is out of range/],
    ["trigger settings that are not an object", () => helper.setTrigger(null as never), TypeError, /^settings must be an object/],
    ["modifiers missing", () => helper.setTrigger({} as never), TypeError, /^modifiers must be an integer/],
    ["modifiers above 15", () => helper.setTrigger({ modifiers: 16 }), RangeError, /^modifiers must be an integer from 0 to 15/],
    ["a fractional button", () => helper.setTrigger({ modifiers: 2, button: 1.5 }), RangeError, /^button must be an integer from 1 to 4/],
    ["button 0", () => helper.setTrigger({ modifiers: 2, button: 0 }), RangeError, /^button/],
    ["a key below -1", () => helper.setTrigger({ modifiers: 2, key: -2 }), RangeError, /^key must be an integer from -1 to 65535/],
    ["a key given as text", () => helper.setTrigger({ modifiers: 2, key: "12" as never }), TypeError, /^key must be an integer/],
  ];
  for (const [name, send, kind, message] of refusals) {
    it(`refuses ${name} before anything is sent`, async () => {
      const before = seen.length;
      await assert.rejects(send(), (error: unknown) => {
        assert.ok(error instanceof kind, `${String(error)} is not a ${kind.name}`);
        assert.match((error as Error).message, message);
        const numeric = /^(x|y|modifiers|button|key) /.test((error as Error).message);
        const code = kind === TypeError ? "ERR_INVALID_ARG_TYPE" : numeric ? "ERR_OUT_OF_RANGE" : "ERR_INVALID_ARG_VALUE";
        assert.equal((error as { code?: unknown }).code, code);
        return true;
      });
      // The next line the helper reads is the one sent after the refusal.
      await helper.requestScreen();
      const [line] = await next(helper, "errorMessage");
      assert.equal(line.message, "request-screen");
      assert.equal(seen.length, before + 1);
    });
  }
});

// Paths that the line form would damage if they were sent as plain text, or that a careless
// JSON encoder would send in a form the helper does not take.
const awkwardPaths: Array<[string, string]> = [
  ["a trailing space", "/tmp/Report.pdf "],
  ["a leading space", " /tmp/x"],
  ["a line feed", "/tmp/two\nlines.txt"],
  ["a carriage return and a tab", "/tmp/a\r\tb"],
  ["a leading double quote", '"/tmp/quoted" b'],
  ["a backslash", "/tmp/back\\slash"],
  ["the line and paragraph separators", "/tmp/a\u2028b\u2029c"],
  ["NEL, DELETE and a C1 control", "/tmp/a\u0085b\u007fc\u009bd"],
  ["C0 controls", "/tmp/\u0001\u001f\u001b"],
  ["characters beyond U+FFFF", "/tmp/\u{1F600} \u{10FFFF}.txt"],
  ["a combining mark after the opening quote", "\u0301/tmp/accent"],
  ["white space the helper trims at the line's ends", "/tmp/nbsp\u00a0\u3000"],
  ["only a space", " "],
];

describe("paths through the simulated helper", () => {
  it("come back exactly in demo's trigger, for every awkward path", async () => {
    const helper = await Helper.start({ executable: helperPath, env: helperEnv() });
    try {
      for (const [name, path] of awkwardPaths) {
        const trigger = next(helper, "trigger", 15_000);
        await helper.demo(100, 100, path);
        const [message] = await trigger;
        assert.equal(message.path, path, name);
      }
    } finally {
      assert.equal(await helper.close(), 0);
    }
  });

  it("are sent in the same form as the helper writes them", async () => {
    // The helper's raw trigger line holds the path as the helper encodes it; the client's form
    // must be that same text.
    const child = spawn(helperPath, [], { env: helperEnv(), stdio: ["pipe", "pipe", "ignore"] });
    const lines = createInterface({ input: child.stdout! })[Symbol.asyncIterator]();
    try {
      for (const [name, path] of awkwardPaths) {
        child.stdin!.write(`demo 10 20 ${encodePath(path)}\n`);
        let line: string;
        do {
          const read = await lines.next();
          assert.ok(!read.done, "the helper ended");
          line = read.value as string;
        } while (!line.includes('"type":"trigger"'));
        assert.ok(line.includes(`"path":${encodePath(path)},`), `${name}: ${line}`);
      }
    } finally {
      child.stdin!.end();
      await new Promise((done) => child.on("close", done));
    }
  });

  for (const [name, suffix] of [
    ["a trailing space", " "],
    ["a line feed", "\nsecond line"],
  ] as const) {
    it(`clip puts a path with ${name} on the pasteboard exactly`, async () => {
      const session = await Session.start();
      try {
        const path = (await session.root()) + "/Documents/Report.pdf" + suffix;
        await session.helper.clip(path);
        const board = await waitForItems(session, 1);
        assert.deepEqual(board.paths, [path]);
      } finally {
        await session.stop();
      }
    });
  }

  it("a clip refused by the pasteboard comes back as errorMessage", async () => {
    const session = await Session.start();
    try {
      await session.control.ok("pasteboard-refuses on");
      const error = next(session.helper, "errorMessage");
      await session.helper.clip((await session.root()) + "/Documents/Report.pdf");
      assert.deepEqual((await error)[0], {
        type: "error",
        where: "clip",
        message: "Could not write to the clipboard",
      });
    } finally {
      await session.stop();
    }
  });
});

async function waitForItems(session: Session, count: number): Promise<{ paths: string[]; clears: number }> {
  const end = Date.now() + 10_000;
  for (;;) {
    const board = await session.pasteboard();
    if (board.paths.length >= count || Date.now() > end) return board;
    await new Promise((done) => setTimeout(done, 20));
  }
}
