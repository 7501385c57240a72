// What the tests share: where the helper is, private folders, the simulator's control channel,
// helper-shaped fakes, and waiting for events with a bound.
import { execFile } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createConnection, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { Helper, type HelperEvents, type HelperOptions } from "vennick-helper-client";

export const packageRoot = resolve(fileURLToPath(new URL("..", import.meta.url)));

/** The simulated helper: $VENNICK_HELPER, else the project's default build. */
export const helperPath =
  process.env.VENNICK_HELPER ?? resolve(packageRoot, "../../build/default/vennick-helper");

/** The built package's ES module entry, for scripts outside the package. */
export const packageEntry = pathToFileURL(join(packageRoot, "dist", "esm", "index.js")).href;

/** This process's environment without the simulator's variables, plus `extra`. */
export function helperEnv(extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith("VENNICK_SIM_")) env[key] = value;
  }
  return { ...env, ...extra };
}

/** A fresh private folder (mode 0700), removed by the returned function. */
export function privateFolder(): { path: string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), "vennick-node-"));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/** Writes an executable file (mode 0755). */
export function executable(folder: string, name: string, text: string): string {
  const path = join(folder, name);
  writeFileSync(path, text);
  chmodSync(path, 0o755);
  return path;
}

/** What the helper writes first: `ready` and the first `status`, one line each (no final line feed). */
export const HELLO = '{"type":"ready"}\n{"type":"status","hook":true,"trusted":true}';

/**
 * A helper-shaped fake in JavaScript, run by this Node.js: `body` runs with `write(text)`
 * (standard output), `hello()` (writes `ready` and the first `status`) and `lines` (an async
 * iterator of the standard input's lines) in scope.
 */
export function fakeHelper(folder: string, name: string, body: string): string {
  // The .mjs name makes it an ES module on every Node.js version.
  return executable(
    folder,
    `${name}.mjs`,
    `#!${process.execPath}
import { createInterface } from "node:readline";
const write = (text) => new Promise((done) => process.stdout.write(text, done));
const lines = createInterface({ input: process.stdin, crlfDelay: Infinity })[Symbol.asyncIterator]();
const hello = () => write(${JSON.stringify(HELLO + "\n")});
${body}
`,
  );
}

/** Resolves with the arguments of the next `event`, or rejects after `ms`. */
export function next<K extends keyof HelperEvents>(
  helper: Helper,
  event: K,
  ms = 10_000,
  accept: (...args: HelperEvents[K]) => boolean = () => true,
): Promise<HelperEvents[K]> {
  return new Promise((resolvePromise, reject) => {
    const listener = (...args: HelperEvents[K]): void => {
      if (!accept(...args)) return;
      clearTimeout(timer);
      helper.off(event, listener);
      resolvePromise(args);
    };
    const timer = setTimeout(() => {
      helper.off(event, listener);
      reject(new Error(`no "${event}" within ${ms} ms`));
    }, ms);
    helper.on(event, listener);
  });
}

/** Polls `check` until it gives something other than undefined, at most `ms`. */
export async function waitFor<T>(check: () => Promise<T | undefined>, ms = 10_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`condition not met within ${ms} ms`);
    await new Promise((done) => setTimeout(done, 20));
  }
}

/** A client of the simulator's control channel: one request line, one reply line. */
export class Control {
  #socket: Socket;
  #buffer = "";
  #waiting: Array<(line: string) => void> = [];

  private constructor(socket: Socket) {
    this.#socket = socket;
    socket.setEncoding("utf8");
    socket.on("data", (text: string) => {
      this.#buffer += text;
      for (let end = this.#buffer.indexOf("\n"); end >= 0; end = this.#buffer.indexOf("\n")) {
        const line = this.#buffer.slice(0, end);
        this.#buffer = this.#buffer.slice(end + 1);
        this.#waiting.shift()?.(line);
      }
    });
  }

  /** Connects, retrying while the helper is still setting the channel up. */
  static async connect(path: string, ms = 10_000): Promise<Control> {
    const end = Date.now() + ms;
    for (;;) {
      try {
        const socket = await new Promise<Socket>((done, fail) => {
          const s = createConnection(path, () => done(s));
          s.once("error", fail);
        });
        return new Control(socket);
      } catch (error) {
        if (Date.now() > end) throw error;
        await new Promise((done) => setTimeout(done, 50));
      }
    }
  }

  request(line: string): Promise<string> {
    return new Promise((done) => {
      this.#waiting.push(done);
      this.#socket.write(line + "\n");
    });
  }

  /** A request that must succeed; its answer after "ok ". */
  async ok(line: string): Promise<string> {
    const reply = await this.request(line);
    if (!reply.startsWith("ok")) throw new Error(`${line} -> ${reply}`);
    return reply.slice(3);
  }

  close(): void {
    this.#socket.destroy();
  }
}

/** A simulated helper on a scene (the default one without `scene`), with its control channel. */
export class Session {
  readonly folder: { path: string; remove: () => void };
  helper!: Helper;
  control!: Control;
  socket = "";
  #root: string | undefined;
  #syncs = 0;

  private constructor() {
    this.folder = privateFolder();
  }

  static async start(
    options: { scene?: object; extra?: Partial<HelperOptions> } = {},
  ): Promise<Session> {
    const session = new Session();
    session.socket = join(session.folder.path, "control", "socket");
    const env: Record<string, string> = { VENNICK_SIM_CONTROL: session.socket };
    if (options.scene) {
      const scenePath = join(session.folder.path, "scene.json");
      writeFileSync(scenePath, JSON.stringify(options.scene));
      env.VENNICK_SIM_SCENE = scenePath;
    }
    try {
      session.helper = await Helper.start({
        executable: helperPath,
        env: helperEnv(env),
        ...options.extra,
      });
      session.control = await Control.connect(env.VENNICK_SIM_CONTROL!);
      // The default scene grants every permission: gestures are only deleted once the hook is
      // on, which the first status says, a moment after "ready".
      if (!options.scene) {
        await waitFor(async () => (session.helper.status?.hook ? true : undefined));
      }
    } catch (error) {
      session.folder.remove();
      throw error;
    }
    return session;
  }

  /** Connects again, to the channel of a helper that took over after a restart (a new world). */
  async reconnect(): Promise<void> {
    this.control.close();
    this.#root = undefined;
    this.control = await Control.connect(this.socket);
  }

  async root(): Promise<string> {
    this.#root ??= await this.control.ok("root");
    return this.#root;
  }

  /** A press and release at (x, y); the fate of the press ("passed" or "deleted"). */
  async click(x: number, y: number, flags = "none", button = "right"): Promise<string> {
    const fate = await this.control.ok(`event ${button}-down ${x} ${y} ${flags}`);
    await this.control.ok(`event ${button}-up ${x} ${y} ${flags}`);
    return fate;
  }

  /**
   * Waits until the helper has carried out the commands sent so far: the switches and the trigger
   * setting go to its main thread at once, clip and select through its path queue and then the
   * main thread, each in the order of their lines, so once a clip sent last shows on the
   * pasteboard, everything before it has taken effect.
   */
  async sync(): Promise<void> {
    const marker = `${await this.root()}/sync-${++this.#syncs}`;
    await this.helper.clip(marker);
    await waitFor(async () => ((await this.pasteboard()).paths.includes(marker) ? true : undefined));
  }

  /** The pasteboard's items as file paths (percent-decoded bytes), and its count of clears. */
  async pasteboard(): Promise<{ paths: string[]; clears: number }> {
    const board = JSON.parse(await this.control.ok("pasteboard")) as { items: string[]; clears: number };
    return { paths: board.items.map(filePathOfUrl), clears: board.clears };
  }

  /** The workspace's reveal requests, each as the file paths it named (percent-decoded bytes). */
  async reveals(): Promise<string[][]> {
    const requests = JSON.parse(await this.control.ok("reveals")) as string[][];
    return requests.map((urls) => urls.map(filePathOfUrl));
  }

  async stop(): Promise<void> {
    this.control?.close();
    if (this.helper && !this.helper.ended) await this.helper.close();
    this.folder.remove();
  }
}

/** The path of a file URL, its percent escapes decoded as UTF-8 bytes. */
export function filePathOfUrl(url: string): string {
  if (!url.startsWith("file://")) throw new Error(`not a file URL: ${url}`);
  const text = url.slice("file://".length);
  const bytes: number[] = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "%") {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(text[i]!, "utf8"));
    }
  }
  return Buffer.from(bytes).toString("utf8");
}

/** What a host script reported: its `report(value)` calls in order, its exit code and stderr. */
export interface HostRun {
  reports: Array<Record<string, unknown>>;
  code: number | null;
  stderr: string;
}

/**
 * Runs a host script, an ES module run by this Node.js, as a host application is run: `Helper`
 * (from the built package), `report(value)` (one JSON line to its standard output), `helperPath`
 * and `helperEnv` (the simulated helper's environment) are in scope. Like an Electron main process
 * it survives uncaught exceptions: each one is reported as `{ uncaught: message }`.
 */
export function runHost(folder: string, name: string, body: string, timeoutMs = 60_000): Promise<HostRun> {
  const path = join(folder, `${name}.mjs`);
  writeFileSync(
    path,
    `import { Helper } from ${JSON.stringify(packageEntry)};
const report = (value) => process.stdout.write(JSON.stringify(value) + "\\n");
process.on("uncaughtException", (error) => report({ uncaught: error instanceof Error ? error.message : String(error) }));
const helperPath = ${JSON.stringify(helperPath)};
const helperEnv = ${JSON.stringify(helperEnv())};
${body}
`,
  );
  return new Promise((done, fail) => {
    execFile(process.execPath, [path], { timeout: timeoutMs }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === "number" ? error.code : null) : 0;
      if (error && error.killed) {
        fail(new Error(`${name} did not end within ${timeoutMs} ms\n${stdout}\n${stderr}`));
        return;
      }
      const reports = stdout
        .split("\n")
        .filter((line) => line.length > 0)
        .map((line) => JSON.parse(line) as Record<string, unknown>);
      done({ reports, code, stderr });
    });
  });
}
