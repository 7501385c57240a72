// One helper process as a host sees it: started and waited for until it says "ready" and sends
// its first "status", its output split into bounded lines and turned into typed events, commands
// checked and written in order under the pipe's backpressure, started again after an unexpected
// exit when asked, and closed by ending its input. Whatever the host's listeners throw, none of
// this changes: the exception is reported to the host as Node.js reports a throwing listener.
import { spawn, type ChildProcess } from "node:child_process";
import { EventEmitter } from "node:events";

import {
  checkLength,
  checkTrigger,
  describe,
  encodeCoordinate,
  encodePath,
  triggerCommand,
  type TriggerSettings,
} from "./commands.js";
import {
  abortError,
  checkSignal,
  HelperError,
  invalidType,
  invalidValue,
  outOfRange,
} from "./errors.js";
import { asarError, spawnError } from "./executable.js";
import { LineSplitter, type Line } from "./lines.js";
import {
  MAX_MESSAGE_BYTES,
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
  /**
   * How long to wait for `ready` and the first `status` before killing the process and failing
   * (default 10000).
   */
  readyTimeoutMs?: number;
  /** Off by default; `true` for the default retries and backoff. */
  restart?: boolean | RestartOptions;
  /** Aborts the start: the process is killed and `start` rejects with an AbortError. */
  signal?: AbortSignal;
}

/** How `close()` waits. */
export interface CloseOptions {
  /** How long the helper may take to exit once its input has ended (default 5000); then it is killed. */
  timeoutMs?: number;
  /** Stops waiting: `close()` rejects with an AbortError; the helper is closed all the same. */
  signal?: AbortSignal;
}

/** How `messages()` keeps up with its consumer. */
export interface MessagesOptions {
  /**
   * Messages an iterator may hold before the helper's output is paused until it takes them
   * (default 1024). Output is also paused while they come to more than 16 MiB.
   */
  highWaterMark?: number;
}

/** The events whose next message `next()` waits for. */
export type MessageEventName = "message" | "status" | "trigger" | "miss" | "mouse" | "errorMessage";

/** How `next()` waits. */
export interface NextOptions<K extends MessageEventName> {
  /** Gives up: `next()` rejects with an AbortError. */
  signal?: AbortSignal;
  /** Gives up after this long: `next()` rejects with a HelperError `ERR_HELPER_TIMEOUT`. */
  timeoutMs?: number;
  /** Only a message for which this returns true counts. */
  filter?: (message: HelperEvents[K][0]) => boolean;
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

/** What a `"crash"` event tells. */
export interface CrashInfo {
  /** How the process ended. */
  exitCode: number | null;
  signal: NodeJS.Signals | null;
  /** Its last diagnostic lines (standard error), at most 20. */
  stderr: readonly string[];
  /** The attempt to start it again and the wait before it; null when the client gives up (`"exit"` follows). */
  restart: { attempt: number; delayMs: number } | null;
}

/** What an `"invalid"` or `"stderr"` event tells besides the line. */
export interface LineInfo {
  /** The line's whole length in bytes, without its line feed. */
  bytes: number;
  /** Whether the line was too long to be kept whole: the event's text is its first bytes only. */
  truncated: boolean;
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
  /**
   * A line of output that is not one of the messages, as it came; of a line longer than any
   * message (over 12 MiB), only its first 1024 bytes.
   */
  invalid: [line: string, info: LineInfo];
  /** One diagnostic line from the helper's standard error (of a longer one, its first 64 KiB). */
  stderr: [line: string, info: LineInfo];
  /** The helper died unexpectedly while restarts are on; sent before the wait for the next attempt. */
  crash: [info: CrashInfo];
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
  prependListener<K extends keyof HelperEvents>(event: K, listener: Listener<K>): this;
  prependOnceListener<K extends keyof HelperEvents>(event: K, listener: Listener<K>): this;
  emit<K extends keyof HelperEvents>(event: K, ...args: HelperEvents[K]): boolean;
}

const DEFAULT_READY_TIMEOUT_MS = 10_000;
const DEFAULT_CLOSE_TIMEOUT_MS = 5_000;
const DEFAULT_RETRIES = 3;
const DEFAULT_BACKOFF_MS = 500;
const MAX_BACKOFF_MS = 30_000;
// A process that ran this long before it ended starts the count of attempts anew.
const STABLE_RUN_MS = 60_000;
// Diagnostic lines kept for the error of a process that ended before it was ready, and for "crash".
const STDERR_TAIL = 20;
// How long the output pipes of a process that has exited may stay open (a process it started may
// hold them) before the client stops reading them and takes the process as ended.
const OUTPUT_GRACE_MS = 500;
// What an "invalid" event keeps of a line longer than any message.
const INVALID_HEAD_BYTES = 1024;
// The longest diagnostic line kept whole; the helper's own are far shorter.
const MAX_STDERR_LINE_BYTES = 64 * 1024;
const DEFAULT_HIGH_WATER_MARK = 1024;
const MAX_WAITING_BYTES = 16 * 1024 * 1024;

// The message type each event of `next()` waits for (undefined: every message).
const NEXT_TYPES: Readonly<Record<MessageEventName, Message["type"] | undefined>> = {
  message: undefined,
  status: "status",
  trigger: "trigger",
  miss: "miss",
  mouse: "mouse",
  errorMessage: "error",
};

// The runtime's key for `await using`; Node.js 18.18 and later define it as this same symbol.
const asyncDispose: typeof Symbol.asyncDispose =
  Symbol.asyncDispose ?? (Symbol.for("nodejs.asyncDispose") as typeof Symbol.asyncDispose);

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
  /** It said `ready`. */
  ready: boolean;
  /** It said `ready` and sent its first `status`: started. */
  started: boolean;
  readyAt: number;
  inputEnded: boolean;
  stderrTail: string[];
  exited: { code: number | null; signal: NodeJS.Signals | null } | undefined;
  finished: boolean;
  /** Its output is paused for a lagging `messages()` consumer. */
  paused: boolean;
  onStarted: () => void;
}

interface Pending {
  text: string;
  name: string;
  resolve: () => void;
  reject: (error: Error) => void;
}

type Tap = (message: Message, bytes: number) => void;
type ExitWaiter = (code: number | null, signal: NodeJS.Signals | null) => void;

function noop(): void {}

// A promise whose rejection, when nobody waits for it, is not reported as unhandled: the host
// learns of the helper's end from "exit"; whoever awaits it is still told.
function quiet<T>(promise: Promise<T>): Promise<T> {
  promise.catch(noop);
  return promise;
}

function checkTimeout(value: unknown, name: string, zeroAllowed: boolean): number {
  if (typeof value !== "number") throw invalidType(`${name} must be a number, not ${describe(value)}`);
  if (!Number.isFinite(value) || value < 0 || (!zeroAllowed && value === 0)) {
    throw outOfRange(`${name} must be a finite number ${zeroAllowed ? "of 0 or more" : "above 0"}, not ${value}`);
  }
  return value;
}

function checkOptions(options: unknown): Settings & { signal: AbortSignal | undefined } {
  if (typeof options !== "object" || options === null) {
    throw invalidType("options must be an object with at least `executable`");
  }
  const o = options as Record<string, unknown>;
  if (typeof o.executable !== "string") {
    throw invalidType(`executable must be a string (a path), not ${describe(o.executable)}`);
  }
  if (o.executable.length === 0) throw invalidValue("executable must not be empty");
  if (o.executable.includes("\0")) throw invalidValue("executable must not hold a NUL character");
  if (o.env !== undefined && (typeof o.env !== "object" || o.env === null)) {
    throw invalidType("env must be an object");
  }
  if (o.cwd !== undefined && typeof o.cwd !== "string") throw invalidType("cwd must be a string");
  const readyTimeoutMs = checkTimeout(o.readyTimeoutMs ?? DEFAULT_READY_TIMEOUT_MS, "readyTimeoutMs", false);
  let restart: Settings["restart"];
  if (o.restart === true) {
    restart = { retries: DEFAULT_RETRIES, backoffMs: DEFAULT_BACKOFF_MS };
  } else if (o.restart !== undefined && o.restart !== false) {
    if (typeof o.restart !== "object" || o.restart === null) {
      throw invalidType("restart must be a boolean or an object { retries, backoffMs }");
    }
    const r = o.restart as Record<string, unknown>;
    const retries = r.retries ?? DEFAULT_RETRIES;
    if (typeof retries !== "number") throw invalidType("restart.retries must be a number");
    if (!Number.isInteger(retries) || retries < 0) {
      throw outOfRange("restart.retries must be a whole number, 0 or more");
    }
    const backoffMs = checkTimeout(r.backoffMs ?? DEFAULT_BACKOFF_MS, "restart.backoffMs", true);
    restart = { retries, backoffMs };
  }
  return {
    executable: o.executable,
    env: o.env as NodeJS.ProcessEnv | undefined,
    cwd: o.cwd as string | undefined,
    readyTimeoutMs,
    restart,
    signal: checkSignal(o.signal),
  };
}

function checkCloseOptions(options: unknown): { timeoutMs: number; signal: AbortSignal | undefined } {
  if (options === undefined) return { timeoutMs: DEFAULT_CLOSE_TIMEOUT_MS, signal: undefined };
  if (typeof options === "number") return { timeoutMs: checkTimeout(options, "timeoutMs", true), signal: undefined };
  if (typeof options !== "object" || options === null) {
    throw invalidType(`close options must be a number (the timeout) or an object, not ${describe(options)}`);
  }
  const o = options as Record<string, unknown>;
  return {
    timeoutMs: checkTimeout(o.timeoutMs ?? DEFAULT_CLOSE_TIMEOUT_MS, "timeoutMs", true),
    signal: checkSignal(o.signal),
  };
}

function endedError(name: string, why: string): HelperError {
  return new HelperError("ERR_HELPER_ENDED", `cannot send "${name}": vennick-helper ${why}`);
}

function setRef(target: unknown, on: boolean): void {
  const handle = target as { ref?: () => void; unref?: () => void } | null | undefined;
  if (on) handle?.ref?.();
  else handle?.unref?.();
}

/**
 * A running vennick-helper. Create one with `Helper.start(options)`; listen for its messages
 * (`"trigger"`, `"miss"`, `"mouse"`, `"status"`, `"errorMessage"`, or `"message"` for all), send
 * commands with its methods, and end it with `close()` (or `await using`).
 */
export class Helper extends EventEmitter {
  readonly #settings: Settings;
  #run: Run | undefined;
  // Every process not yet finished: the running one, and one being started.
  readonly #runs = new Set<Run>();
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
  // The client's own subscribers, called before the host's listeners and apart from them.
  readonly #taps = new Set<Tap>();
  readonly #exitWaiters = new Set<ExitWaiter>();
  // `messages()` iterators that hold more than their bound: output is paused while there are any.
  readonly #lagging = new Set<object>();
  #refed = true;
  readonly #timers = new Set<NodeJS.Timeout>();

  private constructor(settings: Settings) {
    super();
    this.#settings = settings;
  }

  /**
   * Starts the helper and resolves once it has said `ready` and sent its first `status` (so
   * `helper.status` is set). Rejects with a `HelperError` when the executable is missing, inside
   * an asar archive or cannot be run, when the process ends first, or when they do not come
   * within `readyTimeoutMs` (the process is then killed); with an AbortError when `signal` is
   * aborted first. The messages up to then are emitted once the caller has had its turn to add
   * listeners.
   */
  static async start(options: HelperOptions): Promise<Helper> {
    const { signal, ...settings } = checkOptions(options);
    const inAsar = asarError(settings.executable);
    if (inAsar) throw inAsar;
    const helper = new Helper(settings);
    await helper.#firstStart(signal);
    return helper;
  }

  /** The running process's id; undefined between a crash and its restart, and once ended. */
  get pid(): number | undefined {
    return this.#run?.pid;
  }

  /** The latest `status` message of the running process: set once `start()` has resolved. */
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
   * The next message of a kind: `"trigger"`, `"miss"`, `"mouse"`, `"status"`, `"errorMessage"`,
   * or `"message"` for any. Waits across restarts; rejects with a HelperError `ERR_HELPER_ENDED`
   * when the helper ends first, `ERR_HELPER_TIMEOUT` after `timeoutMs`, or an AbortError when
   * `signal` is aborted.
   */
  next<K extends MessageEventName>(event: K, options: NextOptions<K> = {}): Promise<HelperEvents[K][0]> {
    type Result = HelperEvents[K][0];
    let signal: AbortSignal | undefined;
    let timeoutMs: number | undefined;
    let filter: ((message: Result) => boolean) | undefined;
    try {
      if (typeof event !== "string" || !Object.prototype.hasOwnProperty.call(NEXT_TYPES, event)) {
        throw invalidValue(`event must be one of ${Object.keys(NEXT_TYPES).join(", ")}, not ${String(event)}`);
      }
      if (typeof options !== "object" || options === null) throw invalidType("options must be an object");
      signal = checkSignal(options.signal);
      if (options.timeoutMs !== undefined) timeoutMs = checkTimeout(options.timeoutMs, "timeoutMs", true);
      if (options.filter !== undefined && typeof options.filter !== "function") {
        throw invalidType("filter must be a function");
      }
      filter = options.filter;
    } catch (error) {
      return Promise.reject(error);
    }
    if (signal?.aborted) return Promise.reject(abortError(signal, `waiting for "${event}"`));
    if (this.#state === "ended") {
      return Promise.reject(new HelperError("ERR_HELPER_ENDED", `no "${event}" can come: vennick-helper has ended`));
    }
    const type = NEXT_TYPES[event];
    return new Promise<Result>((resolve, reject) => {
      let timer: NodeJS.Timeout | undefined;
      const settle = (error: unknown, value?: Result): void => {
        this.#taps.delete(tap);
        this.#exitWaiters.delete(onExit);
        if (timer !== undefined) this.#clearTimer(timer);
        signal?.removeEventListener("abort", onAbort);
        if (error === undefined) resolve(value as Result);
        else reject(error);
      };
      const tap: Tap = (message) => {
        if (type !== undefined && message.type !== type) return;
        try {
          if (filter && !filter(message as Result)) return;
        } catch (error) {
          settle(error);
          return;
        }
        settle(undefined, message as Result);
      };
      const onExit: ExitWaiter = () =>
        settle(new HelperError("ERR_HELPER_ENDED", `vennick-helper ended before a "${event}" came`));
      const onAbort = (): void => settle(abortError(signal!, `waiting for "${event}"`));
      this.#taps.add(tap);
      this.#exitWaiters.add(onExit);
      signal?.addEventListener("abort", onAbort, { once: true });
      if (timeoutMs !== undefined) {
        const ms = timeoutMs;
        timer = this.#setTimer(
          () => settle(new HelperError("ERR_HELPER_TIMEOUT", `no "${event}" within ${ms} ms`)),
          ms,
        );
      }
    });
  }

  /**
   * Every message from now on, in order, until the helper ends. Stop early with `break` (or
   * `return()`). While the consumer lags (more than `highWaterMark` messages, default 1024, or
   * 16 MiB of them waiting), the helper's output is paused, so memory stays bounded; the helper
   * then holds its own output back as its protocol describes.
   */
  messages(options: MessagesOptions = {}): AsyncIterableIterator<Message> {
    if (typeof options !== "object" || options === null) throw invalidType("options must be an object");
    const high = options.highWaterMark ?? DEFAULT_HIGH_WATER_MARK;
    if (typeof high !== "number") throw invalidType("highWaterMark must be a number");
    if (!Number.isInteger(high) || high < 1) throw outOfRange(`highWaterMark must be a whole number above 0, not ${high}`);
    const queue: Array<{ message: Message; bytes: number }> = [];
    let queuedBytes = 0;
    let done = this.#state === "ended";
    let wakers: Array<() => void> = [];
    const token = {};
    const wake = (): void => {
      const waiting = wakers;
      wakers = [];
      for (const resolve of waiting) resolve();
    };
    const checkLag = (): void => {
      if (queue.length > high || queuedBytes > MAX_WAITING_BYTES) {
        this.#lagging.add(token);
      } else if (queue.length <= high / 2 && queuedBytes <= MAX_WAITING_BYTES / 2) {
        this.#lagging.delete(token);
      }
      this.#updateFlow();
    };
    const tap: Tap = (message, bytes) => {
      queue.push({ message, bytes });
      queuedBytes += bytes;
      checkLag();
      wake();
    };
    const onExit: ExitWaiter = () => {
      done = true;
      wake();
    };
    const stop = (): void => {
      done = true;
      this.#taps.delete(tap);
      this.#exitWaiters.delete(onExit);
      this.#lagging.delete(token);
      this.#updateFlow();
      wake();
    };
    if (!done) {
      this.#taps.add(tap);
      this.#exitWaiters.add(onExit);
    }
    const iterator: AsyncIterableIterator<Message> = {
      next: async () => {
        while (queue.length === 0 && !done) await new Promise<void>((resolve) => wakers.push(resolve));
        const item = queue.shift();
        if (item !== undefined) {
          queuedBytes -= item.bytes;
          checkLag();
          return { value: item.message, done: false };
        }
        stop();
        return { value: undefined, done: true };
      },
      return: async () => {
        queue.length = 0;
        queuedBytes = 0;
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
   * (0 for a helper that ended normally; null if a signal ended it) once the process has exited,
   * even while a process it started keeps its output open. A helper still running `timeoutMs`
   * later (default 5000) is killed, and the promise rejects with a `HelperError`
   * `ERR_HELPER_KILLED` that says so. With `signal`, aborting stops the wait (an AbortError); the
   * helper is closed all the same. Commands issued after `close()` reject.
   */
  close(options?: number | CloseOptions): Promise<number | null> {
    let timeoutMs: number;
    let signal: AbortSignal | undefined;
    try {
      ({ timeoutMs, signal } = checkCloseOptions(options));
    } catch (error) {
      return Promise.reject(error);
    }
    if (signal?.aborted) return Promise.reject(abortError(signal, "closing vennick-helper"));
    const closing = this.#closeOnce(timeoutMs);
    if (!signal) return closing;
    const abortable = signal;
    return new Promise<number | null>((resolve, reject) => {
      const onAbort = (): void => reject(abortError(abortable, "closing vennick-helper"));
      abortable.addEventListener("abort", onAbort, { once: true });
      closing.then(
        (code) => {
          abortable.removeEventListener("abort", onAbort);
          resolve(code);
        },
        (error: unknown) => {
          abortable.removeEventListener("abort", onAbort);
          reject(error);
        },
      );
    });
  }

  /** Closes the helper, for `await using`; a helper that had to be killed counts as closed. */
  async [asyncDispose](): Promise<void> {
    try {
      await this.close();
    } catch (error) {
      if (!(error instanceof HelperError && error.code === "ERR_HELPER_KILLED")) throw error;
    }
  }

  /**
   * Lets this process exit while the helper runs, as `unref()` of a timer or socket does; the
   * helper then ends with it (its input ends). Returns the helper.
   */
  unref(): this {
    this.#refed = false;
    this.#applyRefs();
    return this;
  }

  /** Undoes `unref()`: the helper keeps this process alive while it runs (the default). */
  ref(): this {
    this.#refed = true;
    this.#applyRefs();
    return this;
  }

  // ---- starting --------------------------------------------------------------------------------

  async #firstStart(signal: AbortSignal | undefined): Promise<void> {
    this.#held = [];
    let run: Run;
    try {
      run = await this.#launch(signal);
    } catch (error) {
      this.#held = undefined;
      this.#state = "ended";
      throw error;
    }
    this.#run = run;
    this.#state = "running";
    // Emitted once the caller of start() has had its turn after the await, so a listener added
    // right away sees the first messages.
    setImmediate(() => {
      const held = this.#held ?? [];
      this.#held = undefined;
      for (const deliver of held) deliver();
    });
  }

  #launch(signal?: AbortSignal): Promise<Run> {
    const { executable, env, cwd, readyTimeoutMs } = this.#settings;
    return new Promise<Run>((resolve, reject) => {
      if (signal?.aborted) {
        reject(abortError(signal, "starting vennick-helper"));
        return;
      }
      let child: ChildProcess;
      try {
        child = spawn(executable, [], { env, cwd, stdio: ["pipe", "pipe", "pipe"], windowsHide: true });
      } catch (error) {
        reject(spawnError(error, executable, cwd));
        return;
      }
      let settled = false;
      const run: Run = {
        child,
        pid: child.pid ?? -1,
        ready: false,
        started: false,
        readyAt: 0,
        inputEnded: false,
        stderrTail: [],
        exited: undefined,
        finished: false,
        paused: false,
        onStarted: () => settle(),
      };
      this.#runs.add(run);
      this.#applyRefs();
      const timer = this.#setTimer(() => {
        const missing = run.ready ? 'send its first "status"' : 'say "ready"';
        settle(
          new HelperError(
            "ERR_HELPER_READY_TIMEOUT",
            `vennick-helper (${executable}) did not ${missing} within ${readyTimeoutMs} ms; it was killed`,
            { stderr: run.stderrTail.slice() },
          ),
        );
        child.kill("SIGKILL");
      }, readyTimeoutMs);
      const onAbort = (): void => {
        settle(abortError(signal!, "starting vennick-helper"));
        child.kill("SIGKILL");
      };
      signal?.addEventListener("abort", onAbort, { once: true });
      const settle = (error?: Error): void => {
        if (settled) return;
        settled = true;
        this.#clearTimer(timer);
        signal?.removeEventListener("abort", onAbort);
        if (error) reject(error);
        else resolve(run);
      };

      let graceTimer: NodeJS.Timeout | undefined;
      const finish = (code: number | null, signalName: NodeJS.Signals | null): void => {
        if (run.finished) return;
        run.finished = true;
        if (graceTimer !== undefined) this.#clearTimer(graceTimer);
        endOutput();
        endErrors();
        this.#runs.delete(run);
        const how = run.exited ?? { code, signal: signalName };
        if (!settled) {
          const ended = how.signal ? `was ended by ${how.signal}` : `exited with code ${how.code}`;
          const tail = run.stderrTail.length > 0 ? `: ${run.stderrTail.join(" | ")}` : "";
          const missing = run.ready ? 'sent its first "status"' : "was ready";
          settle(
            new HelperError("ERR_HELPER_EXITED", `vennick-helper (${executable}) ${ended} before it ${missing}${tail}`, {
              exitCode: how.code,
              signal: how.signal,
              stderr: run.stderrTail.slice(),
            }),
          );
          return;
        }
        this.#deliver(() => this.#onRunEnded(run, how.code, how.signal));
      };

      child.on("error", (error) => {
        if (!settled) {
          settle(spawnError(error, executable, cwd));
          // A process that never started has nothing more to report.
          if (child.pid === undefined) {
            run.finished = true;
            this.#runs.delete(run);
          }
        } else if (run.started && !run.finished) {
          this.#deliver(() => this.#emitSafely("error", error));
        }
      });
      child.on("exit", (code, signalName) => {
        run.exited = { code, signal: signalName };
        // What it wrote before it ended is read whatever a consumer lags.
        if (run.paused) {
          run.paused = false;
          child.stdout!.resume();
        }
        graceTimer = this.#setTimer(() => {
          child.stdout!.destroy();
          child.stderr!.destroy();
          finish(code, signalName);
        }, OUTPUT_GRACE_MS);
      });
      child.on("close", (code, signalName) => finish(code, signalName));
      // Writing to a helper that has ended fails with EPIPE; its end is reported by "exit", and
      // each command still in the pipe rejects.
      child.stdin!.on("error", noop);

      const out = new LineSplitter(MAX_MESSAGE_BYTES, INVALID_HEAD_BYTES);
      let outputEnded = false;
      const endOutput = (): void => {
        if (outputEnded) return;
        outputEnded = true;
        const rest = out.end();
        if (rest !== undefined) this.#onInvalid(rest);
      };
      child.stdout!.on("data", (chunk: Buffer) => {
        if (outputEnded) return;
        for (const line of out.push(chunk)) this.#onLine(run, line);
      });
      child.stdout!.on("end", endOutput);
      child.stdout!.on("error", noop);

      const err = new LineSplitter(MAX_STDERR_LINE_BYTES, MAX_STDERR_LINE_BYTES);
      let errorsEnded = false;
      const onErrorLine = (line: Line): void => {
        run.stderrTail.push(line.text);
        if (run.stderrTail.length > STDERR_TAIL) run.stderrTail.shift();
        this.#deliver(() => this.#emitSafely("stderr", line.text, { bytes: line.bytes, truncated: line.truncated }));
      };
      const endErrors = (): void => {
        if (errorsEnded) return;
        errorsEnded = true;
        const rest = err.end();
        if (rest !== undefined) onErrorLine(rest);
      };
      child.stderr!.on("data", (chunk: Buffer) => {
        if (errorsEnded) return;
        for (const line of err.push(chunk)) onErrorLine(line);
      });
      child.stderr!.on("end", endErrors);
      child.stderr!.on("error", noop);
    });
  }

  // ---- output ----------------------------------------------------------------------------------

  #onLine(run: Run, line: Line): void {
    const message = line.truncated ? undefined : parseMessage(line.text);
    if (message === undefined) {
      this.#onInvalid(line);
      return;
    }
    if (message.type === "status") this.#lastStatus = message;
    this.#deliver(() => this.#dispatch(message, line.bytes));
    if (message.type === "ready" && !run.ready) {
      run.ready = true;
      run.readyAt = Date.now();
    } else if (message.type === "status" && run.ready && !run.started) {
      run.started = true;
      run.onStarted();
    }
  }

  #onInvalid(line: Line): void {
    this.#deliver(() => this.#emitSafely("invalid", line.text, { bytes: line.bytes, truncated: line.truncated }));
  }

  #dispatch(message: Message, bytes: number): void {
    for (const tap of [...this.#taps]) tap(message, bytes);
    switch (message.type) {
      case "status":
        this.#emitSafely("status", message);
        break;
      case "error":
        this.#emitSafely("errorMessage", message);
        break;
      case "mouse":
        this.#emitSafely("mouse", message);
        break;
      case "miss":
        this.#emitSafely("miss", message);
        break;
      case "trigger":
        this.#emitSafely("trigger", message);
        break;
      case "ready":
        break;
    }
    this.#emitSafely("message", message);
  }

  // A listener's exception never reaches the client's own code: it is thrown again on its own
  // turn, where it is an uncaught exception, as a throwing listener of a stream's event would be.
  #emitSafely<K extends keyof HelperEvents>(event: K, ...args: HelperEvents[K]): void {
    try {
      this.emit(event, ...args);
    } catch (error) {
      process.nextTick(() => {
        throw error;
      });
    }
  }

  // Everything that reaches the host goes through here, in order.
  #deliver(event: () => void): void {
    if (this.#held) this.#held.push(event);
    else event();
  }

  // Pauses the running helper's output while a `messages()` consumer lags, resumes it after.
  #updateFlow(): void {
    const run = this.#run;
    if (!run || !run.started || run.exited) return;
    const pause = this.#lagging.size > 0;
    if (pause === run.paused) return;
    run.paused = pause;
    if (pause) run.child.stdout!.pause();
    else run.child.stdout!.resume();
  }

  // ---- timers and references -------------------------------------------------------------------

  #setTimer(callback: () => void, ms: number): NodeJS.Timeout {
    const timer = setTimeout(() => {
      this.#timers.delete(timer);
      callback();
    }, ms);
    if (!this.#refed) timer.unref();
    this.#timers.add(timer);
    return timer;
  }

  #clearTimer(timer: NodeJS.Timeout): void {
    clearTimeout(timer);
    this.#timers.delete(timer);
  }

  #applyRefs(): void {
    const on = this.#refed;
    for (const run of this.#runs) {
      setRef(run.child, on);
      setRef(run.child.stdin, on);
      setRef(run.child.stdout, on);
      setRef(run.child.stderr, on);
    }
    for (const timer of this.#timers) setRef(timer, on);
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
    if (this.#state === "ended") return quiet(Promise.reject(endedError(name, "has ended")));
    if (this.#closing) return quiet(Promise.reject(endedError(name, "is being closed")));
    accepted?.();
    return quiet(
      new Promise<void>((resolve, reject) => {
        this.#queue.push({ text: line + "\n", name, resolve, reject });
        this.#pump();
      }),
    );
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

  #closeOnce(timeoutMs: number): Promise<number | null> {
    if (this.#closePromise) return this.#closePromise;
    if (this.#state === "ended") return Promise.resolve(this.#lastExit.code);
    this.#closing = true;
    this.#closePromise = quiet(
      new Promise<number | null>((resolve, reject) => {
        const timer = this.#setTimer(() => {
          const run = this.#run;
          if (!run || run.exited) return;
          this.#killedByClose = true;
          run.child.kill("SIGKILL");
        }, timeoutMs);
        this.#exitWaiters.add((code, signal) => {
          this.#clearTimer(timer);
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
      }),
    );
    if (this.#restartTimer !== undefined) {
      // Between a crash and the next attempt: nothing runs that could be closed.
      this.#clearTimer(this.#restartTimer);
      this.#restartTimer = undefined;
      this.#end(this.#lastExit.code, this.#lastExit.signal);
    } else {
      // Ends the input once the commands issued so far are written (or, while a restarted
      // process is being started, as soon as it has started).
      this.#pump();
    }
    return this.#closePromise;
  }

  #onRunEnded(run: Run, code: number | null, signal: NodeJS.Signals | null): void {
    if (run !== this.#run) return;
    this.#run = undefined;
    this.#waitingDrain = false;
    this.#lastExit = { code, signal };
    // The next process reports its own.
    this.#lastStatus = undefined;
    const restart = this.#settings.restart;
    if (this.#closing || !restart) {
      this.#end(code, signal);
      return;
    }
    if (Date.now() - run.readyAt >= STABLE_RUN_MS) this.#attempts = 0;
    const crash = { exitCode: code, signal, stderr: run.stderrTail.slice() };
    if (this.#attempts >= restart.retries) {
      this.#emitSafely("crash", { ...crash, restart: null });
      this.#end(code, signal);
      return;
    }
    this.#state = "restarting";
    const next = this.#scheduleRestart(restart);
    this.#emitSafely("crash", { ...crash, restart: next });
  }

  #scheduleRestart(restart: { retries: number; backoffMs: number }): { attempt: number; delayMs: number } {
    this.#attempts += 1;
    const attempt = this.#attempts;
    const delayMs = Math.min(restart.backoffMs * 2 ** (attempt - 1), MAX_BACKOFF_MS);
    this.#restartTimer = this.#setTimer(() => {
      this.#restartTimer = undefined;
      this.#launch().then(
        (run) => {
          if (this.#state === "ended") {
            run.child.stdin!.end();
            return;
          }
          this.#run = run;
          this.#state = "running";
          this.#updateFlow();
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
            resolve: noop,
            reject: noop,
          }));
          this.#queue.unshift(...settings);
          this.#pump();
          const { code, signal } = this.#lastExit;
          this.#emitSafely("restart", { attempt, pid: run.pid, exitCode: code, signal });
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
    }, delayMs);
    return { attempt, delayMs };
  }

  #end(code: number | null, signal: NodeJS.Signals | null): void {
    if (this.#state === "ended") return;
    this.#state = "ended";
    this.#lastExit = { code, signal };
    if (this.#restartTimer !== undefined) {
      this.#clearTimer(this.#restartTimer);
      this.#restartTimer = undefined;
    }
    this.#lagging.clear();
    const queue = this.#queue;
    this.#queue = [];
    for (const item of queue) item.reject(endedError(item.name, "ended before it was sent"));
    for (const waiter of [...this.#exitWaiters]) waiter(code, signal);
    this.#exitWaiters.clear();
    this.#emitSafely("exit", code, signal);
  }
}
