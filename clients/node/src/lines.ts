// Splitting a byte stream into lines at line feeds (byte 0x0A) only. The helper escapes every
// other line break inside its JSON (U+2028, U+2029, NEL, carriage returns), so a line feed is the
// only end of a message. Bytes are gathered until the line feed comes and only then decoded, so a
// character whose UTF-8 bytes arrive in two chunks is decoded whole. A line longer than the bound
// keeps only its first bytes; the rest is counted and dropped as it arrives, so memory stays
// bounded however long a line grows.

const LINE_FEED = 0x0a;

/** One line of the stream. */
export interface Line {
  /** The line decoded as UTF-8, without its line feed; only its first bytes when `truncated`. */
  text: string;
  /** The line's whole length in bytes, without its line feed. */
  bytes: number;
  /** Whether the line was longer than the bound, so that `text` holds only its first bytes. */
  truncated: boolean;
}

export class LineSplitter {
  readonly #maxBytes: number;
  readonly #headBytes: number;
  #pending: Buffer[] = [];
  #pendingLength = 0;
  // Bytes of the current line when it has outgrown the bound (its head is in #pending).
  #overlong = 0;
  readonly #decoder = new TextDecoder("utf-8", { fatal: false, ignoreBOM: true });

  /**
   * `maxBytes`: the longest line handed over whole; `headBytes`: how much of a longer one is
   * kept (cut back to the start of a UTF-8 character).
   */
  constructor(maxBytes: number, headBytes: number) {
    this.#maxBytes = maxBytes;
    this.#headBytes = Math.min(headBytes, maxBytes);
  }

  /** The complete lines that this chunk finishes. */
  push(chunk: Buffer): Line[] {
    const lines: Line[] = [];
    let start = 0;
    for (;;) {
      const end = chunk.indexOf(LINE_FEED, start);
      if (end < 0) break;
      this.#take(chunk.subarray(start, end));
      lines.push(this.#finish());
      start = end + 1;
    }
    if (start < chunk.length) this.#take(chunk.subarray(start));
    return lines;
  }

  /** The bytes after the last line feed as a line, once the stream has ended; undefined when none. */
  end(): Line | undefined {
    if (this.#pendingLength === 0 && this.#overlong === 0) return undefined;
    return this.#finish();
  }

  // Adds bytes to the current line, keeping only its head once it is longer than the bound.
  #take(bytes: Buffer): void {
    if (bytes.length === 0) return;
    if (this.#overlong > 0) {
      this.#overlong += bytes.length;
      return;
    }
    if (this.#pendingLength + bytes.length <= this.#maxBytes) {
      // Copied: the stream may reuse the chunk's memory.
      this.#pending.push(Buffer.from(bytes));
      this.#pendingLength += bytes.length;
      return;
    }
    const all = this.#pendingLength + bytes.length;
    // The head, and the byte after it to tell whether the head ends inside a character.
    const parts: Buffer[] = [];
    let gathered = 0;
    for (const part of [...this.#pending, bytes]) {
      if (gathered > this.#headBytes) break;
      const piece = part.subarray(0, this.#headBytes + 1 - gathered);
      parts.push(piece);
      gathered += piece.length;
    }
    const head = Buffer.concat(parts, gathered);
    this.#pending = [Buffer.from(head.subarray(0, characterStart(head, this.#headBytes)))];
    this.#pendingLength = this.#pending[0]!.length;
    this.#overlong = all;
  }

  #finish(): Line {
    const bytes = Buffer.concat(this.#pending, this.#pendingLength);
    const line: Line = {
      text: this.#decoder.decode(bytes),
      bytes: this.#overlong > 0 ? this.#overlong : bytes.length,
      truncated: this.#overlong > 0,
    };
    this.#pending = [];
    this.#pendingLength = 0;
    this.#overlong = 0;
    return line;
  }
}

// The largest length up to `limit` that does not cut a UTF-8 character of `bytes` in two.
function characterStart(bytes: Buffer, limit: number): number {
  if (bytes.length <= limit) return bytes.length;
  let end = limit;
  // Continuation bytes (10xxxxxx) belong to the character that starts before them.
  while (end > 0 && limit - end < 3 && (bytes[end]! & 0xc0) === 0x80) end--;
  return end;
}
