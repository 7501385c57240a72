// Decoding a PATH argument sent as one JSON string.
#include "actions/path_argument.h"

#include <cstdint>

#include "platform/utf8.h"

namespace vennick {
namespace {

// The value of four hexadecimal digits at the front of the text.
std::optional<uint32_t> hexQuad(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  uint32_t value = 0;
  for (char c : text.substr(0, 4)) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// The JSON string literal that makes up the whole text (white space may follow it), decoded;
// nothing when the text is anything else. A lone surrogate has no UTF-8 form: no string.
std::optional<std::string> jsonString(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  size_t i = 1;
  for (;;) {
    if (i >= text.size()) return std::nullopt;  // no closing quote
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"') break;
    if (byte < 0x20) return std::nullopt;  // controls must be escaped
    if (byte != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    const char escape = text[i++];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out.push_back(escape);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        const auto unit = hexQuad(text.substr(i));
        if (!unit) return std::nullopt;
        i += 4;
        std::u16string units(1, static_cast<char16_t>(*unit));
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          if (text.substr(i, 2) != "\\u") return std::nullopt;
          const auto trail = hexQuad(text.substr(i + 2));
          if (!trail) return std::nullopt;
          i += 6;
          units.push_back(static_cast<char16_t>(*trail));
        }
        // Nothing for a surrogate without its partner.
        const std::optional<std::string> scalar = platform::utf8::fromUTF16(units);
        if (!scalar) return std::nullopt;
        out += *scalar;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  for (char c : text.substr(i + 1)) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> pathArgument(std::string_view argument) {
  auto decoded = jsonString(argument);
  if (!decoded) {
    // A raw NUL byte is no more a path's than an escaped one.
    if (argument.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(argument);
  }
  if (decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

}  // namespace vennick
