// The errors the client reports: `HelperError` for the helper process itself, coded TypeErrors
// and RangeErrors for refused arguments, and the AbortError of an aborted wait.

/** What went wrong with the helper process, for code that tells failures apart. */
export type HelperErrorCode =
  /** The executable does not exist. */
  | "ERR_HELPER_NOT_FOUND"
  /** The executable exists, but the interpreter its `#!` line names (or the loader it needs) does not. */
  | "ERR_HELPER_INTERPRETER_NOT_FOUND"
  /** The executable lies inside an asar archive, where no process can be started from. */
  | "ERR_HELPER_IN_ASAR"
  /** The executable exists but cannot be run (no execute permission, a folder). */
  | "ERR_HELPER_NOT_EXECUTABLE"
  /** Starting the process failed for another reason (the working folder is missing, ...). */
  | "ERR_HELPER_SPAWN"
  /** The helper ended before it said `ready` and sent its first `status`. */
  | "ERR_HELPER_EXITED"
  /** `ready` and the first `status` did not come within `readyTimeoutMs`; the process was killed. */
  | "ERR_HELPER_READY_TIMEOUT"
  /** A command was issued after the helper had ended (closed, or exited and not restarted). */
  | "ERR_HELPER_ENDED"
  /** The helper did not exit within the close timeout after its input ended; it was killed. */
  | "ERR_HELPER_KILLED"
  /** `next()` saw no message of the kind asked for within its `timeoutMs`. */
  | "ERR_HELPER_TIMEOUT";

// One brand for every copy of this class: the package's ES module and CommonJS builds each define
// it, and an error made by one copy is still an instance for the other.
const BRAND = Symbol.for("vennick-helper-client.HelperError");

export class HelperError extends Error {
  readonly code: HelperErrorCode;
  /** The exit code, when the process exited. */
  readonly exitCode: number | null;
  /** The signal that ended the process, when one did. */
  readonly signal: NodeJS.Signals | null;
  /** The helper's last diagnostic lines (standard error), when it ended before it was ready. */
  readonly stderr: readonly string[];

  constructor(
    code: HelperErrorCode,
    message: string,
    details: {
      exitCode?: number | null;
      signal?: NodeJS.Signals | null;
      stderr?: readonly string[];
      cause?: unknown;
    } = {},
  ) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = "HelperError";
    this.code = code;
    this.exitCode = details.exitCode ?? null;
    this.signal = details.signal ?? null;
    this.stderr = details.stderr ?? [];
    Object.defineProperty(this, BRAND, { value: true });
  }

  static override [Symbol.hasInstance](value: unknown): boolean {
    return typeof value === "object" && value !== null && (value as Record<symbol, unknown>)[BRAND] === true;
  }
}

/** The stable codes of refused arguments, as Node.js's own functions use them. */
export type ArgumentErrorCode =
  /** A TypeError: the argument is of the wrong kind (a number where a string belongs, ...). */
  | "ERR_INVALID_ARG_TYPE"
  /** A RangeError: a string or object that is not acceptable (an empty path, one holding NUL, ...). */
  | "ERR_INVALID_ARG_VALUE"
  /** A RangeError: a number outside its range, not whole, or not finite. */
  | "ERR_OUT_OF_RANGE";

/** A refused argument: a TypeError or a RangeError with a stable `code`. */
export type ArgumentError = (TypeError | RangeError) & { code: ArgumentErrorCode };

function coded<E extends Error>(error: E, code: ArgumentErrorCode): E & { code: ArgumentErrorCode } {
  return Object.assign(error, { code });
}

/** A TypeError with the code ERR_INVALID_ARG_TYPE. */
export function invalidType(message: string): TypeError & { code: ArgumentErrorCode } {
  return coded(new TypeError(message), "ERR_INVALID_ARG_TYPE");
}

/** A RangeError with the code ERR_INVALID_ARG_VALUE. */
export function invalidValue(message: string): RangeError & { code: ArgumentErrorCode } {
  return coded(new RangeError(message), "ERR_INVALID_ARG_VALUE");
}

/** A RangeError with the code ERR_OUT_OF_RANGE. */
export function outOfRange(message: string): RangeError & { code: ArgumentErrorCode } {
  return coded(new RangeError(message), "ERR_OUT_OF_RANGE");
}

/**
 * The error of a wait given up because its `AbortSignal` was aborted, as Node.js's own functions
 * make it: name "AbortError", code "ABORT_ERR", and the signal's reason as its `cause`.
 */
export class AbortError extends Error {
  readonly code = "ABORT_ERR";

  constructor(message = "The operation was aborted", options?: { cause?: unknown }) {
    super(message, options);
    this.name = "AbortError";
  }
}

/** Refuses what is not an AbortSignal (undefined is none). */
export function checkSignal(signal: unknown, name = "signal"): AbortSignal | undefined {
  if (signal === undefined) return undefined;
  if (typeof signal !== "object" || signal === null || typeof (signal as AbortSignal).aborted !== "boolean") {
    throw invalidType(`${name} must be an AbortSignal`);
  }
  return signal as AbortSignal;
}

/** The AbortError for an aborted signal, its reason as the cause. */
export function abortError(signal: AbortSignal, what: string): AbortError {
  return new AbortError(`${what} was aborted`, { cause: signal.reason });
}
