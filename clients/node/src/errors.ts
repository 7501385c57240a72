// The errors the client reports for the helper process itself (argument refusals are plain
// TypeError and RangeError).

/** What went wrong, for code that tells failures apart. */
export type HelperErrorCode =
  /** The executable does not exist. */
  | "ERR_HELPER_NOT_FOUND"
  /** The executable exists but cannot be run (no execute permission, a folder). */
  | "ERR_HELPER_NOT_EXECUTABLE"
  /** Starting the process failed for another reason (the working folder is missing, ...). */
  | "ERR_HELPER_SPAWN"
  /** The helper ended before it said `ready`. */
  | "ERR_HELPER_EXITED"
  /** `ready` did not come within `readyTimeoutMs`; the process was killed. */
  | "ERR_HELPER_READY_TIMEOUT"
  /** A command was issued after the helper had ended (closed, or exited and not restarted). */
  | "ERR_HELPER_ENDED"
  /** The helper did not exit within the close timeout after its input ended; it was killed. */
  | "ERR_HELPER_KILLED";

export class HelperError extends Error {
  readonly code: HelperErrorCode;
  /** The exit code, when the process exited. */
  readonly exitCode: number | null;
  /** The signal that ended the process, when one did. */
  readonly signal: NodeJS.Signals | null;
  /** The helper's last diagnostic lines (standard error), when it ended before `ready`. */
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
  }
}
