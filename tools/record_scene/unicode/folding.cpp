// Unicode forms for the anonymiser, through ICU.
#include "tools/record_scene/unicode/folding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vennick::record {

namespace {

// Falls back to the input bytes unchanged when ICU cannot supply the normalizer or the
// normalization fails, so callers get no sign of the failure.
std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString result = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  result.toUTF8String(out);
  return out;
}

}  // namespace

std::string composedText(std::string_view text) {
  return normalized(text, &icu::Normalizer2::getNFCInstance);
}

// Folds case and compatibility forms as well as composing, so the length can change: the single
// ligature U+FB01 becomes the two letters "fi".
std::string foldedText(std::string_view text) {
  return normalized(text, &icu::Normalizer2::getNFKCCasefoldInstance);
}

// Splits at each code point that is not a letter or digit, combining marks included: "ab-1 c"
// gives the words "ab", "1", "c" and the joined text "ab1c".
Words wordsOf(std::string_view text) {
  Words out;
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  std::u16string word;
  for (int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    const int32_t length = U16_LENGTH(c);
    if (u_isalnum(c)) {
      for (int32_t k = 0; k < length; ++k) {
        word += char16_t(source.charAt(i + k));
        out.joined += char16_t(source.charAt(i + k));
      }
    } else if (!word.empty()) {
      out.words.push_back(std::move(word));
      // A moved-from string has an unspecified value; clearing it lets the next word start empty.
      word.clear();
    }
    i += length;
  }
  if (!word.empty()) out.words.push_back(std::move(word));
  return out;
}

// Counts code points by skipping low surrogates: "a" followed by U+1F600 is three units but counts
// 2.
size_t characters(const std::u16string& text) {
  size_t count = 0;
  for (const char16_t unit : text) count += (unit < 0xDC00 || unit > 0xDFFF) ? 1 : 0;
  return count;
}

}  // namespace vennick::record
