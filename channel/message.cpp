// The message catalogue and its line form: compact JSON with "/" escaped, control characters
// (C0, DELETE, C1) and U+2028/U+2029 escaped, other non-ASCII as UTF-8, one line feed at the
// end; and rounding coordinates for the wire.
#include "channel/message.h"

#include <charconv>
#include <cmath>

#include "platform/utf8.h"

namespace vennick {
namespace {

// Appends the string as a JSON string literal; false when it is not valid UTF-8.
bool appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    char32_t c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
    } else {
      const platform::utf8::Sequence sequence = platform::utf8::next(text, i);
      if (!sequence.wellFormed) return false;
      i += sequence.length;
      c = sequence.scalar;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Controls, DELETE, the C1 controls (NEL among them) and the line and paragraph
        // separators: a host that splits lines the Unicode way must still see one line.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  out.push_back('"');
  return true;
}

void appendInteger(std::string& out, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

bool appendValue(std::string& out, const MessageValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return appendString(out, *text);
  if (const auto* flag = std::get_if<bool>(&value)) {
    out += *flag ? "true" : "false";
    return true;
  }
  if (const auto* number = std::get_if<int64_t>(&value)) {
    appendInteger(out, *number);
    return true;
  }
  const auto& numbers = std::get<std::vector<int64_t>>(value);
  out.push_back('[');
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendInteger(out, numbers[i]);
  }
  out.push_back(']');
  return true;
}

}  // namespace

std::optional<std::string> encodeLine(const Message& message) {
  std::string line;
  line.reserve(64);
  line.push_back('{');
  bool first = true;
  for (const auto& [key, value] : message.entries) {
    if (!first) line.push_back(',');
    first = false;
    if (!appendString(line, key)) return std::nullopt;
    line.push_back(':');
    if (!appendValue(line, value)) return std::nullopt;
  }
  line += "}\n";
  return line;
}

std::optional<int64_t> roundForWire(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::round(value);  // halves away from zero
  // The signed 64-bit range is [-2^63, 2^63): -2^63 itself goes on the wire, 2^63 does not. The
  // value is a double, so texts within about a thousand of either end read as that end.
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(rounded);
}

Message readyMessage() {
  return Message{{{"type", std::string("ready")}}};
}

Message statusMessage(bool hook, bool trusted) {
  return Message{{{"type", std::string("status")}, {"hook", hook}, {"trusted", trusted}}};
}

Message errorMessage(std::string_view where, std::string_view text) {
  return Message{{{"type", std::string("error")},
                  {"where", std::string(where)},
                  {"message", std::string(text)}}};
}

Message mouseMessage(int64_t x, int64_t y) {
  return Message{{{"type", std::string("mouse")}, {"x", x}, {"y", y}}};
}

Message missMessage(std::string_view reason) {
  return Message{{{"type", std::string("miss")}, {"reason", std::string(reason)}}};
}

Message triggerMessage(std::string_view path, std::vector<int64_t> center,
                       std::vector<int64_t> item, std::string_view shot,
                       std::vector<int64_t> shotRect) {
  return Message{{{"type", std::string("trigger")},
                  {"path", std::string(path)},
                  {"center", std::move(center)},
                  {"item", std::move(item)},
                  {"shot", std::string(shot)},
                  {"shotRect", std::move(shotRect)}}};
}

}  // namespace vennick
