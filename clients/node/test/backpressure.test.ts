// A large burst of commands: written in order, each one settled only when the pipe took it, and
// held back (not piled into the pipe's buffer) while the helper does not read.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { Helper } from "vennick-helper-client";

import { fakeHelper, next, privateFolder, Session } from "./support.js";

const folder = privateFolder();
process.on("exit", () => folder.remove());

describe("backpressure", () => {
  it("a burst of 3000 selects of 4 KiB paths reaches the simulated helper whole and in order", async () => {
    const session = await Session.start();
    try {
      const root = await session.root();
      const count = 3000;
      const paths = Array.from(
        { length: count },
        (_, i) => `${root}/Documents/${String(i).padStart(5, "0")} ${"x".repeat(4096)}.txt `,
      );
      const settled: number[] = [];
      const sends = paths.map((path, i) => session.helper.select(path).then(() => settled.push(i)));
      await Promise.all(sends);
      assert.deepEqual(settled, paths.map((_, i) => i));
      // Each select asks the workspace to reveal its path (a later clip may replace a waiting one,
      // a select never is): every one arrived, whole and in order.
      const end = Date.now() + 30_000;
      let revealed = await session.reveals();
      while (revealed.length < count && Date.now() < end) {
        await new Promise((done) => setTimeout(done, 50));
        revealed = await session.reveals();
      }
      assert.equal(revealed.length, count);
      assert.ok(
        revealed.every((urls, i) => urls.length === 1 && urls[0] === paths[i]),
        "a revealed path differs from the one sent, or came out of order",
      );
    } finally {
      await session.stop();
    }
  });

  it("while the helper does not read, commands wait; once it reads, every line arrives in order", async () => {
    // Reads nothing until told through a file, then counts the lines and reports the first, the
    // last and whether they came in order.
    const signal = `${folder.path}/go`;
    const fake = fakeHelper(
      folder.path,
      "slow-reader",
      `import { existsSync } from "node:fs";
process.stdin.pause();
await hello();
while (!existsSync(${JSON.stringify(signal)})) await new Promise((done) => setTimeout(done, 20));
process.stdin.resume();
let count = 0, ordered = true;
for await (const line of { [Symbol.asyncIterator]: () => lines }) {
  if (line !== "select " + JSON.stringify("/" + String(count).padStart(5, "0") + "x".repeat(1000)).replaceAll("/", "\\\\/")) ordered = false;
  count++;
}
await write(JSON.stringify({ type: "error", where: "clip", message: count + " " + ordered }) + "\\n");`,
    );
    const helper = await Helper.start({ executable: fake });
    const { writeFileSync } = await import("node:fs");
    try {
      const count = 2000;
      const settled: number[] = [];
      const sends = Array.from({ length: count }, (_, i) =>
        helper.select("/" + String(i).padStart(5, "0") + "x".repeat(1000)).then(() => settled.push(i)),
      );
      await new Promise((done) => setTimeout(done, 300));
      // The pipe holds some 64 KiB and the stream one more line: the rest wait in order.
      assert.ok(settled.length < count / 4, `${settled.length} of ${count} settled while nothing was read`);
      // Held back in the client, not piled into the stream's buffer: of 2 MB, only what the pipe
      // and one stream buffer take (some 150 lines of 1 KB) has been handed over.
      assert.ok(helper.waitingCommands > count - 300, `only ${helper.waitingCommands} commands held back`);
      writeFileSync(signal, "");
      await Promise.all(sends);
      assert.deepEqual(settled, Array.from({ length: count }, (_, i) => i));
      assert.equal(helper.waitingCommands, 0);
      const report = next(helper, "errorMessage", 20_000);
      const closed = helper.close(20_000);
      assert.equal((await report)[0].message, `${count} true`);
      assert.equal(await closed, 0);
    } finally {
      writeFileSync(signal, "");
      if (!helper.ended) await helper.close(20_000);
    }
  });
});
