// Canonical equivalence of UTF-8 texts through the platform's canonical decomposition (NFD).
#include "resolve/text.h"

#include <optional>
#include <string>

#include "platform/unicode.h"

namespace vennick {
namespace {

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // ASCII text is its own canonical form, so two different ASCII texts never match.
  if (isAscii(a) && isAscii(b)) return false;
  // Text that is not valid UTF-8 has no decomposition: a lenient decoding would turn every bad
  // byte into U+FFFD and so make different bad names equal.
  const std::optional<std::string> na =
      platform::CFStringNormalize(a, platform::kCFStringNormalizationFormD);
  if (!na) return false;
  const std::optional<std::string> nb =
      platform::CFStringNormalize(b, platform::kCFStringNormalizationFormD);
  return nb && *na == *nb;
}

}  // namespace vennick
