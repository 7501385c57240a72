// Gestures made through the simulator's control channel reach the host as typed events, and the
// switches and trigger setting change what the helper does.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import type { Message } from "vennick-helper-client";

import { next, Session } from "./support.js";

// The default scene: a Finder list window whose rows' names lie at x 340 to 660.
const REPORT = { x: 500, y: 214 };
const PHOTOS = { x: 500, y: 298 };

describe("gestures", () => {
  let session: Session;
  before(async () => {
    session = await Session.start();
  });
  after(() => session.stop());

  it("an Option + secondary click gives a trigger with the file, its row and the backdrop", async () => {
    const trigger = next(session.helper, "trigger", 15_000);
    assert.equal(await session.click(REPORT.x, REPORT.y, "option"), "deleted");
    const [message] = await trigger;
    assert.equal(message.type, "trigger");
    assert.equal(message.path, (await session.root()) + "/Documents/Report.pdf");
    assert.deepEqual(message.center, [500, 214]);
    assert.deepEqual(message.item, [340, 200, 720, 28]);
    assert.deepEqual(message.shotRect, [200, 0, 600, 600]);
    assert.match(message.shot, /\/vennick-shot-\d\.png$/);
  });

  it("a folder gives a miss, and messages() yields it in order with the rest", async () => {
    const iterator = session.helper.messages();
    await session.helper.probe(PHOTOS.x, PHOTOS.y);
    const first = await iterator.next();
    assert.deepEqual(first, { value: { type: "miss", reason: "folder" }, done: false });
    await iterator.return!();
    assert.deepEqual(await iterator.next(), { value: undefined, done: true });
  });

  it("armed, every press is a mouse message; a new trigger setting replaces the gesture", async () => {
    await session.helper.arm();
    await session.helper.setTrigger({ modifiers: 8, button: 1, key: -1 });
    await session.sync();
    const seen: Message[] = [];
    session.helper.on("message", (message) => seen.push(message));
    // Option is no longer the trigger: the press passes, and is reported as armed.
    const mouse = next(session.helper, "mouse");
    assert.equal(await session.click(REPORT.x, REPORT.y, "option"), "passed");
    assert.deepEqual((await mouse)[0], { type: "mouse", x: 500, y: 214 });
    // Command + secondary click is.
    const trigger = next(session.helper, "trigger", 15_000);
    assert.equal(await session.click(REPORT.x, REPORT.y, "command"), "deleted");
    assert.equal((await trigger)[0].path, (await session.root()) + "/Documents/Report.pdf");
    await session.helper.disarm();
    await session.helper.disable();
    await session.sync();
    assert.equal(await session.click(REPORT.x, REPORT.y, "command"), "passed");
    await session.helper.probe(PHOTOS.x, PHOTOS.y);
    await next(session.helper, "miss");
    // Disarmed and disabled: the last click added no message; the probe's miss came last.
    assert.deepEqual(
      seen.map((message) => message.type),
      ["mouse", "mouse", "trigger", "miss"],
    );
  });
});
