// Where the helper's executable is: in a packaged Electron app beside the app's own executable
// (Contents/MacOS) or among its resources, else where the host says it is while developing.
// Electron is not imported: what it sets on `process` tells the cases apart.
import { statSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";

import { describe } from "./commands.js";
import { HelperError, invalidType, invalidValue } from "./errors.js";

export interface HelperPathOptions {
  /** The executable's file name in the packaged app (default "vennick-helper"). */
  name?: string;
  /** Its path when the app is not packaged (run from source with `electron .`, or plain Node.js). */
  development?: string;
}

/** What `helperPath` reads from `process`. */
export interface ProcessFacts {
  /** `process.versions.electron`: set in Electron only. */
  electron: string | undefined;
  /** `process.defaultApp`: true when Electron runs an app from source (`electron .`). */
  defaultApp: boolean | undefined;
  execPath: string;
  /** `process.resourcesPath`: the app's resources folder (Contents/Resources). */
  resourcesPath: string | undefined;
}

/**
 * The path of the helper's executable. In a packaged Electron app: the first of
 * `Contents/MacOS/<name>` (beside the app's executable) and `Contents/Resources/<name>` that is a
 * file; a HelperError `ERR_HELPER_NOT_FOUND` naming both when neither is. Anywhere else (an app
 * run from source, plain Node.js): `development`, resolved; without it, the same error.
 */
export function helperPath(options: HelperPathOptions = {}): string {
  const facts = process as NodeJS.Process & { defaultApp?: boolean; resourcesPath?: string };
  return findHelper(options, {
    electron: process.versions.electron,
    defaultApp: facts.defaultApp,
    execPath: process.execPath,
    resourcesPath: facts.resourcesPath,
  });
}

/** `helperPath` for the given facts about the process. */
export function findHelper(options: HelperPathOptions, facts: ProcessFacts): string {
  if (typeof options !== "object" || options === null) throw invalidType("options must be an object");
  const name = options.name ?? "vennick-helper";
  if (typeof name !== "string") throw invalidType(`name must be a string, not ${describe(name)}`);
  if (name.length === 0 || /[\\/\0]/.test(name)) throw invalidValue(`name must be a file name, not ${JSON.stringify(name)}`);
  const development = options.development;
  if (development !== undefined && typeof development !== "string") {
    throw invalidType(`development must be a string, not ${describe(development)}`);
  }
  if (isPackagedElectron(facts)) {
    const candidates = [join(dirname(facts.execPath), name)];
    if (facts.resourcesPath !== undefined) candidates.push(join(facts.resourcesPath, name));
    const found = candidates.find(isFile);
    if (found !== undefined) return found;
    throw new HelperError(
      "ERR_HELPER_NOT_FOUND",
      `vennick-helper is not in the packaged app: neither ${candidates.join(" nor ")} is a file`,
    );
  }
  if (development !== undefined && development.length > 0) return resolve(development);
  throw new HelperError(
    "ERR_HELPER_NOT_FOUND",
    "vennick-helper's path is not known: this is not a packaged Electron app, and no `development` path was given",
  );
}

// Electron's packaged apps run under their own name; `electron .` runs the Electron binary itself.
function isPackagedElectron(facts: ProcessFacts): boolean {
  if (facts.electron === undefined || facts.defaultApp === true) return false;
  const executable = basename(facts.execPath).toLowerCase();
  return executable !== "electron" && executable !== "electron.exe";
}

function isFile(path: string): boolean {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}
