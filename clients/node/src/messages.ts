// The helper's messages, as docs/protocol.md lists them: one compact JSON object per line, six
// types. A line is turned into a typed message only when every documented field is there with
// the documented kind of value; anything else is not a message.
import { MAX_COMMAND_BYTES } from "./commands.js";

/** `{"type":"ready"}`: once, at start, before any other message. */
export interface ReadyMessage {
  type: "ready";
}

/** The global input hook's state; the latest one holds. */
export interface StatusMessage {
  type: "status";
  /** Whether the global input hook is installed. */
  hook: boolean;
  /** Whether the helper has the Accessibility permission. */
  trusted: boolean;
}

/** Where an `error` message comes from. */
export type ErrorWhere = "hook" | "trigger" | "probe" | "demo" | "clip";

/** The helper's `error` message: where, and a fixed text. */
export interface ErrorMessage {
  type: "error";
  where: ErrorWhere;
  /** One of the fixed texts, for example `"usage: probe X Y"`. */
  message: string;
}

/** A pointer press or scroll while armed, in global display coordinates (points). */
export interface MouseMessage {
  type: "mouse";
  x: number;
  y: number;
}

/** Why a gesture or `probe` found nothing to report. */
export type MissReason = "nothing" | "folder" | "unknown" | "virtual";

/** A gesture or `probe` found nothing to report. */
export interface MissMessage {
  type: "miss";
  reason: MissReason;
}

/** `[x, y]` in global display coordinates (points). */
export type Point = [x: number, y: number];
/** `[x, y, width, height]` of a rectangle's top-left corner and size, in points. */
export type Rect = [x: number, y: number, width: number, height: number];

/** A report: the file, its frame, the point and the backdrop image. */
export interface TriggerMessage {
  type: "trigger";
  /** The item's path; for `demo`, the path exactly as sent. */
  path: string;
  /** The point the report is made for. */
  center: Point;
  /** The item's frame on screen. */
  item: Rect;
  /** Absolute path of a PNG file with the backdrop around the point (reused: copy it to keep it). */
  shot: string;
  /** The screen area the backdrop shows, `[x, y, 600, 600]`. */
  shotRect: Rect;
}

/** Every message the helper sends, told apart by `type`. */
export type Message =
  | ReadyMessage
  | StatusMessage
  | ErrorMessage
  | MouseMessage
  | MissMessage
  | TriggerMessage;

// The longest line the helper can write. `error` lines are short fixed texts, `ready`, `status`,
// `mouse` and `miss` shorter still, so it is a `trigger`, whose two strings are bounded by what
// reaches the helper from outside:
// - `path`: for `demo`, PATH exactly as sent, at most a whole command line (1 MiB before its line
//   feed, the longest the helper reads); for a gesture or `probe`, a file system path, far shorter;
// - `shot`: the helper's own folder and file names ("vennick-slot-1023/vennick-shot-3.png") in
//   the temporary directory, which comes from the helper's environment: on macOS the arguments
//   and environment of a process together hold at most 1 MiB (ARG_MAX), on Linux one
//   environment string at most 128 KiB.
// The helper writes each byte of a string as at most 6: a control character (one byte) as
// `\u0001`; a character of 2 to 4 bytes as itself or as one such escape; an invalid byte, read
// as U+FFFD, as 3 bytes. Ten coordinates of at most 20 characters ("-9223372036854775808") and the
// keys and punctuation make up the rest.
const TRIGGER_FRAME = '{"type":"trigger","path":"","center":[,],"item":[,,,],"shot":"","shotRect":[,,,]}';
const MAX_STRING_SOURCE_BYTES = MAX_COMMAND_BYTES + 64;
const MAX_ESCAPED_BYTES_PER_BYTE = 6;

/**
 * The longest line of output the helper can write, in bytes before its line feed (about 12 MiB).
 * A longer line is no message: the client keeps only its first bytes for the `invalid` event.
 */
export const MAX_MESSAGE_BYTES =
  TRIGGER_FRAME.length + 2 * MAX_ESCAPED_BYTES_PER_BYTE * MAX_STRING_SOURCE_BYTES + 10 * 20;

const ERROR_WHERE: ReadonlySet<string> = new Set(["hook", "trigger", "probe", "demo", "clip"]);
const MISS_REASONS: ReadonlySet<string> = new Set(["nothing", "folder", "unknown", "virtual"]);

type Fields = Record<string, unknown>;

function isInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value);
}

function integers(value: unknown, count: number): number[] | undefined {
  if (!Array.isArray(value) || value.length !== count || !value.every(isInteger)) return undefined;
  return value.slice() as number[];
}

/**
 * The message that one line of the helper's output (without its line feed) holds, or
 * `undefined` when the line is not one of the six messages with all of its fields. Keys the
 * protocol does not list are left out of the result.
 */
export function parseMessage(line: string): Message | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch {
    return undefined;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return undefined;
  const fields = parsed as Fields;
  switch (fields.type) {
    case "ready":
      return { type: "ready" };
    case "status":
      if (typeof fields.hook !== "boolean" || typeof fields.trusted !== "boolean") return undefined;
      return { type: "status", hook: fields.hook, trusted: fields.trusted };
    case "error":
      if (typeof fields.where !== "string" || !ERROR_WHERE.has(fields.where)) return undefined;
      if (typeof fields.message !== "string") return undefined;
      return { type: "error", where: fields.where as ErrorWhere, message: fields.message };
    case "mouse":
      if (!isInteger(fields.x) || !isInteger(fields.y)) return undefined;
      return { type: "mouse", x: fields.x, y: fields.y };
    case "miss":
      if (typeof fields.reason !== "string" || !MISS_REASONS.has(fields.reason)) return undefined;
      return { type: "miss", reason: fields.reason as MissReason };
    case "trigger": {
      const center = integers(fields.center, 2);
      const item = integers(fields.item, 4);
      const shotRect = integers(fields.shotRect, 4);
      if (typeof fields.path !== "string" || typeof fields.shot !== "string") return undefined;
      if (!center || !item || !shotRect) return undefined;
      return {
        type: "trigger",
        path: fields.path,
        center: center as Point,
        item: item as Rect,
        shot: fields.shot,
        shotRect: shotRect as Rect,
      };
    }
    default:
      return undefined;
  }
}
