// The command reader: lines from standard input, decoded and trimmed by the platform's Unicode
// operations, the command word split off at the first space between user-perceived characters, and
// each of the ten commands handed to the thread where it runs; plus the "trigger" and point
// parsers.
#include "channel/commands.h"

#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>  // strtod_l
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "actions/clipboard.h"
#include "actions/probe_demo.h"
#include "app/state.h"
#include "channel/channel.h"
#include "channel/work_gate.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "platform/window_server.h"

namespace vennick {
namespace {

// The well-formed text without Unicode white space and line breaks at either end.
std::string_view trimmed(std::string_view text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end) {
    const platform::utf8::Sequence first = platform::utf8::next(text, start);
    if (!platform::isWhiteSpace(first.scalar)) break;
    start += first.length;
  }
  while (end > start) {
    const size_t last = platform::utf8::previous(text, end);
    if (!platform::isWhiteSpace(platform::utf8::next(text, last).scalar)) break;
    end = last;
  }
  return text.substr(start, end - start);
}

// Calls `visit` with each piece between space characters, empty pieces left out, until it
// returns false. Nothing is gathered: a line of a million spaces costs no memory here.
void forEachPiece(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  size_t start = 0;
  bool going = true;
  forEachSeparatingSpace(text, [&](size_t space) {
    if (space > start) going = visit(text.substr(start, space - start));
    start = space + 1;
    return going;
  });
  if (going && start < text.size()) visit(text.substr(start));
}

// The first `count` pieces of the text (fewer when it has fewer).
std::vector<std::string_view> firstPieces(std::string_view text, size_t count) {
  std::vector<std::string_view> pieces;
  forEachPiece(text, [&](std::string_view piece) {
    pieces.push_back(piece);
    return pieces.size() < count;
  });
  return pieces;
}

// An optional sign, one or more digits 0 to 9, nothing else, within the signed 64-bit range.
std::optional<int64_t> strictInteger(std::string_view piece) {
  std::string_view digits = piece;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  std::string_view number = piece.front() == '+' ? digits : piece;
  int64_t value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec != std::errc() || result.ptr != number.data() + number.size()) return std::nullopt;
  return value;
}

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// The platform's text-to-double conversion in the C locale; the piece must be consumed whole and
// may not start with white space (which the conversion itself would skip).
std::optional<double> number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  switch (piece.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return std::nullopt;
  }
  const std::string text(piece);  // NUL-terminated; an embedded NUL stops the conversion early
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale());
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

bool fitsTheWire(double value) {
  return roundForWire(value).has_value();
}

void changeTrigger(const TriggerSetting& setting) {
  onMain([setting] { vennick::setTrigger(setting.mods, setting.button, setting.key); });
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, const LineHandler& line,
                        const TooLongHandler& tooLong) {
  const auto discard = [&] {
    pending_.clear();
    if (tooLong) tooLong();
  };
  for (;;) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) break;
    if (discarding_) {
      discarding_ = false;  // its line feed: the next line starts afresh
    } else if (pending_.size() + end > maxLine_) {
      discard();
    } else if (pending_.empty()) {
      line(bytes.substr(0, end));
    } else {
      pending_.append(bytes.substr(0, end));
      std::string whole = std::move(pending_);
      pending_.clear();
      line(whole);
    }
    bytes.remove_prefix(end + 1);
  }
  if (discarding_) return;
  if (pending_.size() + bytes.size() > maxLine_) {
    discard();
    discarding_ = true;
    return;
  }
  pending_.append(bytes);
}

void LineSplitter::finish(const LineHandler& line) {
  discarding_ = false;
  if (pending_.empty()) return;
  std::string last = std::move(pending_);
  pending_.clear();
  line(last);
}

void forEachSeparatingSpace(std::string_view text, const std::function<bool(size_t)>& visit) {
  const auto everySpace = [&] {
    for (size_t i = text.find(' '); i != std::string_view::npos; i = text.find(' ', i + 1)) {
      if (!visit(i)) return;
    }
  };
  // Among ASCII characters only a carriage return and a line feed join: every space stands alone.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return everySpace();
  // A space that is a character of its own, one byte long, separates.
  const bool split = platform::forEachComposedCharacter(text, [&](size_t start, size_t end) {
    return end - start != 1 || text[start] != ' ' || visit(start);
  });
  // Text the platform cannot split (not valid UTF-8): every space separates.
  if (!split) everySpace();
}

std::vector<size_t> separatingSpaces(std::string_view text) {
  std::vector<size_t> spaces;
  forEachSeparatingSpace(text, [&](size_t i) {
    spaces.push_back(i);
    return true;
  });
  return spaces;
}

CommandLine splitCommandLine(std::string_view bytes) {
  const std::string decoded = platform::decodeUTF8(bytes);
  const std::string_view line = trimmed(decoded);
  CommandLine result;
  if (line.empty()) return result;
  // The word ends at the first character that is exactly one space. A space followed by
  // combining marks is one character together with them, and is no separator.
  std::optional<size_t> separator;
  forEachSeparatingSpace(line, [&](size_t space) {
    separator = space;
    return false;
  });
  if (!separator) {
    result.word = std::string(line);
    return result;
  }
  result.word = std::string(line.substr(0, *separator));
  result.argument = std::string(line.substr(*separator + 1));
  return result;
}

std::optional<TriggerSetting> triggerSetting(std::string_view text) {
  std::vector<int64_t> values;
  // A fourth integer already decides: no need to read on.
  forEachPiece(text, [&](std::string_view piece) {
    if (std::optional<int64_t> value = strictInteger(piece)) values.push_back(*value);
    return values.size() <= 3;
  });
  if (values.size() != 3) return std::nullopt;
  return TriggerSetting{values[0], values[1], values[2]};
}

std::optional<platform::Point> point(std::string_view text) {
  const std::vector<std::string_view> pieces = firstPieces(text, 2);
  if (pieces.size() < 2) return std::nullopt;
  const std::optional<double> x = number(pieces[0]);
  const std::optional<double> y = number(pieces[1]);
  if (!x || !y) return std::nullopt;
  // A point must reach the wire as integers: infinities, not-a-number and values beyond the
  // signed 64-bit range are no point.
  if (!fitsTheWire(*x) || !fitsTheWire(*y)) return std::nullopt;
  return platform::Point{*x, *y};
}

void handleLine(std::string_view bytes) {
  const CommandLine line = splitCommandLine(bytes);
  const std::string& word = line.word;
  if (word == "arm") {
    onMain([] { armed = true; });
  } else if (word == "disarm") {
    onMain([] { armed = false; });
  } else if (word == "enable") {
    onMain([] { enabled = true; });
  } else if (word == "disable") {
    onMain([] { enabled = false; });
  } else if (word == "clip") {
    clipCommand(line.argument);
  } else if (word == "select") {
    selectCommand(line.argument);
  } else if (word == "demo") {
    demo(line.argument);
  } else if (word == "probe") {
    probe(line.argument);
  } else if (word == "request-screen") {
    onMain([] { platform::CGRequestScreenCaptureAccess(); });
  } else if (word == "trigger") {
    if (std::optional<TriggerSetting> setting = triggerSetting(line.argument)) {
      changeTrigger(*setting);
    } else {
      sendError("trigger", "usage: trigger MODS BUTTON KEY");
    }
  }
}

namespace {

// The end of input: the lines already queued go out as far as the host takes them, then the
// process ends at once, without running global destructors while other threads still work.
[[noreturn]] void endOfInput() {
  finishOutput();
  ::_exit(0);
}

}  // namespace

void commands() {
  // A wait for room among the waiting work (work_gate.h) also ends the process at the end of
  // input: the reader stops reading there, but never stops seeing the end.
  watchForEndOfInput([] { endOfInput(); });
  LineSplitter splitter;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer, static_cast<size_t>(n)), handleLine, [] {
      // Never waits: the reader must see the end of input.
      log("command line longer than 1048576 bytes discarded");
    });
  }
  splitter.finish(handleLine);
  endOfInput();
}

}  // namespace vennick
