// A client for vennick-helper in Node.js and Electron hosts.
export { Helper } from "./helper.js";
export type {
  CloseOptions,
  CrashInfo,
  HelperEvents,
  HelperOptions,
  LineInfo,
  MessageEventName,
  MessagesOptions,
  NextOptions,
  RestartInfo,
  RestartOptions,
} from "./helper.js";
export { AbortError, HelperError } from "./errors.js";
export type { ArgumentError, ArgumentErrorCode, HelperErrorCode } from "./errors.js";
export { helperPath } from "./helper-path.js";
export type { HelperPathOptions } from "./helper-path.js";
export { encodePath, MAX_COMMAND_BYTES } from "./commands.js";
export type { TriggerSettings } from "./commands.js";
export { MAX_MESSAGE_BYTES, parseMessage } from "./messages.js";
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
