// The command reader: lines from standard input, decoded and trimmed with ICU, the command word
// split off at the first space between user-perceived characters, and each of the ten commands
// handed to the thread where it runs; plus the "trigger" and point parsers.
#include "channel/commands.h"

#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>  // strtod_l
#endif
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include "actions/clipboard.h"
#include "actions/probe_demo.h"
#include "app/state.h"
#include "channel/channel.h"
#include "platform/window_server.h"

namespace vennick {
namespace {

// UTF-8 to UTF-16, every ill-formed sequence replaced by U+FFFD.
icu::UnicodeString decode(std::string_view bytes) {
  icu::UnicodeString text;
  if (bytes.size() > static_cast<size_t>(INT32_MAX / 2)) return text;
  const int32_t capacity = static_cast<int32_t>(bytes.size()) + 1;
  UChar* buffer = text.getBuffer(capacity);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buffer, capacity, &length, bytes.data(), static_cast<int32_t>(bytes.size()),
                       0xFFFD, nullptr, &status);
  text.releaseBuffer(U_SUCCESS(status) ? length : 0);
  return text;
}

std::string encode(const icu::UnicodeString& text) {
  std::string bytes;
  text.toUTF8String(bytes);
  return bytes;
}

bool isSpaceOrBreak(UChar32 c) {
  return u_isUWhiteSpace(c);
}

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end) {
    const UChar32 c = text.char32At(start);
    if (!isSpaceOrBreak(c)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    const int32_t last = text.moveIndex32(end, -1);
    if (!isSpaceOrBreak(text.char32At(last))) break;
    end = last;
  }
  return icu::UnicodeString(text, start, end - start);
}

// A character break iterator per thread (creating one costs far more than a line).
icu::BreakIterator* characters() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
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
  icu::BreakIterator* iterator = characters();
  if (ascii || text.size() >= static_cast<size_t>(INT32_MAX) || !iterator) return everySpace();
  UErrorCode status = U_ZERO_ERROR;
  UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_SUCCESS(status)) iterator->setText(utf8, status);
  if (U_FAILURE(status)) {
    utext_close(utf8);
    return everySpace();
  }
  // Native indexes of UTF-8 text are byte offsets.
  for (size_t i = text.find(' '); i != std::string_view::npos; i = text.find(' ', i + 1)) {
    if (!iterator->isBoundary(static_cast<int32_t>(i)) ||
        !iterator->isBoundary(static_cast<int32_t>(i + 1))) {
      continue;
    }
    if (!visit(i)) break;
  }
  utext_close(utf8);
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
  const icu::UnicodeString line = trimmed(decode(bytes));
  CommandLine result;
  if (line.isEmpty()) return result;
  // The word ends at the first character that is exactly one space. A space followed by
  // combining marks is one character together with them, and is no separator.
  icu::BreakIterator* iterator = characters();
  int32_t separator = -1;
  if (iterator) {
    iterator->setText(line);
    for (int32_t start = iterator->first(), end = iterator->next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator->next()) {
      if (end - start == 1 && line.charAt(start) == u' ') {
        separator = start;
        break;
      }
    }
  }
  if (separator < 0) {
    result.word = encode(line);
    return result;
  }
  result.word = encode(icu::UnicodeString(line, 0, separator));
  result.argument = encode(icu::UnicodeString(line, separator + 1));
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
    onMain([path = line.argument] { copyToClipboard(path); });
  } else if (word == "select") {
    onMain([path = line.argument] { selectInFinder(path); });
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

void commands() {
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
  finishOutput();
  // At once, without running global destructors while other threads still work.
  ::_exit(0);
}

}  // namespace vennick
