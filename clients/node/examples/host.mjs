// A small host on the simulated desktop, using only the package's public interface (plus the
// simulator's control channel, which stands in for the user's mouse):
//   node examples/host.mjs        (after npm run build; the helper from $VENNICK_HELPER or the
//                                  project's build/default/vennick-helper)
// It starts the helper, makes an Option + secondary click on the default scene's Report.pdf row,
// receives the trigger, puts that path with a trailing space on the clipboard, is refused a path
// holding a NUL before anything is sent, and closes the helper. Exits with the helper's code.
import { mkdtempSync, rmSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { Helper } from "vennick-helper-client";

const executable =
  process.env.VENNICK_HELPER ??
  resolve(fileURLToPath(new URL("../../../build/default/vennick-helper", import.meta.url)));
const folder = mkdtempSync(join(tmpdir(), "vennick-host-"));
const socketPath = join(folder, "control", "socket");

// One request line to the simulator, one reply line back.
async function control(request) {
  for (let tries = 0; ; tries++) {
    try {
      return await new Promise((done, fail) => {
        const socket = createConnection(socketPath, () => socket.write(request + "\n"));
        let reply = "";
        socket.setEncoding("utf8");
        socket.on("data", (text) => {
          reply += text;
          if (reply.includes("\n")) {
            socket.destroy();
            done(reply.slice(0, reply.indexOf("\n")));
          }
        });
        socket.on("error", fail);
      });
    } catch (error) {
      if (tries > 100) throw error;
      await new Promise((done) => setTimeout(done, 50));
    }
  }
}

const env = { ...process.env, VENNICK_SIM_CONTROL: socketPath };
delete env.VENNICK_SIM_SCENE;
const helper = await Helper.start({ executable, env });
helper.on("stderr", (line) => console.log(`helper: ${line}`));
helper.on("errorMessage", (message) => console.log(`error from ${message.where}: ${message.message}`));
try {
  await new Promise((done) => (helper.status?.hook ? done() : helper.once("status", done)));

  const trigger = new Promise((done) => helper.once("trigger", done));
  await control("event right-down 500 214 option");
  await control("event right-up 500 214 option");
  const report = await trigger;
  console.log(`trigger: ${report.path} at ${report.center.join(",")}, item ${report.item.join(",")}`);

  const withSpace = report.path + " ";
  await helper.clip(withSpace);
  let board;
  for (let tries = 0; tries < 200; tries++) {
    board = JSON.parse((await control("pasteboard")).slice(3));
    if (board.items.length > 0) break;
    await new Promise((done) => setTimeout(done, 20));
  }
  const onBoard = decodeURIComponent(board.items[0].slice("file://".length));
  console.log(`clipboard: ${JSON.stringify(onBoard)} (${onBoard === withSpace ? "exact" : "DIFFERENT"})`);
  if (onBoard !== withSpace) process.exitCode = 1;

  try {
    await helper.clip("/tmp/a\u0000b");
    console.log("a path holding NUL was sent");
    process.exitCode = 1;
  } catch (error) {
    console.log(`refused: ${error.name}: ${error.message}`);
  }
} finally {
  const code = await helper.close();
  console.log(`closed: exit code ${code}`);
  if (code !== 0) process.exitCode = code ?? 1;
  rmSync(folder, { recursive: true, force: true });
}
