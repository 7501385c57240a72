// The platform's Unicode operations on macOS, through Core Foundation: CFStringNormalize, the
// predefined white-space-and-newline character set, composed character ranges and
// CFStringLowercase without a locale. The system offers no UTF-8 decoding that substitutes
// U+FFFD (its decoders refuse ill-formed text whole), so the decoding is the shared
// maximal-subpart reader of platform/utf8.h, which gives what ICU gives in the simulated desktop.
#import <CoreFoundation/CoreFoundation.h>

#include <climits>

#include "platform/macos/bridge.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace platform {
namespace {

using macos::Owned;

static_assert(sizeof(UniChar) == sizeof(char16_t));

// A CF string of well-formed UTF-8 text, made from its UTF-16 form: CF's own UTF-8 decoding drops
// a leading byte order mark, which would lose a character and shift every index after it.
Owned<CFStringRef> cfText(std::string_view text) {
  const std::optional<std::u16string> units = utf8::toUTF16(text);
  if (!units) return Owned<CFStringRef>();
  return Owned<CFStringRef>(::CFStringCreateWithCharacters(
      kCFAllocatorDefault, reinterpret_cast<const UniChar*>(units->data()),
      static_cast<CFIndex>(units->size())));
}

// A mutable copy of well-formed UTF-8 text, for the calls that change a string in place.
Owned<CFMutableStringRef> cfMutableText(std::string_view text) {
  const Owned<CFStringRef> string = cfText(text);
  if (!string) return Owned<CFMutableStringRef>();
  return Owned<CFMutableStringRef>(
      ::CFStringCreateMutableCopy(kCFAllocatorDefault, 0, string.get()));
}

// The UTF-8 text of a CF string, through its UTF-16 units; nothing for an unpaired surrogate.
std::optional<std::string> utf8Text(CFStringRef string) {
  const CFIndex length = ::CFStringGetLength(string);
  if (length < 0) return std::nullopt;
  std::u16string units(static_cast<size_t>(length), u'\0');
  ::CFStringGetCharacters(string, CFRange{0, length}, reinterpret_cast<UniChar*>(units.data()));
  return utf8::fromUTF16(units);
}

}  // namespace

std::string decodeUTF8(std::string_view bytes) {
  return utf8::withSubstitutions(bytes);
}

std::optional<std::string> CFStringNormalize(std::string_view text, int64_t form) {
  if (form != kCFStringNormalizationFormD && form != kCFStringNormalizationFormC) {
    return std::nullopt;
  }
  @autoreleasepool {
    const Owned<CFMutableStringRef> string = cfMutableText(text);
    if (!string) return std::nullopt;
    ::CFStringNormalize(string.get(), static_cast<CFStringNormalizationForm>(form));
    return utf8Text(string.get());
  }
}

bool isWhiteSpace(char32_t c) {
  // Core Foundation's set also holds U+200B ZERO WIDTH SPACE, a space in Unicode's first versions
  // and a format character since 4.0.1; without it the set is the White_Space property.
  if (c == 0x200B) return false;
  return ::CFCharacterSetIsLongCharacterMember(
      ::CFCharacterSetGetPredefined(kCFCharacterSetWhitespaceAndNewline),
      static_cast<UTF32Char>(c));
}

bool forEachComposedCharacter(std::string_view text,
                              const std::function<bool(size_t start, size_t end)>& visit) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  @autoreleasepool {
    const Owned<CFStringRef> string = cfText(text);
    if (!string) return false;
    const CFIndex length = ::CFStringGetLength(string.get());
    // The UTF-16 index CF counts in and the byte offset advance together.
    utf8::Position position;
    while (position.unit < static_cast<size_t>(length)) {
      const CFRange range = ::CFStringGetRangeOfComposedCharactersAtIndex(
          string.get(), static_cast<CFIndex>(position.unit));
      // Always forward, by one unit at least, whatever the range says.
      const CFIndex rangeEnd = range.location + range.length;
      const size_t end = rangeEnd > static_cast<CFIndex>(position.unit)
                             ? static_cast<size_t>(rangeEnd)
                             : position.unit + 1;
      const utf8::Position next = utf8::advanceTo(text, position, end);
      if (!visit(position.byte, next.byte)) break;
      position = next;
    }
    return true;
  }
}

std::optional<std::string> CFStringLowercase(std::string_view text) {
  @autoreleasepool {
    const Owned<CFMutableStringRef> string = cfMutableText(text);
    if (!string) return std::nullopt;
    // No locale: the canonical mapping, the same for every user.
    ::CFStringLowercase(string.get(), nullptr);
    return utf8Text(string.get());
  }
}

}  // namespace platform
