// The example host runs as a host developer would run it, and does everything it says.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { it } from "node:test";

import { helperEnv, helperPath, packageRoot } from "./support.js";

it("examples/host.mjs gets a trigger, an exact clipboard, a refusal and exit code 0", async () => {
  const { stdout } = await new Promise<{ stdout: string }>((done, fail) => {
    execFile(
      process.execPath,
      [join(packageRoot, "examples", "host.mjs")],
      { env: helperEnv({ VENNICK_HELPER: helperPath }), timeout: 60_000 },
      (error, out, err) => (error ? fail(new Error(`${error.message}\n${out}\n${err}`)) : done({ stdout: out })),
    );
  });
  assert.match(stdout, /^trigger: \/.*\/Documents\/Report\.pdf at 500,214, item 340,200,720,28$/m);
  assert.match(stdout, /^clipboard: ".*\/Documents\/Report\.pdf " \(exact\)$/m);
  assert.match(stdout, /^refused: RangeError: path must not hold a NUL character/m);
  assert.match(stdout, /^closed: exit code 0$/m);
});
