// An unexpected exit: without restart the helper has ended; with it a new process takes over
// with the last switches and trigger setting, commands issued meanwhile follow them, and after
// too many attempts in a row the helper ends for good.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { Helper, HelperError } from "vennick-helper-client";

import { executable, HELLO, next, privateFolder, Session, waitFor } from "./support.js";

const folder = privateFolder();
process.on("exit", () => folder.remove());

const REPORT = { x: 500, y: 214 };
const PHOTOS = { x: 500, y: 298 };

describe("restart", () => {
  it("is off by default: a killed helper has ended", async () => {
    const session = await Session.start();
    try {
      const exit = next(session.helper, "exit");
      process.kill(session.helper.pid!, "SIGKILL");
      assert.deepEqual(await exit, [null, "SIGKILL"]);
      assert.equal(session.helper.ended, true);
      await assert.rejects(session.helper.probe(1, 2), HelperError);
    } finally {
      await session.stop();
    }
  });

  it("starts a killed helper again with its settings re-applied", async () => {
    const session = await Session.start({ extra: { restart: { retries: 3, backoffMs: 50 } } });
    try {
      const helper = session.helper;
      await helper.arm();
      await helper.setTrigger({ modifiers: 8, button: 1 });
      // A refused setting is not kept.
      await assert.rejects(helper.setTrigger({ modifiers: 99 }), RangeError);
      await session.sync();
      // Before the crash the setting took effect: Option no longer triggers.
      assert.equal(await session.click(REPORT.x, REPORT.y, "option"), "passed");

      const firstPid = helper.pid!;
      let restart = next(helper, "restart", 15_000);
      process.kill(firstPid, "SIGKILL");
      const [info] = await restart;
      assert.equal(info.attempt, 1);
      assert.equal(info.exitCode, null);
      assert.equal(info.signal, "SIGKILL");
      assert.equal(info.pid, helper.pid);
      assert.notEqual(info.pid, firstPid);
      await session.reconnect();
      // The new process's hook is in place once its status says so.
      await waitFor(async () => (helper.status?.hook ? true : undefined));
      await session.sync();

      // Armed again, and the trigger is Command + secondary click again, not the default.
      const mouse = next(helper, "mouse");
      assert.equal(await session.click(REPORT.x, REPORT.y, "option"), "passed");
      assert.deepEqual((await mouse)[0], { type: "mouse", x: REPORT.x, y: REPORT.y });
      const trigger = next(helper, "trigger", 15_000);
      assert.equal(await session.click(REPORT.x, REPORT.y, "command"), "deleted");
      assert.equal((await trigger)[0].path, (await session.root()) + "/Documents/Report.pdf");

      // Disabled, then killed again: a command issued while no helper runs waits for the next
      // one, and goes after the settings.
      await helper.disable();
      const secondPid = helper.pid!;
      restart = next(helper, "restart", 15_000);
      process.kill(secondPid, "SIGKILL");
      await waitFor(async () => (helper.pid === undefined ? true : undefined));
      const miss = next(helper, "miss", 15_000);
      const probed = helper.probe(PHOTOS.x, PHOTOS.y);
      assert.equal((await restart)[0].attempt, 2);
      await probed;
      assert.deepEqual((await miss)[0], { type: "miss", reason: "folder" });
      await session.reconnect();
      await waitFor(async () => (helper.status?.hook ? true : undefined));
      await session.sync();
      const pressed = next(helper, "mouse");
      assert.equal(await session.click(REPORT.x, REPORT.y, "command"), "passed");
      await pressed;

      assert.equal(await helper.close(), 0);
    } finally {
      await session.stop();
    }
  });

  it("gives up after the retries in a row and emits exit", async () => {
    // Says ready, then exits at once, every time.
    const flaky = executable(folder.path, "flaky", `#!/bin/sh\necho '${HELLO}'\nexit 1\n`);
    const helper = await Helper.start({ executable: flaky, restart: { retries: 2, backoffMs: 10 } });
    const restarts: number[] = [];
    const crashes: unknown[] = [];
    helper.on("restart", (info) => restarts.push(info.attempt));
    helper.on("crash", (info) => crashes.push(info.restart));
    const [code, signal] = await next(helper, "exit", 15_000);
    assert.deepEqual([code, signal], [1, null]);
    assert.deepEqual(restarts, [1, 2]);
    // One crash for each exit: two before an attempt, the last one giving up.
    assert.deepEqual(crashes, [{ attempt: 1, delayMs: 10 }, { attempt: 2, delayMs: 20 }, null]);
    await assert.rejects(helper.arm(), /vennick-helper has ended/);
  });

  it("gives up when the executable can no longer be started", async () => {
    const path = executable(folder.path, "vanishing", `#!/bin/sh\necho '${HELLO}'\nrm -f "$0"\nexit 4\n`);
    const helper = await Helper.start({ executable: path, restart: { retries: 2, backoffMs: 10 } });
    const restarts: number[] = [];
    helper.on("restart", (info) => restarts.push(info.attempt));
    assert.deepEqual(await next(helper, "exit", 15_000), [4, null]);
    assert.deepEqual(restarts, []);
    assert.ok(helper.restartError instanceof HelperError);
    assert.equal((helper.restartError as HelperError).code, "ERR_HELPER_NOT_FOUND");
  });
});
