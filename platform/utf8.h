// The UTF-8 and UTF-16 encoding forms themselves, which need no Unicode data: reading one UTF-8
// sequence (a scalar value, or the maximal subpart of an ill-formed sequence), appending a scalar
// value, and converting well-formed text between the two forms. Written from the Unicode
// Standard's table of well-formed UTF-8 byte sequences (chapter 3, Table 3-7); shared by the logic
// and both backends, so that they read bytes alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One sequence at a position of a text: its scalar value and length in bytes, or, for an
// ill-formed sequence, the length of its maximal subpart (the longest prefix of a well-formed
// sequence found there, at least one byte) and no value.
struct Sequence {
  char32_t scalar = 0;
  size_t length = 0;
  bool wellFormed = false;
};

// The sequence that starts at byte `at` (less than the text's size).
inline Sequence next(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  size_t trailing = 0;
  char32_t scalar = 0;
  // The second byte's range narrows after E0, ED, F0 and F4: that excludes overlong forms, the
  // surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    scalar = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};  // a trailing byte, C0, C1 or F5 to FF: never a lead byte
  }
  size_t length = 1;
  for (size_t k = 0; k < trailing; ++k, low = 0x80, high = 0xBF) {
    if (at + length >= text.size()) return {0, length, false};
    const unsigned char b = byte(at + length);
    if (b < low || b > high) return {0, length, false};
    scalar = (scalar << 6) | (b & 0x3F);
    ++length;
  }
  return {scalar, length, true};
}

// Whether every byte of the text belongs to a well-formed sequence.
inline bool isWellFormed(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Sequence sequence = next(text, at);
    if (!sequence.wellFormed) return false;
    at += sequence.length;
  }
  return true;
}

// The start of the last sequence before byte `end` of well-formed text (end > 0).
inline size_t previous(std::string_view text, size_t end) {
  size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Appends the scalar value's UTF-8 form; false, appending nothing, for a surrogate code point or
// a value past U+10FFFF, which have none.
inline bool append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return true;
}

// The bytes with every ill-formed sequence replaced by U+FFFD, one for each maximal subpart (the
// Unicode Standard's recommended practice for substitution, chapter 3, "U+FFFD Substitution of
// Maximal Subparts"): always well-formed UTF-8.
inline std::string withSubstitutions(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const Sequence sequence = next(bytes, at);
    if (sequence.wellFormed) {
      out.append(bytes.substr(at, sequence.length));
    } else {
      append(out, kReplacementCharacter);
    }
    at += sequence.length;
  }
  return out;
}

// The number of UTF-16 code units of a scalar value.
inline size_t utf16Length(char32_t c) {
  return c < 0x10000 ? 1 : 2;
}

// A place in well-formed text, as a byte offset and as a UTF-16 index.
struct Position {
  size_t byte = 0;
  size_t unit = 0;
};

// The place after the whole sequences that start before UTF-16 index `unit`, from `from` on: at
// `unit`, or past it when `unit` falls between the two units of a surrogate pair; at most the
// text's end.
inline Position advanceTo(std::string_view text, Position from, size_t unit) {
  while (from.unit < unit && from.byte < text.size()) {
    const Sequence sequence = next(text, from.byte);
    from.unit += utf16Length(sequence.scalar);
    from.byte += sequence.length;
  }
  return from;
}

// Well-formed UTF-8 text as UTF-16 code units; nothing for text that is not well-formed.
inline std::optional<std::u16string> toUTF16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const Sequence sequence = next(text, at);
    if (!sequence.wellFormed) return std::nullopt;
    if (sequence.scalar < 0x10000) {
      units.push_back(static_cast<char16_t>(sequence.scalar));
    } else {
      const char32_t offset = sequence.scalar - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    }
    at += sequence.length;
  }
  return units;
}

// UTF-16 code units as UTF-8 text; nothing when a surrogate stands unpaired.
inline std::optional<std::string> fromUTF16(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    append(text, c);
  }
  return text;
}

}  // namespace platform::utf8
