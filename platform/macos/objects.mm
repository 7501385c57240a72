// The retain and release behind every platform handle, and the text conversions the backend
// shares.
#import "platform/macos/bridge.h"

namespace platform {

void retainObject(const void* object) {
  if (object) CFRetain(object);
}

void releaseObject(const void* object) {
  if (object) CFRelease(object);
}

}  // namespace platform

namespace platform::macos {

Owned<CFStringRef> cfString(std::string_view text) {
  // An empty view may carry no buffer at all; CF is given a real one.
  const char* bytes = text.empty() ? "" : text.data();
  return Owned<CFStringRef>(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

std::optional<std::string> utf8(CFStringRef string) {
  if (!string) return std::nullopt;
  // Every character, an embedded U+0000 included (a C-string copy would end the text there).
  const CFIndex length = CFStringGetLength(string);
  const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
  if (capacity == kCFNotFound || capacity < 0) return std::nullopt;
  std::string text(static_cast<size_t>(capacity), '\0');
  CFIndex used = 0;
  // No loss byte: a character that cannot be encoded (a lone surrogate) stops the conversion.
  const CFIndex converted =
      CFStringGetBytes(string, CFRange{0, length}, kCFStringEncodingUTF8, 0, false,
                       reinterpret_cast<UInt8*>(text.data()), capacity, &used);
  if (converted != length || used < 0 || used > capacity) return std::nullopt;
  text.resize(static_cast<size_t>(used));
  return text;
}

std::optional<std::string> utf8(NSString* string) {
  return utf8((__bridge CFStringRef)string);
}

NSString* nsString(std::string_view text) {
  const char* bytes = text.empty() ? "" : text.data();
  return [[NSString alloc] initWithBytes:bytes length:text.size() encoding:NSUTF8StringEncoding];
}

}  // namespace platform::macos
