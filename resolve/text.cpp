// Canonical equivalence of UTF-8 texts through ICU's NFD normalizer.
#include "resolve/text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <optional>
#include <vector>

namespace vennick {
namespace {

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The text as UTF-16, or nothing when it is not valid UTF-8 (ICU's lenient conversion would turn
// every bad byte into U+FFFD and so make different bad names equal).
std::optional<icu::UnicodeString> decoded(std::string_view text) {
  std::vector<UChar> units(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return icu::UnicodeString(units.data(), length);
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // ASCII text is its own canonical form, so two different ASCII texts never match.
  if (isAscii(a) && isAscii(b)) return false;
  const auto ua = decoded(a);
  const auto ub = decoded(b);
  if (!ua || !ub) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString na = nfd->normalize(*ua, status);
  const icu::UnicodeString nb = nfd->normalize(*ub, status);
  return U_SUCCESS(status) && na == nb;
}

}  // namespace vennick
