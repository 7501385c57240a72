// The helper's executable before and after a failed start: a path inside an asar archive is
// refused before anything is started, and a failed start is told apart by what is missing (the
// file, the interpreter its first line names, the working folder) or wrong.
import { closeSync, existsSync, openSync, readSync, statSync } from "node:fs";

import { HelperError } from "./errors.js";

/**
 * The error for an executable inside an Electron app's asar archive (a path with a component
 * ending in ".asar"), which no process can be started from; undefined for any other path.
 */
export function asarError(executable: string): HelperError | undefined {
  const parts = executable.split(/([\\/])/);
  const index = parts.findIndex((part) => part.toLowerCase().endsWith(".asar"));
  if (index < 0) return undefined;
  const archive = parts.slice(0, index + 1).join("");
  const unpacked = [...parts.slice(0, index), parts[index] + ".unpacked", ...parts.slice(index + 1)].join("");
  return new HelperError(
    "ERR_HELPER_IN_ASAR",
    `vennick-helper cannot be started from inside the asar archive ${archive}: unpack it (with ` +
      `electron-builder, list it in "asarUnpack"), then start it from ${unpacked}, or ship it ` +
      `beside the app's executable`,
  );
}

/** The HelperError for a failure of `spawn` itself. */
export function spawnError(error: unknown, executable: string, cwd: string | undefined): HelperError {
  const code = (error as NodeJS.ErrnoException | undefined)?.code;
  const cannot = "vennick-helper could not be started";
  if (code === "ENOENT" && cwd !== undefined && !existsSync(cwd)) {
    return new HelperError("ERR_HELPER_SPAWN", `${cannot}: its working folder ${cwd} does not exist`, {
      cause: error,
    });
  }
  if (code === "ENOENT" && isFile(executable)) {
    // The file is there: what the system could not find is what runs it.
    const interpreter = interpreterOf(executable);
    const missing =
      interpreter === undefined
        ? "the program loader it needs does not (is it built for another system?)"
        : `the interpreter its first line names, ${interpreter}, does not`;
    return new HelperError("ERR_HELPER_INTERPRETER_NOT_FOUND", `${cannot}: ${executable} exists, but ${missing}`, {
      cause: error,
    });
  }
  if (code === "ENOENT") {
    return new HelperError("ERR_HELPER_NOT_FOUND", `${cannot}: ${executable} does not exist`, { cause: error });
  }
  if (code === "EACCES" || code === "ENOEXEC" || code === "EISDIR") {
    return new HelperError(
      "ERR_HELPER_NOT_EXECUTABLE",
      `${cannot}: ${executable} is not an executable file (${code})`,
      { cause: error },
    );
  }
  const text = error instanceof Error ? error.message : String(error);
  return new HelperError("ERR_HELPER_SPAWN", `${cannot}: ${text}`, { cause: error });
}

function isFile(path: string): boolean {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

// The interpreter a "#!" first line names; undefined for a file without one.
function interpreterOf(path: string): string | undefined {
  const start = Buffer.alloc(512);
  let length = 0;
  try {
    const file = openSync(path, "r");
    try {
      length = readSync(file, start, 0, start.length, 0);
    } finally {
      closeSync(file);
    }
  } catch {
    return undefined;
  }
  const text = start.subarray(0, length).toString("utf8");
  if (!text.startsWith("#!")) return undefined;
  const line = text.slice(2).split("\n")[0]!.trim();
  return line.split(/[ \t]/)[0] || undefined;
}
