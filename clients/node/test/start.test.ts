// Starting and closing: ready, the first status, every way a start fails, close() and its
// timeout, and commands once the helper has ended.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { Helper, HelperError, type HelperErrorCode } from "vennick-helper-client";

import { executable, fakeHelper, helperEnv, helperPath, next, privateFolder } from "./support.js";

const folder = privateFolder();
process.on("exit", () => folder.remove());

describe("start", () => {
  it("resolves on ready; the first status follows for listeners added right after", async () => {
    const helper = await Helper.start({ executable: helperPath, env: helperEnv() });
    const seen: string[] = [];
    helper.on("message", (message) => seen.push(message.type));
    const [status] = await next(helper, "status");
    assert.deepEqual(status, { type: "status", hook: true, trusted: true });
    assert.deepEqual(helper.status, status);
    assert.deepEqual(seen.slice(0, 2), ["ready", "status"]);
    assert.ok(typeof helper.pid === "number" && helper.pid > 0);
    assert.equal(await helper.close(), 0);
    assert.equal(helper.ended, true);
    assert.equal(helper.pid, undefined);
  });

  const failures: Array<{
    name: string;
    executable: () => string;
    env?: () => NodeJS.ProcessEnv;
    readyTimeoutMs?: number;
    code: HelperErrorCode;
    message: RegExp;
    check?: (error: HelperError) => void;
  }> = [
    {
      name: "a missing executable",
      executable: () => join(folder.path, "no-such-helper"),
      code: "ERR_HELPER_NOT_FOUND",
      message: /no-such-helper does not exist/,
    },
    {
      name: "a script whose interpreter is missing",
      executable: () => executable(folder.path, "no-interpreter", "#!/no/such/interpreter -x\necho hi\n"),
      code: "ERR_HELPER_INTERPRETER_NOT_FOUND",
      message: /no-interpreter exists, but the interpreter its first line names, \/no\/such\/interpreter, does not/,
    },
    {
      name: "a path inside an asar archive",
      executable: () => {
        writeFileSync(join(folder.path, "app.asar"), "an archive, not a folder");
        return join(folder.path, "app.asar", "bin", "vennick-helper");
      },
      code: "ERR_HELPER_IN_ASAR",
      message: /inside the asar archive .*\/app\.asar: unpack it .*"asarUnpack".* start it from .*\/app\.asar\.unpacked\/bin\/vennick-helper/,
    },
    {
      name: "a file without the execute bit",
      executable: () => {
        const path = join(folder.path, "not-executable");
        writeFileSync(path, "#!/bin/sh\necho '{\"type\":\"ready\"}'\n", { mode: 0o644 });
        return path;
      },
      code: "ERR_HELPER_NOT_EXECUTABLE",
      message: /not-executable is not an executable file/,
    },
    {
      name: "a folder",
      executable: () => folder.path,
      code: "ERR_HELPER_NOT_EXECUTABLE",
      message: /is not an executable file/,
    },
    {
      name: "an executable that exits at once",
      executable: () => executable(folder.path, "exits", "#!/bin/sh\necho 'no display' >&2\nexit 3\n"),
      code: "ERR_HELPER_EXITED",
      message: /exited with code 3 before it was ready: no display/,
      check: (error) => {
        assert.equal(error.exitCode, 3);
        assert.deepEqual(error.stderr, ["no display"]);
      },
    },
    {
      name: "the simulated helper on an unreadable scene",
      executable: () => helperPath,
      env: () => {
        const scene = join(folder.path, "bad-scene.json");
        writeFileSync(scene, '{"windows": 3}');
        return helperEnv({ VENNICK_SIM_SCENE: scene });
      },
      code: "ERR_HELPER_EXITED",
      message: /exited with code 2 before it was ready: .*bad-scene\.json: \/windows/,
    },
    {
      name: "an executable that never says ready",
      executable: () => executable(folder.path, "silent", "#!/bin/sh\nexec sleep 30\n"),
      readyTimeoutMs: 300,
      code: "ERR_HELPER_READY_TIMEOUT",
      message: /did not say "ready" within 300 ms; it was killed/,
    },
  ];
  for (const failure of failures) {
    it(`rejects ${failure.name}`, async () => {
      const started = Date.now();
      await assert.rejects(
        Helper.start({
          executable: failure.executable(),
          env: failure.env?.() ?? helperEnv(),
          readyTimeoutMs: failure.readyTimeoutMs ?? 10_000,
        }),
        (error: unknown) => {
          assert.ok(error instanceof HelperError, String(error));
          assert.equal(error.code, failure.code);
          assert.match(error.message, failure.message);
          failure.check?.(error);
          return true;
        },
      );
      assert.ok(Date.now() - started < 8_000);
    });
  }

  const badOptions: Array<[string, unknown, typeof TypeError | typeof RangeError, string, RegExp]> = [
    ["no options", undefined, TypeError, "ERR_INVALID_ARG_TYPE", /options/],
    ["an executable that is not a string", { executable: 7 }, TypeError, "ERR_INVALID_ARG_TYPE", /executable/],
    ["an empty executable", { executable: "" }, RangeError, "ERR_INVALID_ARG_VALUE", /executable/],
    ["a negative ready timeout", { executable: helperPath, readyTimeoutMs: -1 }, RangeError, "ERR_OUT_OF_RANGE", /readyTimeoutMs/],
    ["a fractional retry count", { executable: helperPath, restart: { retries: 1.5 } }, RangeError, "ERR_OUT_OF_RANGE", /restart\.retries/],
    ["a backoff that is not a number", { executable: helperPath, restart: { backoffMs: "1" } }, TypeError, "ERR_INVALID_ARG_TYPE", /restart\.backoffMs/],
    ["a signal that is not an AbortSignal", { executable: helperPath, signal: "stop" }, TypeError, "ERR_INVALID_ARG_TYPE", /signal/],
  ];
  for (const [name, options, kind, code, message] of badOptions) {
    it(`refuses ${name}`, async () => {
      await assert.rejects(Helper.start(options as never), (error: unknown) => {
        assert.ok(error instanceof kind, String(error));
        assert.equal((error as { code?: unknown }).code, code);
        assert.match((error as Error).message, message);
        return true;
      });
    });
  }

  it("resolves only once the first status has come, so status is readable at once", async () => {
    // Says ready, and its first status a moment later.
    const late = fakeHelper(
      folder.path,
      "late-status",
      `await write('{"type":"ready"}\\n');
await new Promise((done) => setTimeout(done, 300));
await write('{"type":"error","where":"hook","message":"Accessibility permission is off"}\\n{"type":"status","hook":false,"trusted":false}\\n');
for await (const line of { [Symbol.asyncIterator]: () => lines }) {}`,
    );
    const helper = await Helper.start({ executable: late });
    try {
      assert.deepEqual(helper.status, { type: "status", hook: false, trusted: false });
      // The messages before it still reach listeners added right after start.
      const [error] = await next(helper, "errorMessage");
      assert.equal(error.where, "hook");
    } finally {
      assert.equal(await helper.close(), 0);
    }
  });
});

describe("close", () => {
  let helper: Helper;
  before(async () => {
    helper = await Helper.start({ executable: helperPath, env: helperEnv() });
  });

  it("ends the input, resolves with 0 and emits exit; later commands reject", async () => {
    const exit = next(helper, "exit");
    assert.equal(await helper.close(), 0);
    assert.deepEqual(await exit, [0, null]);
    // Closing again gives the same answer.
    assert.equal(await helper.close(), 0);
    await assert.rejects(helper.arm(), (error: unknown) => {
      assert.ok(error instanceof HelperError);
      assert.equal(error.code, "ERR_HELPER_ENDED");
      assert.match(error.message, /cannot send "arm": vennick-helper has ended/);
      return true;
    });
  });

  it("kills a helper that does not exit, only after the timeout, and says so", async () => {
    const stubborn = fakeHelper(
      folder.path,
      "stubborn",
      `await hello();
process.stdin.resume();
process.stdin.on("end", () => {});
setInterval(() => {}, 1000);`,
    );
    const held = await Helper.start({ executable: stubborn });
    const started = Date.now();
    await assert.rejects(held.close(400), (error: unknown) => {
      assert.ok(error instanceof HelperError);
      assert.equal(error.code, "ERR_HELPER_KILLED");
      assert.equal(error.signal, "SIGKILL");
      assert.match(error.message, /did not exit within 400 ms .*; it was killed/);
      return true;
    });
    assert.ok(Date.now() - started >= 390);
    assert.equal(held.ended, true);
  });

  it("rejects commands issued after close() and those of a helper that exited by itself", async () => {
    const quitter = fakeHelper(
      folder.path,
      "quitter",
      `await hello();
await lines.next();
process.exit(5);`,
    );
    const h = await Helper.start({ executable: quitter });
    const exit = next(h, "exit");
    await h.requestScreen();
    assert.deepEqual(await exit, [5, null]);
    await assert.rejects(h.clip("/a"), /cannot send "clip": vennick-helper has ended/);
    assert.equal(await h.close(), 5);

    const closing = await Helper.start({ executable: helperPath, env: helperEnv() });
    const closed = closing.close();
    await assert.rejects(closing.arm(), /cannot send "arm": vennick-helper is being closed/);
    assert.equal(await closed, 0);
  });
});
