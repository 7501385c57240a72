// The conventions a Node.js or Electron host expects: AbortSignal at each wait, `await using`,
// ref()/unref(), next(), promises nobody awaits, close() on the helper's own exit, the crash
// event, and messages() that pause output for a consumer that lags.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { AbortError, Helper, HelperError, type Message } from "vennick-helper-client";

import { fakeHelper, helperEnv, helperPath, next, privateFolder, runHost, waitFor } from "./support.js";

const folder = privateFolder();
process.on("exit", () => folder.remove());

const PHOTOS = { x: 500, y: 298 };

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function gone(pid: number): Promise<void> {
  await waitFor(async () => (alive(pid) ? undefined : true));
}

// Answers each command line with an error message whose text is the line.
const ECHO = `await hello();
for await (const line of { [Symbol.asyncIterator]: () => lines }) {
  await write(JSON.stringify({ type: "error", where: "clip", message: line }) + "\\n");
}`;

// Writes its pid into a file, says ready only after a line of input (never, unless told), and
// does not exit before its input ends.
const slowStart = (pidFile: string): string => `(await import("node:fs")).writeFileSync(${JSON.stringify(pidFile)}, String(process.pid));
await lines.next();
await hello();
for await (const line of { [Symbol.asyncIterator]: () => lines }) {}`;

function isAbort(reason: unknown): (error: unknown) => boolean {
  return (error) => {
    assert.ok(error instanceof AbortError, String(error));
    assert.equal(error.name, "AbortError");
    assert.equal(error.code, "ABORT_ERR");
    assert.equal(error.cause, reason);
    return true;
  };
}

describe("AbortSignal", () => {
  const cases: Array<{ name: string; run: () => Promise<void> }> = [
    {
      name: "start, aborted before it is called: nothing is started",
      run: async () => {
        const marker = `${folder.path}/started-${Date.now()}`;
        const fake = fakeHelper(folder.path, "marks", `(await import("node:fs")).writeFileSync(${JSON.stringify(marker)}, "");\nawait hello();`);
        const reason = new Error("quitting");
        await assert.rejects(Helper.start({ executable: fake, signal: AbortSignal.abort(reason) }), isAbort(reason));
        await new Promise((done) => setTimeout(done, 300));
        const { existsSync } = await import("node:fs");
        assert.equal(existsSync(marker), false);
      },
    },
    {
      name: "start, aborted while it waits for ready: the process is killed",
      run: async () => {
        const pidFile = `${folder.path}/slow-start.pid`;
        const fake = fakeHelper(folder.path, "slow-start", slowStart(pidFile));
        const controller = new AbortController();
        const started = Helper.start({ executable: fake, signal: controller.signal });
        const { readFileSync } = await import("node:fs");
        const pid = await waitFor(async () => {
          try {
            return Number(readFileSync(pidFile, "utf8")) || undefined;
          } catch {
            return undefined;
          }
        });
        const reason = new Error("window closed");
        controller.abort(reason);
        await assert.rejects(started, isAbort(reason));
        await gone(pid);
      },
    },
    {
      name: "start, aborted after it resolved: the helper runs on",
      run: async () => {
        const controller = new AbortController();
        const helper = await Helper.start({ executable: helperPath, env: helperEnv(), signal: controller.signal });
        controller.abort();
        const miss = helper.next("miss", { timeoutMs: 15_000 });
        await helper.probe(PHOTOS.x, PHOTOS.y);
        assert.equal((await miss).reason, "folder");
        assert.equal(await helper.close(), 0);
      },
    },
    {
      name: "close, aborted before it is called: the helper is not closed",
      run: async () => {
        const helper = await Helper.start({ executable: helperPath, env: helperEnv() });
        const reason = "not now";
        await assert.rejects(helper.close({ signal: AbortSignal.abort(reason) }), isAbort(reason));
        assert.equal(helper.ended, false);
        await helper.arm();
        assert.equal(await helper.close(), 0);
      },
    },
    {
      name: "close, aborted while it waits for the exit: the wait ends, the helper is still closed",
      run: async () => {
        const stubborn = fakeHelper(folder.path, "stubborn-abort", `await hello();\nprocess.stdin.resume();\nsetInterval(() => {}, 1000);`);
        const helper = await Helper.start({ executable: stubborn });
        const exit = next(helper, "exit");
        const controller = new AbortController();
        const closing = helper.close({ timeoutMs: 500, signal: controller.signal });
        controller.abort("the app is quitting");
        await assert.rejects(closing, isAbort("the app is quitting"));
        // The close goes on: the helper is killed after its timeout.
        assert.deepEqual(await exit, [null, "SIGKILL"]);
        await assert.rejects(helper.close(), (error: unknown) => error instanceof HelperError && error.code === "ERR_HELPER_KILLED");
      },
    },
    {
      name: "close, aborted after it resolved: nothing changes",
      run: async () => {
        const helper = await Helper.start({ executable: helperPath, env: helperEnv() });
        const controller = new AbortController();
        assert.equal(await helper.close({ signal: controller.signal }), 0);
        controller.abort();
        assert.equal(await helper.close(), 0);
      },
    },
    {
      name: "next, aborted before it is called",
      run: async () => {
        const helper = await Helper.start({ executable: fakeHelper(folder.path, "echo-a", ECHO) });
        const reason = new Error("gone");
        await assert.rejects(helper.next("errorMessage", { signal: AbortSignal.abort(reason) }), isAbort(reason));
        assert.equal(await helper.close(), 0);
      },
    },
    {
      name: "next, aborted while it waits: a later message does not settle it again",
      run: async () => {
        const helper = await Helper.start({ executable: fakeHelper(folder.path, "echo-b", ECHO) });
        const controller = new AbortController();
        const waiting = helper.next("errorMessage", { signal: controller.signal });
        controller.abort("stop");
        await assert.rejects(waiting, isAbort("stop"));
        const later = helper.next("errorMessage");
        await helper.arm();
        assert.equal((await later).message, "arm");
        assert.equal(await helper.close(), 0);
      },
    },
    {
      name: "next, aborted after it resolved",
      run: async () => {
        const helper = await Helper.start({ executable: fakeHelper(folder.path, "echo-c", ECHO) });
        const controller = new AbortController();
        const waiting = helper.next("errorMessage", { signal: controller.signal });
        await helper.disarm();
        assert.equal((await waiting).message, "disarm");
        controller.abort();
        assert.equal(await helper.close(), 0);
      },
    },
  ];
  for (const { name, run } of cases) it(name, run);
});

describe("next", () => {
  it("waits for the next message of a kind, across other kinds, and takes a filter", async () => {
    const helper = await Helper.start({ executable: fakeHelper(folder.path, "echo-next", ECHO) });
    try {
      // The first status comes right after start: a listener added now sees it.
      assert.deepEqual(await helper.next("status"), { type: "status", hook: true, trusted: true });
      const second = helper.next("errorMessage", { filter: (message) => message.message === "disable" });
      const any = helper.next("message");
      await helper.enable();
      await helper.disable();
      assert.equal((await any).type, "error");
      assert.equal((await second).message, "disable");
    } finally {
      await helper.close();
    }
  });

  it("rejects after its timeout, when the helper ends first, and when it has ended", async () => {
    const helper = await Helper.start({ executable: fakeHelper(folder.path, "echo-end", ECHO) });
    await assert.rejects(helper.next("trigger", { timeoutMs: 50 }), (error: unknown) => {
      assert.ok(error instanceof HelperError);
      assert.equal(error.code, "ERR_HELPER_TIMEOUT");
      assert.match(error.message, /no "trigger" within 50 ms/);
      return true;
    });
    const waiting = helper.next("trigger");
    await helper.close();
    await assert.rejects(waiting, (error: unknown) => error instanceof HelperError && error.code === "ERR_HELPER_ENDED");
    await assert.rejects(helper.next("miss"), (error: unknown) => error instanceof HelperError && error.code === "ERR_HELPER_ENDED");
  });

  it("refuses an unknown event and bad options with coded errors", async () => {
    const helper = await Helper.start({ executable: fakeHelper(folder.path, "echo-bad", ECHO) });
    try {
      const refusals: Array<[() => Promise<unknown>, string, RegExp]> = [
        [() => helper.next("exit" as never), "ERR_INVALID_ARG_VALUE", /^event must be one of/],
        [() => helper.next("miss", { timeoutMs: -1 }), "ERR_OUT_OF_RANGE", /^timeoutMs/],
        [() => helper.next("miss", { signal: {} as never }), "ERR_INVALID_ARG_TYPE", /^signal must be an AbortSignal/],
        [() => helper.next("miss", { filter: 3 as never }), "ERR_INVALID_ARG_TYPE", /^filter must be a function/],
      ];
      for (const [call, code, message] of refusals) {
        await assert.rejects(call(), (error: unknown) => {
          assert.equal((error as { code?: string }).code, code);
          assert.match((error as Error).message, message);
          return true;
        });
      }
    } finally {
      await helper.close();
    }
  });
});

describe("await using", () => {
  it("closes the helper at the end of the block (TypeScript's await using, on any Node.js 18.18 or later)", async () => {
    let kept: Helper | undefined;
    {
      await using helper = await Helper.start({ executable: helperPath, env: helperEnv() });
      kept = helper;
      assert.equal(helper.ended, false);
    }
    assert.equal(kept.ended, true);
    assert.equal(await kept.close(), 0);
  });

  it("Symbol.asyncDispose closes the helper, and counts a killed helper as closed", async () => {
    const helper = await Helper.start({ executable: helperPath, env: helperEnv() });
    await helper[Symbol.asyncDispose]();
    assert.equal(helper.ended, true);
    // Again: nothing left to close.
    await helper[Symbol.asyncDispose]();

    const stubborn = fakeHelper(folder.path, "stubborn-dispose", `await hello();\nprocess.stdin.resume();\nsetInterval(() => {}, 1000);`);
    const held = await Helper.start({ executable: stubborn });
    await held[Symbol.asyncDispose]();
    assert.equal(held.ended, true);
  });

  const native = (() => {
    try {
      new Function("return async () => { await using x = null; }")();
      return true;
    } catch {
      return false;
    }
  })();
  it(
    "closes the helper with the runtime's own await using",
    { skip: native ? false : `Node.js ${process.version} has no await using syntax` },
    async () => {
      const run = await runHost(
        folder.path,
        "native-using",
        `let kept;
{
  await using helper = await Helper.start({ executable: helperPath, env: helperEnv });
  kept = helper;
}
report({ ended: kept.ended });`,
      );
      assert.deepEqual(run.reports, [{ ended: true }]);
    },
  );
});

describe("ref and unref", () => {
  // The host script reports "alive" from a timer that does not itself keep it alive.
  const cases: Array<[string, string, boolean]> = [
    ["by default the helper keeps the script alive", "", true],
    ["an unref()ed helper lets the script end, and ends with it", "helper.unref();", false],
    ["ref() after unref() keeps it alive again", "helper.unref().ref();", true],
    [
      "an unref()ed helper waiting to be started again lets the script end",
      `const crashed = new Promise((done) => helper.once("crash", done));
process.kill(helper.pid, "SIGKILL");
await crashed;
helper.unref();`,
      false,
    ],
  ];
  for (const [name, body, keepsAlive] of cases) {
    it(name, async () => {
      const run = await runHost(
        folder.path,
        `ref-${keepsAlive}-${body.length}`,
        `const helper = await Helper.start({ executable: helperPath, env: helperEnv, restart: { retries: 1, backoffMs: 60000 } });
report({ pid: helper.pid });
${body}
setTimeout(() => {
  report({ alive: true });
  helper.close();
}, 1500).unref();`,
        20_000,
      );
      assert.equal(run.code, 0, run.stderr);
      const pid = run.reports[0]!.pid as number;
      assert.deepEqual(run.reports.slice(1), keepsAlive ? [{ alive: true }] : []);
      // Either way the helper has ended: closed, or its input ended with the script.
      await gone(pid);
    });
  }
});

describe("promises nobody awaits", () => {
  it("commands of a helper that died are no unhandled rejections, and still reject when awaited", async () => {
    const run = await runHost(
      folder.path,
      "fire-and-forget",
      `const helper = await Helper.start({ executable: helperPath, env: helperEnv, restart: { retries: 1, backoffMs: 60000 } });
const crashed = new Promise((done) => helper.once("crash", done));
process.kill(helper.pid, "SIGKILL");
await crashed;
// Queued while no helper runs, then dropped by close().
helper.arm();
helper.setTrigger({ modifiers: 8 });
await helper.close();
// After the end.
helper.enable();
report({ awaited: await helper.probe(1, 2).then(() => "sent", (error) => error.code) });
await new Promise((done) => setTimeout(done, 200));
report({ done: true });`,
    );
    assert.deepEqual(run.reports, [{ awaited: "ERR_HELPER_ENDED" }, { done: true }]);
  });
});

describe("close on the helper's own exit", () => {
  it("resolves while a process the helper started keeps its output open", async () => {
    // Starts a process that inherits its standard output and error and outlives it.
    const fake = fakeHelper(
      folder.path,
      "leaves-a-child",
      `import { spawn } from "node:child_process";
const child = spawn("sleep", ["60"], { stdio: ["ignore", "inherit", "inherit"], detached: true });
child.unref();
await hello();
process.stderr.write("child " + child.pid + "\\n");
for await (const line of { [Symbol.asyncIterator]: () => lines }) {}
process.exit(0);`,
    );
    const helper = await Helper.start({ executable: fake });
    const [line] = await next(helper, "stderr", 10_000, (text) => text.startsWith("child "));
    const child = Number(line.slice("child ".length));
    try {
      const closed = helper.close({ timeoutMs: 30_000 });
      const result = await Promise.race([closed, new Promise((done) => setTimeout(() => done("still waiting"), 10_000))]);
      assert.equal(result, 0);
      assert.equal(alive(child), true, "the grandchild ended too early to prove anything");
    } finally {
      process.kill(child, "SIGKILL");
    }
  });
});

describe("crash", () => {
  it("is emitted with the exit and the next attempt before the back-off, then restart", async () => {
    const helper = await Helper.start({ executable: helperPath, env: helperEnv(), restart: { retries: 2, backoffMs: 50 } });
    try {
      const order: string[] = [];
      helper.on("crash", () => order.push("crash"));
      helper.on("restart", () => order.push("restart"));
      const crash = next(helper, "crash");
      const restart = next(helper, "restart", 15_000);
      process.kill(helper.pid!, "SIGKILL");
      const [info] = await crash;
      assert.equal(info.exitCode, null);
      assert.equal(info.signal, "SIGKILL");
      assert.deepEqual(info.restart, { attempt: 1, delayMs: 50 });
      assert.equal(helper.pid, undefined);
      await restart;
      assert.deepEqual(order, ["crash", "restart"]);
      // The new process's first status is there once it has taken over.
      assert.deepEqual(helper.status, { type: "status", hook: true, trusted: true });
    } finally {
      await helper.close();
    }
  });
});

describe("messages() and a lagging consumer", () => {
  it("pauses the helper's output while the consumer lags, and loses nothing", async () => {
    const count = 200_000;
    // Writes `count` mouse messages as fast as the pipe takes them, telling on standard error how
    // many it has written every thousand.
    const fake = fakeHelper(
      folder.path,
      "flood",
      `await hello();
await lines.next();
let batch = "";
for (let i = 1; i <= ${count}; i++) {
  batch += '{"type":"mouse","x":' + i + ',"y":0}\\n';
  if (i % 1000 === 0) {
    await write(batch);
    batch = "";
    process.stderr.write(i + "\\n");
  }
}
for await (const line of { [Symbol.asyncIterator]: () => lines }) {}`,
    );
    const helper = await Helper.start({ executable: fake });
    try {
      await lagging(helper, count);
    } finally {
      await helper.close();
    }
  });
});

async function lagging(helper: Helper, count: number): Promise<void> {
    let written = 0;
    helper.on("stderr", (line) => (written = Number(line)));
    const iterator = helper.messages({ highWaterMark: 100 });
    await helper.arm();
    // Until the writes stop moving.
    let last = -1;
    for (let i = 0; i < 100 && written !== last; i++) {
      last = written;
      await new Promise((done) => setTimeout(done, 300));
    }
    assert.ok(written < count / 4, `${written} of ${count} were written while nobody took them`);
    let x = 0;
    for await (const message of iterator) {
      const mouse = message as Message & { type: "mouse" };
      if (message.type !== "mouse") continue;
      assert.equal(mouse.x, ++x);
      if (x === count) break;
    }
    assert.equal(x, count);
}
