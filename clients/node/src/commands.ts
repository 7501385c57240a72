// The command lines the helper reads, built from checked arguments. Every check runs before
// anything is sent: a refused argument throws a TypeError (wrong kind) or a RangeError (wrong
// value) that names the argument and carries a stable code.
import { invalidType, invalidValue, outOfRange } from "./errors.js";

/** The longest command line the helper reads, in bytes before the line feed; longer are dropped. */
export const MAX_COMMAND_BYTES = 1_048_576;

/** The trigger gesture: the exact modifier set, the mouse button, and a key code or -1. */
export interface TriggerSettings {
  /** Modifier bits: 1 Control, 2 Option, 4 Shift, 8 Command (0 to 15). */
  modifiers: number;
  /** 1 the secondary button, 2 to 4 further buttons. Default 1. */
  button?: number;
  /** A virtual key code (0 to 65535) for a key trigger, or -1 for a mouse trigger. Default -1. */
  key?: number;
}

const HEX = "0123456789abcdef";

function isLeadSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isTrailSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

function unicodeEscape(unit: number): string {
  return "\\u" + HEX[(unit >> 12) & 15] + HEX[(unit >> 8) & 15] + HEX[(unit >> 4) & 15] + HEX[unit & 15];
}

/**
 * The path as one JSON string literal, in the form the helper itself writes strings: `"`, `\`
 * and `/` escaped, the short escapes for backspace, form feed, line feed, carriage return and
 * tab, `\u` with four lower-case hex digits for every other control (C0, DELETE, C1) and for the
 * line and paragraph separators U+2028 and U+2029, and every other character as it is (sent as
 * UTF-8; characters beyond U+FFFF as themselves, not as escaped surrogates). So the `path` of a
 * `trigger` message comes back exactly as the helper sent it, and the command stays one line
 * whatever the path holds.
 *
 * Refuses (before anything is sent) a path that is not a string, is empty, holds a NUL, or holds
 * a lone surrogate (a string with no UTF-8 form, which the helper could not receive intact).
 */
export function encodePath(path: unknown, name = "path"): string {
  if (typeof path !== "string") {
    throw invalidType(`${name} must be a string, not ${describe(path)}`);
  }
  if (path.length === 0) throw invalidValue(`${name} must not be empty`);
  let out = '"';
  for (let i = 0; i < path.length; i++) {
    const unit = path.charCodeAt(i);
    if (unit === 0) throw invalidValue(`${name} must not hold a NUL character (at index ${i})`);
    if (isLeadSurrogate(unit)) {
      const next = i + 1 < path.length ? path.charCodeAt(i + 1) : -1;
      if (!isTrailSurrogate(next)) {
        throw invalidValue(`${name} holds a lone surrogate at index ${i}: it has no UTF-8 form`);
      }
      out += path[i]! + path[i + 1]!;
      i++;
      continue;
    }
    if (isTrailSurrogate(unit)) {
      throw invalidValue(`${name} holds a lone surrogate at index ${i}: it has no UTF-8 form`);
    }
    switch (unit) {
      case 0x22:
        out += '\\"';
        break;
      case 0x5c:
        out += "\\\\";
        break;
      case 0x2f:
        out += "\\/";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x0c:
        out += "\\f";
        break;
      case 0x0a:
        out += "\\n";
        break;
      case 0x0d:
        out += "\\r";
        break;
      case 0x09:
        out += "\\t";
        break;
      default:
        if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f) || unit === 0x2028 || unit === 0x2029) {
          out += unicodeEscape(unit);
        } else {
          out += path[i];
        }
    }
  }
  return out + '"';
}

/**
 * A coordinate in global display coordinates (points) as the helper reads it: a finite number
 * whose rounded value fits a signed 64-bit integer.
 */
export function encodeCoordinate(value: unknown, name: string): string {
  if (typeof value !== "number") {
    throw invalidType(`${name} must be a number, not ${describe(value)}`);
  }
  if (!Number.isFinite(value)) throw outOfRange(`${name} must be a finite number, not ${value}`);
  // The helper refuses a point whose rounded value does not fit a signed 64-bit integer.
  if (Math.abs(Math.round(value)) >= 2 ** 63) {
    throw outOfRange(`${name} is out of range: ${value}`);
  }
  // The shortest text that reads back as this number ("1e+21", "-3.5", "0" for -0): C notation.
  return Object.is(value, -0) ? "0" : String(value);
}

function checkInteger(value: unknown, name: string, low: number, high: number): number {
  if (typeof value !== "number") {
    throw invalidType(`${name} must be an integer, not ${describe(value)}`);
  }
  if (!Number.isInteger(value) || value < low || value > high) {
    throw outOfRange(`${name} must be an integer from ${low} to ${high}, not ${value}`);
  }
  return value;
}

/** The checked trigger settings, with the defaults filled in. */
export function checkTrigger(settings: unknown): Required<TriggerSettings> {
  if (typeof settings !== "object" || settings === null || Array.isArray(settings)) {
    throw invalidType(`settings must be an object, not ${describe(settings)}`);
  }
  const fields = settings as Record<string, unknown>;
  const modifiers = checkInteger(fields.modifiers, "modifiers", 0, 15);
  const button = fields.button === undefined ? 1 : checkInteger(fields.button, "button", 1, 4);
  let key = -1;
  if (fields.key !== undefined) {
    key = checkInteger(fields.key, "key", -1, 65535);
  }
  return { modifiers, button, key };
}

/** The "trigger MODS BUTTON KEY" command line for checked settings. */
export function triggerCommand(settings: Required<TriggerSettings>): string {
  return `trigger ${settings.modifiers} ${settings.button} ${settings.key}`;
}

/** Refuses a command line the helper would discard for its length. */
export function checkLength(line: string, name: string): void {
  const bytes = Buffer.byteLength(line, "utf8");
  if (bytes > MAX_COMMAND_BYTES) {
    throw invalidValue(
      `${name} is too long: the command would be ${bytes} bytes, more than the helper's ${MAX_COMMAND_BYTES}`,
    );
  }
}

/** A short description of a refused value for an error message. */
export function describe(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "an array";
  if (typeof value === "string") return "a string";
  return typeof value === "object" ? "an object" : `${typeof value} ${String(value)}`;
}
