// The platform's Unicode operations in the simulated desktop, through ICU: its substituting UTF-8
// conversion, its normalizers, the White_Space property, its character break iterator over UTF-8
// text and its root-locale lower-casing.
#include "platform/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <climits>
#include <memory>
#include <vector>

#include "platform/utf8.h"

namespace platform {
namespace {

// ICU counts in 32-bit integers.
bool fitsICU(std::string_view text) {
  return text.size() < static_cast<size_t>(INT32_MAX / 2);
}

icu::UnicodeString unicodeString(std::string_view wellFormed) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(wellFormed.data(), static_cast<int32_t>(wellFormed.size())));
}

std::string utf8Text(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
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

}  // namespace

std::string decodeUTF8(std::string_view bytes) {
  // Well-formed text decodes to the same characters: its bytes are the answer.
  if (utf8::isWellFormed(bytes)) return std::string(bytes);
  if (!fitsICU(bytes)) return utf8::withSubstitutions(bytes);
  // At most one UTF-16 unit per byte.
  std::vector<UChar> units(bytes.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), utf8::kReplacementCharacter, nullptr,
                       &status);
  if (U_FAILURE(status)) return utf8::withSubstitutions(bytes);
  return utf8Text(icu::UnicodeString(units.data(), length));
}

std::optional<std::string> CFStringNormalize(std::string_view text, int64_t form) {
  if (!utf8::isWellFormed(text) || !fitsICU(text)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = nullptr;
  if (form == kCFStringNormalizationFormD) {
    normalizer = icu::Normalizer2::getNFDInstance(status);
  } else if (form == kCFStringNormalizationFormC) {
    normalizer = icu::Normalizer2::getNFCInstance(status);
  } else {
    return std::nullopt;
  }
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString normalized = normalizer->normalize(unicodeString(text), status);
  if (U_FAILURE(status)) return std::nullopt;
  return utf8Text(normalized);
}

bool isWhiteSpace(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

namespace {

// Visits the characters of well-formed text with the iterator given.
bool walk(icu::BreakIterator& iterator, std::string_view text,
          const std::function<bool(size_t start, size_t end)>& visit) {
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_SUCCESS(status)) iterator.setText(utext, status);
  if (U_FAILURE(status)) {
    utext_close(utext);
    return false;
  }
  // Native indexes of UTF-8 text are byte offsets.
  for (int32_t start = iterator.first(), end = iterator.next(); end != icu::BreakIterator::DONE;
       start = end, end = iterator.next()) {
    if (!visit(static_cast<size_t>(start), static_cast<size_t>(end))) break;
  }
  utext_close(utext);
  return true;
}

}  // namespace

bool forEachComposedCharacter(std::string_view text,
                              const std::function<bool(size_t start, size_t end)>& visit) {
  if (!utf8::isWellFormed(text) || text.size() > static_cast<size_t>(INT32_MAX)) return false;
  if (text.empty()) return true;
  icu::BreakIterator* iterator = characters();
  if (!iterator) return false;
  thread_local bool walking = false;
  if (walking) {
    // A visit that walks another text on this thread: an iterator of its own.
    const std::unique_ptr<icu::BreakIterator> own(iterator->clone());
    return own && walk(*own, text, visit);
  }
  walking = true;
  const bool walked = walk(*iterator, text, visit);
  walking = false;
  return walked;
}

std::optional<std::string> CFStringLowercase(std::string_view text) {
  if (!utf8::isWellFormed(text) || !fitsICU(text)) return std::nullopt;
  return utf8Text(unicodeString(text).toLower(icu::Locale::getRoot()));
}

}  // namespace platform
