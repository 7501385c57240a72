// Unicode text as the platform's string services see it: decoding bytes as UTF-8 with
// substitution, canonical normalization, Unicode white space, user-perceived characters and lower
// case. On macOS these are Core Foundation's (the helper a host ships links the system's
// libraries only); the simulated desktop uses ICU. Texts are UTF-8; every operation but the
// decoding takes well-formed UTF-8 only and gives nothing for other bytes, alike on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The bytes decoded as UTF-8 and encoded again: every ill-formed sequence becomes U+FFFD, one for
// each maximal subpart (a lone trailing byte, a truncated sequence, each byte of an overlong
// form, of an encoded surrogate or of a value past U+10FFFF), so the result is well-formed.
std::string decodeUTF8(std::string_view bytes);

// Normalization forms, numbered as the platform numbers them.
enum : int64_t {
  kCFStringNormalizationFormD = 0,  // canonical decomposition
  kCFStringNormalizationFormC = 2,  // canonical decomposition, then canonical composition
};

// The text in normalization form D or C; nothing for text that is not well-formed UTF-8 and for
// another form.
std::optional<std::string> CFStringNormalize(std::string_view text, int64_t form);

// Whether the character is Unicode white space: the White_Space property's 25 characters, the
// tab, the space, the no-break spaces, the other spaces of general category Zs and the line
// breaks (U+000A to U+000D, U+0085, U+2028, U+2029). U+200B ZERO WIDTH SPACE is none.
bool isWhiteSpace(char32_t c);

// Calls `visit` with the byte range [start, end) of each user-perceived character of the text,
// in order, until it returns false. A character is a base with the combining marks after it (a
// space too takes the marks that follow it), a Hangul syllable written as conjoining jamo, an
// emoji with its modifiers and the emoji it is joined to, a pair of regional indicators. False,
// visiting nothing, when the text is not well-formed UTF-8 or longer than 2^31 - 1 bytes; true
// otherwise. In a few corners the backends' rules differ (a carriage return before a line feed,
// a prepended concatenation mark, a virama between consonants): docs/macos.md lists them.
bool forEachComposedCharacter(std::string_view text,
                              const std::function<bool(size_t start, size_t end)>& visit);

// The text in lower case by the language-independent full case mapping (U+0130 becomes "i" and a
// combining dot, a capital sigma at the end of a word a final sigma); nothing for text that is
// not well-formed UTF-8.
std::optional<std::string> CFStringLowercase(std::string_view text);

}  // namespace platform
