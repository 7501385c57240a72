// One helper process as a host sees it: started and waited for until it says "ready", its output
// split into lines and turned into typed events, commands checked and written in order under the
// pipe's backpressure, started again after an unexpected exit when asked, and closed by ending
// its input.
import { spawn, type ChildProcess } from "node:child_process";
import { EventEmitter } from "node:events";
import { existsSync } from "node:fs";

import {
  checkLength,
  checkTrigger,
  encodeCoordinate,
  encodePath,
  triggerCommand,
  type TriggerSettings,
} from "./commands.js";
import { HelperError } from "./errors.js";
import { LineSplitter } from "./lines.js";
import {
  parseMessage,
  type ErrorMessage,
  type Message,
  type MissMessage,
  type MouseMessage,
  type StatusMessage,
  type TriggerMessage,
} from "./messages.js";

/** Starting again after an unexpected exit. */
export interface RestartOptions {
  /** Attempts in a row before giving up (default 3). A helper that ran a minute counts anew. */
  retries?: number;
  /** Wait before the first attempt, doubled for each further one, at most 30 s (default 500). */
  backoffMs?: number;
}

export interface HelperOptions {
  /** Path of the helper's executable. */
  executable: string;
  /** The child's whole environment (as for `child_process.spawn`; default: this process's). */
  env?: NodeJS.ProcessEnv;
  /** The child's working folder (default: this process's). */
  cwd?: string;
  /** How long to wait for `ready` before killing the process and failing (default 10000). */
  readyTimeoutMs?: number;
  /** Off by default; `true` for the default retries and backoff. */
  restart?: boolean | RestartOptions;
}

/** What a `"restart"` event tells. */
export interface RestartInfo {
  /** 1 for the first attempt after an exit, counting up while attempts fail. */
  attempt: number;
  /** The new process's id. */
  pid: number;
  /** How the previous process ended. */
  exitCode: number | null;
  signal: NodeJS.Signals | null;
}

/** The events of a `Helper` and the arguments their listeners get. */
export interface HelperEvents {
  /** Every message, `ready` included. */
  message: [message: Message];
  status: [message: StatusMessage];
  trigger: [message: TriggerMessage];
  miss: [message: MissMessage];
  mouse: [message: MouseMessage];
  /** The helper's `error` message (not Node's `"error"` event). */
  errorMessage: [message: ErrorMessage];
  /** A line of output that is not one of the messages, as it came. */
  invalid: [line: string];
  /** One diagnostic line from the helper's standard error. */
  stderr: [line: string];
  /** A new process took over after an unexpected exit, with the settings re-applied. */
  restart: [info: RestartInfo];
  /** The helper has ended for good: closed, or exited and not (or no longer) started again. */
  exit: [exitCode: number | null, signal: NodeJS.Signals | null];
  /** A failure of the child process itself after start (it could not be signalled, ...). */
  error: [error: Error];
}

type Listener<K extends keyof HelperEvents> = (...args: HelperEvents[K]) => void;

// The typed forms of the EventEmitter methods.
export interface Helper {
  on<K extends keyof HelperEvents>(event: K, listener: Listener<K>): this;
  once<K extends keyof HelperEvents>(event: K, listener: Listener<K>): this;
  off<K extends keyof HelperEvents>(event: K, listener: Listener<K>): this;
  addListener<K extends keyof HelperEvents>(event: K, listener: Listener<K>): this;
  removeListener<K extends keyof HelperEvents>(event: K, listener: Listener<K>): this;
  emit<K extends keyof HelperEvents>(event: K, ...args: HelperEvents[K]): boolean;
}

const DEFAULT_READY_TIMEOUT_MS = 10_000;
const DEFAULT_CLOSE_TIMEOUT_MS = 5_000;
const DEFAULT_RETRIES = 3;
const DEFAULT_BACKOFF_MS = 500;
const MAX_BACKOFF_MS = 30_000;
// A process that ran this long before it ended starts the count of attempts anew.
const STABLE_RUN_MS = 60_000;
// Diagnostic lines kept for the error of a process that ended before "ready".
const STDERR_TAIL = 20;

interface Settings {
  executable: string;
  env: NodeJS.ProcessEnv | undefined;
  cwd: string | undefined;
  readyTimeoutMs: number;
  restart: { retries: number; backoffMs: number } | undefined;
}

interface Run {
  child: ChildProcess;
  pid: number;
  ready: boolean;
  readyAt: number;
  inputEnded: boolean;
  stderrTail: string[];
  onReady: () => void;
}

interface Pending {
  text: string;
  name: string;
  resolve: () => void;
  reject: (error: Error) => void;
}

function checkOptions(options: unknown): Settings {
  if (typeof options !== "object" || options === null) {
    throw new TypeError("options must be an object with at least `executable`");
  }
  const o = options as Record<string, unknown>;
  if (typeof o.executable !== "string") throw new TypeError("executable must be a string (a path)");
  if (o.executable.length === 0) throw new RangeError("executable must not be empty");
  if (o.executable.includes("\0")) throw new RangeError("executable must not hold a NUL character");
  if (o.env !== undefined && (typeof o.env !== "object" || o.env === null)) {
    throw new TypeError("env must be an object");
  }
  if (o.cwd !== undefined && typeof o.cwd !== "string") throw new TypeError("cwd must be a string");
  const readyTimeoutMs = o.readyTimeoutMs ?? DEFAULT_READY_TIMEOUT_MS;
  if (typeof readyTimeoutMs !== "number") throw new TypeError("readyTimeoutMs must be a number");
  if (!Number.isFinite(readyTimeoutMs) || readyTimeoutMs <= 0) {
    throw new RangeError("readyTimeoutMs must be a finite number above 0");
  }
  let restart: Settings["restart"];
  if (o.restart === true) {
    restart = { retries: DEFAULT_RETRIES, backoffMs: DEFAULT_BACKOFF_MS };
  } else if (o.restart !== undefined && o.restart !== false) {
    if (typeof o.restart !== "object" || o.restart === null) {
      throw new TypeError("restart must be a boolean or an object { retries, backoffMs }");
    }
    const r = o.restart as Record<string, unknown>;
    const retries = r.retries ?? DEFAULT_RETRIES;
    const backoffMs = r.backoffMs ?? DEFAULT_BACKOFF_MS;
    if (typeof retries !== "number") throw new TypeError("restart.retries must be a number");
    if (!Number.isInteger(retries) || retries < 0) {
      throw new RangeError("restart.retries must be a whole number, 0 or more");
    }
    if (typeof backoffMs !== "number") throw new TypeError("restart.backoffMs must be a number");
    if (!Number.isFinite(backoffMs) || backoffMs < 0) {
      throw new RangeError("restart.backoffMs must be a finite number, 0 or more");
    }
    restart = { retries, backoffMs };
  }
  return {
    executable: o.executable,
    env: o.env as NodeJS.ProcessEnv | undefined,
    cwd: o.cwd as string | undefined,
    readyTimeoutMs,
    restart,
  };
}

function endedError(name: string, why: string): HelperError {
  return new HelperError("ERR_HELPER_ENDED", `cannot send "${name}": vennick-helper ${why}`);
}

/**
 * A running vennick-helper. Create one with `Helper.start(options)`; listen for its messages
 * (`"trigger"`, `"miss"`, `"mouse"`, `"status"`, `"errorMessage"`, or `"message"` for all), send
 * commands with its methods, and end it with `close()`.
 */
export class Helper extends EventEmitter {
  readonly #settings: Settings;
  #run: Run | undefined;
  #state: "starting" | "running" | "restarting" | "ended" = "starting";
  #closing = false;
  #killedByClose = false;
  #closePromise: Promise<number | null> | undefined;
  #queue: Pending[] = [];
  #waitingDrain = false;
  // Events held back from the first start until the host has had its turn to listen.
  #held: Array<() => void> | undefined;
  #attempts = 0;
  #restartTimer: NodeJS.Timeout | undefined;
  #lastExit: { code: number | null; signal: NodeJS.Signals | null } = { code: null, signal: null };
  #lastStatus: StatusMessage | undefined;
  #lastStartError: Error | undefined;
  // The switches and trigger as last set, re-applied to a restarted helper.
  #armed: boolean | undefined;
  #enabled: boolean | undefined;
  #trigger: Required<TriggerSettings> | undefined;

  private constructor(settings: Settings) {
    super();
    this.#settings = settings;
  }

  /**
   * Starts the helper and resolves once it has said `ready`. Rejects with a `HelperError` when the
   * executable is missing or cannot be run, when the process ends first, or when `ready` does not
   * come within `readyTimeoutMs` (the process is then killed). Messages after `ready` (the first
   * `status`) are emitted once the caller has had its turn to add listeners; `status` also holds
   * the latest one.
   */
  static async start(options: HelperOptions): Promise<Helper> {
    const helper = new Helper(checkOptions(options));
    await helper.#firstStart();
    return helper;
  }

  /** The running process's id; undefined between a crash and its restart, and once ended. */
  get pid(): number | undefined {
    return this.#run?.pid;
  }

  /** The latest `status` message of the running process, if it sent one yet. */
  get status(): StatusMessage | undefined {
    return this.#lastStatus;
  }

  /** Why the last attempt to start the helper again failed, when one did. */
  get restartError(): Error | undefined {
    return this.#lastStartError;
  }

  /**
   * Commands issued but held back because the helper's input pipe is full (or no helper runs
   * while one is being started again). They are written, in order, as the pipe drains.
   */
  get waitingCommands(): number {
    return this.#queue.length;
  }

  /** Whether the helper has ended for good (then every command rejects). */
  get ended(): boolean {
    return this.#state === "ended";
  }

  /** Report pointer presses and scrolls as `mouse` messages. */
  arm(): Promise<void> {
    return this.#switch("arm", () => (this.#armed = true));
  }

  /** Stop the `mouse` messages. */
  disarm(): Promise<void> {
    return this.#switch("disarm", () => (this.#armed = false));
  }

  /** Switch trigger recognition on. */
  enable(): Promise<void> {
    return this.#switch("enable", () => (this.#enabled = true));
  }

  /** Switch trigger recognition off (presses pass through untouched). */
  disable(): Promise<void> {
    return this.#switch("disable", () => (this.#enabled = false));
  }

  /** Set the trigger gesture: `{ modifiers: 2, button: 1, key: -1 }` is the default. */
  setTrigger(settings: TriggerSettings): Promise<void> {
    return this.#command("trigger", () => {
      const checked = checkTrigger(settings);
      return { line: triggerCommand(checked), accepted: () => (this.#trigger = checked) };
    });
  }

  /** Put a reference to the file on the clipboard (an `errorMessage` "clip" if refused). */
  clip(path: string): Promise<void> {
    return this.#command("clip", () => ({ line: `clip ${encodePath(path)}` }));
  }

  /** Reveal and select the file in Finder. */
  select(path: string): Promise<void> {
    return this.#command("select", () => ({ line: `select ${encodePath(path)}` }));
  }

  /** Work out the file at a screen point as a gesture would: a `miss` or a `trigger` follows. */
  probe(x: number, y: number): Promise<void> {
    return this.#command("probe", () => ({
      line: `probe ${encodeCoordinate(x, "x")} ${encodeCoordinate(y, "y")}`,
    }));
  }

  /** Make a report for the path at a point without a gesture: a `trigger` follows. */
  demo(x: number, y: number, path: string): Promise<void> {
    return this.#command("demo", () => ({
      line: `demo ${encodeCoordinate(x, "x")} ${encodeCoordinate(y, "y")} ${encodePath(path)}`,
    }));
  }

  /** Ask the system for the screen-recording permission (it may prompt the user). */
  requestScreen(): Promise<void> {
    return this.#command("request-screen", () => ({ line: "request-screen" }));
  }

  /**
   * Every message from now on, in order, until the helper ends. Stop early with `break` (or
   * `return()`); messages wait in memory until taken.
   */
  messages(): AsyncIterableIterator<Message> {
    const queue: Message[] = [];
    let done = this.#state === "ended";
    let wake: (() => void) | undefined;
    const onMessage = (message: Message): void => {
      queue.push(message);
      wake?.();
    };
    const onExit = (): void => {
      done = true;
      wake?.();
    };
    const stop = (): void => {
      done = true;
      this.off("message", onMessage);
      this.off("exit", onExit);
      wake?.();
    };
    if (!done) {
      this.on("message", onMessage);
      this.on("exit", onExit);
    }
    const iterator: AsyncIterableIterator<Message> = {
      next: async () => {
        while (queue.length === 0 && !done) {
          await new Promise<void>((resolve) => (wake = resolve));
          wake = undefined;
        }
        const message = queue.shift();
        if (message !== undefined) return { value: message, done: false };
        stop();
        return { value: undefined, done: true };
      },
      return: async () => {
        queue.length = 0;
        stop();
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return iterator;
      },
    };
    return iterator;
  }

  /**
   * Ends the helper's input (after the commands already issued) and resolves with its exit code
   * (0 for a helper that ended normally; null if a signal ended it). A helper still running
   * `timeoutMs` later (default 5000) is killed, and the promise rejects with a `HelperError`
   * `ERR_HELPER_KILLED` that says so. Commands issued after `close()` reject.
   */
  close(timeoutMs: number = DEFAULT_CLOSE_TIMEOUT_MS): Promise<number | null> {
    if (typeof timeoutMs !== "number") throw new TypeError("timeoutMs must be a number");
    if (!Number.isFinite(timeoutMs) || timeoutMs < 0) {
      throw new RangeError("timeoutMs must be a finite number, 0 or more");
    }
    if (this.#closePromise) return this.#closePromise;
    if (this.#state === "ended") return Promise.resolve(this.#lastExit.code);
    this.#closing = true;
    this.#closePromise = new Promise<number | null>((resolve, reject) => {
      const timer = setTimeout(() => {
        const run = this.#run;
        if (!run) return;
        this.#killedByClose = true;
        run.child.kill("SIGKILL");
      }, timeoutMs);
      this.once("exit", (code, signal) => {
        clearTimeout(timer);
        if (this.#killedByClose) {
          reject(
            new HelperError(
              "ERR_HELPER_KILLED",
              `vennick-helper did not exit within ${timeoutMs} ms after its input was closed; it was killed`,
              { exitCode: code, signal },
            ),
          );
        } else {
          resolve(code);
        }
      });
    });
    if (this.#restartTimer !== undefined) {
      // Between a crash and the next attempt: nothing runs that could be closed.
      clearTimeout(this.#restartTimer);
      this.#restartTimer = undefined;
      this.#end(this.#lastExit.code, this.#lastExit.signal);
    } else {
      // Ends the input once the commands issued so far are written (or, while a restarted
      // process is being started, as soon as it is ready).
      this.#pump();
    }
    return this.#closePromise;
  }

  // ---- starting --------------------------------------------------------------------------------

  async #firstStart(): Promise<void> {
    this.#held = [];
    let run: Run;
    try {
      run = await this.#launch();
    } catch (error) {
      this.#held = undefined;
      this.#state = "ended";
      throw error;
    }
    this.#run = run;
    this.#state = "running";
    // Emitted once the caller of start() has had its turn after the await, so a listener added
    // right away sees the first status.
    setImmediate(() => {
      const held = this.#held ?? [];
      this.#held = undefined;
      for (const deliver of held) deliver();
    });
  }

  #launch(): Promise<Run> {
    const { executable, env, cwd, readyTimeoutMs } = this.#settings;
    return new Promise<Run>((resolve, reject) => {
      let child: ChildProcess;
      try {
        child = spawn(executable, [], { env, cwd, stdio: ["pipe", "pipe", "pipe"], windowsHide: true });
      } catch (error) {
        reject(this.#spawnError(error));
        return;
      }
      let settled = false;
      const run: Run = {
        child,
        pid: child.pid ?? -1,
        ready: false,
        readyAt: 0,
        inputEnded: false,
        stderrTail: [],
        onReady: () => settle(),
      };
      const timer = setTimeout(() => {
        settle(
          new HelperError(
            "ERR_HELPER_READY_TIMEOUT",
            `vennick-helper (${executable}) did not say "ready" within ${readyTimeoutMs} ms; it was killed`,
            { stderr: run.stderrTail.slice() },
          ),
        );
        child.kill("SIGKILL");
      }, readyTimeoutMs);
      function settle(error?: Error): void {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (error) reject(error);
        else resolve(run);
      }

      child.on("error", (error) => {
        if (!settled) {
          settle(this.#spawnError(error));
        } else if (run.ready) {
          this.#deliver(() => this.emit("error", error));
        }
      });
      child.on("close", (code, signal) => {
        if (!settled) {
          const how = signal ? `was ended by ${signal}` : `exited with code ${code}`;
          const tail = run.stderrTail.length > 0 ? `: ${run.stderrTail.join(" | ")}` : "";
          settle(
            new HelperError(
              "ERR_HELPER_EXITED",
              `vennick-helper (${executable}) ${how} before it was ready${tail}`,
              { exitCode: code, signal, stderr: run.stderrTail.slice() },
            ),
          );
        } else if (run.ready) {
          this.#deliver(() => this.#onClosed(run, code, signal));
        }
      });
      // Writing to a helper that has ended fails with EPIPE; its end is reported by "exit", and
      // each command still in the pipe rejects.
      child.stdin!.on("error", () => {});

      const out = new LineSplitter();
      child.stdout!.on("data", (chunk: Buffer) => {
        for (const line of out.push(chunk)) this.#onLine(run, line);
      });
      child.stdout!.on("end", () => {
        const rest = out.end();
        if (rest !== undefined) this.#deliver(() => this.emit("invalid", rest));
      });
      const err = new LineSplitter();
      const onErrorLine = (line: string): void => {
        run.stderrTail.push(line);
        if (run.stderrTail.length > STDERR_TAIL) run.stderrTail.shift();
        this.#deliver(() => this.emit("stderr", line));
      };
      child.stderr!.on("data", (chunk: Buffer) => {
        for (const line of err.push(chunk)) onErrorLine(line);
      });
      child.stderr!.on("end", () => {
        const rest = err.end();
        if (rest !== undefined) onErrorLine(rest);
      });
    });
  }

  #spawnError(error: unknown): HelperError {
    const { executable, cwd } = this.#settings;
    const code = (error as NodeJS.ErrnoException | undefined)?.code;
    if (code === "ENOENT" && cwd !== undefined && !existsSync(cwd)) {
      return new HelperError(
        "ERR_HELPER_SPAWN",
        `vennick-helper could not be started: its working folder ${cwd} does not exist`,
        { cause: error },
      );
    }
    if (code === "ENOENT") {
      return new HelperError(
        "ERR_HELPER_NOT_FOUND",
        `vennick-helper could not be started: ${executable} does not exist`,
        { cause: error },
      );
    }
    if (code === "EACCES" || code === "ENOEXEC" || code === "EISDIR") {
      return new HelperError(
        "ERR_HELPER_NOT_EXECUTABLE",
        `vennick-helper could not be started: ${executable} is not an executable file (${code})`,
        { cause: error },
      );
    }
    const text = error instanceof Error ? error.message : String(error);
    return new HelperError("ERR_HELPER_SPAWN", `vennick-helper could not be started: ${text}`, {
      cause: error,
    });
  }

  // ---- output ----------------------------------------------------------------------------------

  #onLine(run: Run, line: string): void {
    const message = parseMessage(line);
    if (message === undefined) {
      this.#deliver(() => this.emit("invalid", line));
      return;
    }
    this.#deliver(() => this.#emitMessage(message));
    if (message.type === "ready" && !run.ready) {
      run.ready = true;
      run.readyAt = Date.now();
      run.onReady();
    }
  }

  #emitMessage(message: Message): void {
    switch (message.type) {
      case "status":
        this.#lastStatus = message;
        this.emit("status", message);
        break;
      case "error":
        this.emit("errorMessage", message);
        break;
      case "mouse":
        this.emit("mouse", message);
        break;
      case "miss":
        this.emit("miss", message);
        break;
      case "trigger":
        this.emit("trigger", message);
        break;
      case "ready":
        break;
    }
    this.emit("message", message);
  }

  // Everything that reaches the host goes through here, in order.
  #deliver(event: () => void): void {
    if (this.#held) this.#held.push(event);
    else event();
  }

  // ---- commands --------------------------------------------------------------------------------

  #switch(name: "arm" | "disarm" | "enable" | "disable", accepted: () => void): Promise<void> {
    return this.#command(name, () => ({ line: name, accepted }));
  }

  // Builds the line (its checks throw before anything is queued), then queues it.
  #command(name: string, build: () => { line: string; accepted?: () => void }): Promise<void> {
    let line: string;
    let accepted: (() => void) | undefined;
    try {
      ({ line, accepted } = build());
      checkLength(line, name === "demo" || name === "clip" || name === "select" ? "path" : name);
    } catch (error) {
      return Promise.reject(error);
    }
    if (this.#state === "ended") return Promise.reject(endedError(name, "has ended"));
    if (this.#closing) return Promise.reject(endedError(name, "is being closed"));
    accepted?.();
    return new Promise<void>((resolve, reject) => {
      this.#queue.push({ text: line + "\n", name, resolve, reject });
      this.#pump();
    });
  }

  // Writes queued lines while the pipe takes them; waits for "drain" when it is full.
  #pump(): void {
    const run = this.#run;
    if (!run || this.#state !== "running" || this.#waitingDrain) return;
    const stdin = run.child.stdin!;
    while (this.#queue.length > 0) {
      const item = this.#queue.shift()!;
      const more = stdin.write(item.text, (error) => {
        if (error) {
          item.reject(
            new HelperError("ERR_HELPER_ENDED", `vennick-helper ended before it took "${item.name}"`, {
              cause: error,
            }),
          );
        } else {
          item.resolve();
        }
      });
      if (!more) {
        this.#waitingDrain = true;
        stdin.once("drain", () => {
          if (this.#run !== run) return;
          this.#waitingDrain = false;
          this.#pump();
        });
        return;
      }
    }
    if (this.#closing && !run.inputEnded) {
      run.inputEnded = true;
      stdin.end();
    }
  }

  // ---- ending and restarting -------------------------------------------------------------------

  #onClosed(run: Run, code: number | null, signal: NodeJS.Signals | null): void {
    if (run !== this.#run) return;
    this.#run = undefined;
    this.#waitingDrain = false;
    this.#lastExit = { code, signal };
    // The next process reports its own.
    this.#lastStatus = undefined;
    const restart = this.#settings.restart;
    if (!this.#closing && restart) {
      if (Date.now() - run.readyAt >= STABLE_RUN_MS) this.#attempts = 0;
      if (this.#attempts < restart.retries) {
        this.#state = "restarting";
        this.#scheduleRestart(restart);
        return;
      }
    }
    this.#end(code, signal);
  }

  #scheduleRestart(restart: { retries: number; backoffMs: number }): void {
    this.#attempts += 1;
    const attempt = this.#attempts;
    const delay = Math.min(restart.backoffMs * 2 ** (attempt - 1), MAX_BACKOFF_MS);
    this.#restartTimer = setTimeout(() => {
      this.#restartTimer = undefined;
      this.#launch().then(
        (run) => {
          if (this.#state === "ended") {
            run.child.stdin!.end();
            return;
          }
          this.#run = run;
          this.#state = "running";
          if (this.#closing) {
            this.#pump();
            return;
          }
          // The settings go first, ahead of commands issued while no helper ran.
          const lines: string[] = [];
          if (this.#armed !== undefined) lines.push(this.#armed ? "arm" : "disarm");
          if (this.#enabled !== undefined) lines.push(this.#enabled ? "enable" : "disable");
          if (this.#trigger !== undefined) lines.push(triggerCommand(this.#trigger));
          const settings = lines.map((line) => ({
            text: line + "\n",
            name: line.split(" ")[0]!,
            resolve: () => {},
            reject: () => {},
          }));
          this.#queue.unshift(...settings);
          this.#pump();
          const { code, signal } = this.#lastExit;
          this.#deliver(() => this.emit("restart", { attempt, pid: run.pid, exitCode: code, signal }));
        },
        (error: unknown) => {
          if (this.#state === "ended") return;
          if (!this.#closing && this.#attempts < restart.retries) {
            this.#scheduleRestart(restart);
            return;
          }
          // The exit reported is the last one of a process that ran.
          this.#lastStartError = error as Error;
          this.#end(this.#lastExit.code, this.#lastExit.signal);
        },
      );
    }, delay);
  }

  #end(code: number | null, signal: NodeJS.Signals | null): void {
    if (this.#state === "ended") return;
    this.#state = "ended";
    this.#lastExit = { code, signal };
    if (this.#restartTimer !== undefined) {
      clearTimeout(this.#restartTimer);
      this.#restartTimer = undefined;
    }
    const queue = this.#queue;
    this.#queue = [];
    for (const item of queue) item.reject(endedError(item.name, "ended before it was sent"));
    this.emit("exit", code, signal);
  }
}
