// A client for vennick-helper in Node.js and Electron hosts.
export { Helper } from "./helper.js";
export type { HelperEvents, HelperOptions, RestartInfo, RestartOptions } from "./helper.js";
export { HelperError } from "./errors.js";
export type { HelperErrorCode } from "./errors.js";
export { encodePath, MAX_COMMAND_BYTES } from "./commands.js";
export type { TriggerSettings } from "./commands.js";
export { parseMessage } from "./messages.js";
export type {
  ErrorMessage,
  ErrorWhere,
  Message,
  MissMessage,
  MissReason,
  MouseMessage,
  Point,
  ReadyMessage,
  Rect,
  StatusMessage,
  TriggerMessage,
} from "./messages.js";
