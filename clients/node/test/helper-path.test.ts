// Finding the helper in a packaged Electron app, in one run from source, and in plain Node.js,
// from what Electron sets on `process`.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { helperPath, HelperError } from "vennick-helper-client";

// Internal: the same search for given facts about the process.
import { findHelper, type ProcessFacts } from "../dist/esm/helper-path.js";
import { privateFolder } from "./support.js";

const folder = privateFolder();
process.on("exit", () => folder.remove());

// Two packaged apps: one with the helper beside its executable (and another in Resources), one
// with it in Resources only.
function app(name: string, inMacOS: boolean): ProcessFacts {
  const contents = join(folder.path, `${name}.app`, "Contents");
  mkdirSync(join(contents, "MacOS"), { recursive: true });
  mkdirSync(join(contents, "Resources"), { recursive: true });
  if (inMacOS) writeFileSync(join(contents, "MacOS", "vennick-helper"), "");
  writeFileSync(join(contents, "Resources", "vennick-helper"), "");
  return {
    electron: "30.0.0",
    defaultApp: undefined,
    execPath: join(contents, "MacOS", name),
    resourcesPath: join(contents, "Resources"),
  };
}

describe("helperPath", () => {
  const both = app("Both", true);
  const resourcesOnly = app("Resources", false);
  const empty: ProcessFacts = { ...resourcesOnly, execPath: "/nowhere/Contents/MacOS/Empty", resourcesPath: "/nowhere/Contents/Resources" };
  const fromSource: ProcessFacts = { electron: "30.0.0", defaultApp: true, execPath: "/opt/electron/electron", resourcesPath: "/opt/electron/resources" };
  const electronBinary: ProcessFacts = { electron: "30.0.0", defaultApp: undefined, execPath: "/opt/electron/Electron", resourcesPath: "/x" };
  const plainNode: ProcessFacts = { electron: undefined, defaultApp: undefined, execPath: process.execPath, resourcesPath: undefined };

  const cases: Array<[string, ProcessFacts, { name?: string; development?: string }, string | RegExp]> = [
    ["a packaged app: beside the app's executable first", both, {}, join(both.execPath, "..", "vennick-helper")],
    ["a packaged app: else in its resources", resourcesOnly, {}, join(resourcesOnly.resourcesPath!, "vennick-helper")],
    ["a packaged app: the development path does not count", resourcesOnly, { development: "/dev/helper" }, join(resourcesOnly.resourcesPath!, "vennick-helper")],
    ["a packaged app without the helper", empty, {}, /not in the packaged app: neither \/nowhere\/Contents\/MacOS\/vennick-helper nor \/nowhere\/Contents\/Resources\/vennick-helper is a file/],
    ["a packaged app and another name", both, { name: "other" }, /neither .*MacOS\/other nor .*Resources\/other/],
    ["an app run from source", fromSource, { development: "build/vennick-helper" }, join(process.cwd(), "build", "vennick-helper")],
    ["the Electron binary itself", electronBinary, { development: "/dev/helper" }, "/dev/helper"],
    ["plain Node.js", plainNode, { development: "/dev/helper" }, "/dev/helper"],
    ["plain Node.js without a development path", plainNode, {}, /not a packaged Electron app, and no `development` path was given/],
  ];
  for (const [name, facts, options, expected] of cases) {
    it(name, () => {
      if (typeof expected === "string") {
        assert.equal(findHelper(options, facts), expected);
      } else {
        assert.throws(() => findHelper(options, facts), (error: unknown) => {
          assert.ok(error instanceof HelperError);
          assert.equal(error.code, "ERR_HELPER_NOT_FOUND");
          assert.match(error.message, expected);
          return true;
        });
      }
    });
  }

  it("refuses a name that is not a file name", () => {
    assert.throws(() => findHelper({ name: "../vennick-helper" }, both), (error: unknown) => {
      assert.ok(error instanceof RangeError);
      assert.equal((error as { code?: unknown }).code, "ERR_INVALID_ARG_VALUE");
      return true;
    });
  });

  it("reads this process: plain Node.js takes the development path", () => {
    assert.equal(helperPath({ development: "/dev/helper" }), "/dev/helper");
  });
});
