// The command reader: host commands on standard input, one per line, and the point parser.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"

namespace vennick {

// Reads and carries out command lines until standard input ends, then ends the process with
// status 0. Runs on the reader thread; never returns.
[[noreturn]] void commands();

// Carries out one line (without its line feed), as `commands` does for each line it reads.
void handleLine(std::string_view bytes);

// The pieces of a line: the trimmed line's command word and its argument text.
struct CommandLine {
  std::string word;
  std::string argument;
};
// Decodes UTF-8 (invalid bytes become U+FFFD), trims Unicode white space and line breaks, and
// splits off the command word at the first space.
CommandLine splitCommandLine(std::string_view bytes);

// The longest command line taken, in bytes without its line feed. No command needs more than a
// path; a longer line is discarded up to its line feed without being held in memory.
inline constexpr size_t kMaxLineBytes = size_t{1} << 20;

// Cuts a byte stream into lines at line feeds, the line feed removed. Bytes after the last line
// feed wait for more input; `finish` hands them over as a last line at the end of input. A line
// longer than `maxLine` bytes is not handed over: its bytes are dropped as they come, and
// `tooLong` is called once for it, as soon as it is known to be too long.
class LineSplitter {
 public:
  using LineHandler = std::function<void(std::string_view)>;
  using TooLongHandler = std::function<void()>;
  explicit LineSplitter(size_t maxLine = kMaxLineBytes) : maxLine_(maxLine) {}
  void feed(std::string_view bytes, const LineHandler& line, const TooLongHandler& tooLong = {});
  void finish(const LineHandler& line);

 private:
  size_t maxLine_;
  std::string pending_;
  bool discarding_ = false;  // within a line already found too long
};

// Byte offsets of the spaces in UTF-8 text that are characters of their own. A space that a
// following combining mark or joiner (or, where the platform's rules join them, a preceding
// prepended mark) makes part of a larger character is no separator. In text that is not valid
// UTF-8 every space separates.
std::vector<size_t> separatingSpaces(std::string_view text);
// The same spaces handed to `visit` one by one, in order, until it returns false; holds none of
// them, so its memory does not grow with the text.
void forEachSeparatingSpace(std::string_view text, const std::function<bool(size_t)>& visit);

// The three integers of a "trigger" command's argument text.
struct TriggerSetting {
  int64_t mods = 0;
  int64_t button = 0;
  int64_t key = 0;
};
// Splits the text at spaces and reads the pieces that are signed 64-bit decimal integers; the
// setting when exactly three were read.
std::optional<TriggerSetting> triggerSetting(std::string_view text);

// Reads a point from the first two space-separated pieces of the text. Numbers that are not
// finite, or whose rounding does not fit a signed 64-bit integer, give nothing.
std::optional<platform::Point> point(std::string_view text);

}  // namespace vennick
