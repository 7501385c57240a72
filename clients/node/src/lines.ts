// Splitting a byte stream into lines at line feeds (byte 0x0A) only. The helper escapes every
// other line break inside its JSON (U+2028, U+2029, NEL, carriage returns), so a line feed is the
// only end of a message. Bytes are gathered until the line feed comes and only then decoded, so a
// character whose UTF-8 bytes arrive in two chunks is decoded whole.

const LINE_FEED = 0x0a;

export class LineSplitter {
  #pending: Buffer[] = [];
  #pendingLength = 0;
  readonly #decoder = new TextDecoder("utf-8", { fatal: false, ignoreBOM: true });

  /** The complete lines (without their line feeds) that this chunk finishes. */
  push(chunk: Buffer): string[] {
    const lines: string[] = [];
    let start = 0;
    for (;;) {
      const end = chunk.indexOf(LINE_FEED, start);
      if (end < 0) break;
      let bytes = chunk.subarray(start, end);
      if (this.#pendingLength > 0) {
        this.#pending.push(bytes);
        bytes = Buffer.concat(this.#pending, this.#pendingLength + bytes.length);
        this.#pending = [];
        this.#pendingLength = 0;
      }
      lines.push(this.#decoder.decode(bytes));
      start = end + 1;
    }
    if (start < chunk.length) {
      // Copied: the stream may reuse the chunk's memory.
      const rest = Buffer.from(chunk.subarray(start));
      this.#pending.push(rest);
      this.#pendingLength += rest.length;
    }
    return lines;
  }

  /** Bytes after the last line feed, decoded, when the stream has ended; undefined when none. */
  end(): string | undefined {
    if (this.#pendingLength === 0) return undefined;
    const rest = Buffer.concat(this.#pending, this.#pendingLength);
    this.#pending = [];
    this.#pendingLength = 0;
    return this.#decoder.decode(rest);
  }
}
