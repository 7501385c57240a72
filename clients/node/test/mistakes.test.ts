// The host's mistakes stay the host's: listeners that throw (as in an Electron main process that
// survives uncaught exceptions) change nothing in what the client does, and output that is no
// helper's (an endless line) leaves the host's memory flat.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { Helper, type Message } from "vennick-helper-client";

import { fakeHelper, next, privateFolder, runHost } from "./support.js";

const folder = privateFolder();
process.on("exit", () => folder.remove());

const PHOTOS = { x: 500, y: 298 };

describe("a throwing listener", () => {
  it("a throwing miss listener: the next miss of the same chunk still arrives, and the exception reaches the host", async () => {
    // Answers every command line with two misses in one write, so both reach the client in one
    // chunk of output.
    const fake = fakeHelper(
      folder.path,
      "two-misses",
      `await hello();
for await (const line of { [Symbol.asyncIterator]: () => lines }) {
  await write('{"type":"miss","reason":"folder"}\\n{"type":"miss","reason":"nothing"}\\n');
}`,
    );
    const run = await runHost(
      folder.path,
      "miss-thrower",
      `const helper = await Helper.start({ executable: ${JSON.stringify(fake)} });
let misses = 0;
helper.on("miss", (message) => {
  report({ miss: message.reason });
  if (++misses === 1) throw new Error("the overlay window is gone");
});
helper.on("message", (message) => message.type === "miss" && report({ message: message.type }));
const second = new Promise((done) => helper.on("miss", (message) => message.reason === "nothing" && done()));
await helper.requestScreen();
await Promise.race([second, new Promise((done) => setTimeout(done, 5000))]);
report({ exit: await helper.close() });`,
    );
    // Every message after the throw was delivered, the exception was reported once, not swallowed.
    assert.deepEqual(
      run.reports.filter((entry) => !("uncaught" in entry)),
      [{ miss: "folder" }, { message: "miss" }, { miss: "nothing" }, { message: "miss" }, { exit: 0 }],
    );
    assert.deepEqual(
      run.reports.filter((entry) => "uncaught" in entry),
      [{ uncaught: "the overlay window is gone" }],
    );
    assert.equal(run.code, 0);
  });

  it("a message listener that throws on a restarted helper's ready: the restart completes and messages go on", async () => {
    const run = await runHost(
      folder.path,
      "ready-thrower",
      `const helper = await Helper.start({
  executable: helperPath,
  env: helperEnv,
  readyTimeoutMs: 3000,
  restart: { retries: 2, backoffMs: 50 },
});
let crashed = false;
helper.on("message", (message) => {
  if (crashed && message.type === "ready") throw new Error("no window to tell of ready");
});
helper.on("restart", (info) => report({ restart: info.attempt }));
helper.on("exit", (code, signal) => report({ exitEvent: [code, signal] }));
const restarted = new Promise((done) => helper.once("restart", done));
// The first process's own ready and status have been delivered.
await new Promise((done) => helper.once("status", done));
crashed = true;
process.kill(helper.pid, "SIGKILL");
await Promise.race([restarted, new Promise((done) => setTimeout(done, 15000))]);
const miss = new Promise((done) => helper.once("miss", done));
await helper.probe(${PHOTOS.x}, ${PHOTOS.y}).catch((error) => report({ probeFailed: error.code }));
report({ miss: (await Promise.race([miss, new Promise((done) => setTimeout(() => done({ reason: "none came" }), 10000))])).reason });
report({ ended: helper.ended });
if (!helper.ended) report({ exit: await helper.close() });`,
    );
    assert.deepEqual(run.reports, [
      { uncaught: "no window to tell of ready" },
      { restart: 1 },
      { miss: "folder" },
      { ended: false },
      { exitEvent: [0, null] },
      { exit: 0 },
    ]);
  });
});

describe("an endless output line", () => {
  it("is dropped as it arrives: the host's memory stays flat, and it gives one invalid event", async () => {
    // Says ready, then writes one line that never ends, 1 MiB at a time, telling on standard
    // error how many MiB it has written; ends when its input does.
    const fake = fakeHelper(
      folder.path,
      "endless",
      `await hello();
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
const chunk = Buffer.alloc(1 << 20, "x");
for (let mib = 1; ; mib++) {
  await write(chunk);
  if (mib % 16 === 0) process.stderr.write(mib + "\\n");
}`,
    );
    const helper = await Helper.start({ executable: fake });
    const invalid: Array<[string, unknown]> = [];
    const messages: Message[] = [];
    helper.on("invalid", (...args: unknown[]) => {
      invalid.push([args[0] as string, args[1]]);
    });
    helper.on("message", (message) => {
      messages.push(message);
    });
    const usage = (): number => {
      const memory = process.memoryUsage();
      return memory.heapUsed + memory.arrayBuffers;
    };
    const baseline = usage();
    let peak = baseline;
    const sampler = setInterval(() => {
      peak = Math.max(peak, usage());
    }, 10);
    try {
      await next(helper, "stderr", 120_000, (line) => Number(line) >= 256);
      peak = Math.max(peak, usage());
    } finally {
      clearInterval(sampler);
    }
    assert.equal(await helper.close(), 0);
    const grown = peak - baseline;
    assert.ok(grown < 64 * 2 ** 20, `memory grew by ${(grown / 2 ** 20).toFixed(0)} MiB over 256 MiB of one line`);
    assert.equal(invalid.length, 1);
    const [line, info] = invalid[0]!;
    assert.equal(line, "x".repeat(1024));
    assert.equal((info as { truncated: boolean }).truncated, true);
    assert.ok((info as { bytes: number }).bytes >= 256 * 2 ** 20);
    assert.deepEqual(messages.map((message) => message.type), ["ready", "status"]);
  });
});
