// The on-screen window list and the displays on macOS: CGWindowListCopyWindowInfo with its
// dictionaries handed to the logic as property-list values (whole, or only the keys asked for),
// CGRectMakeWithDictionaryRepresentation on the CF form of such a value, and the display list,
// bounds and modes.

// The platform header first: the SDK defines some of its names (kCGNullWindowID) as macros.
#include "platform/window_server.h"

#include "platform/macos/bridge.h"

#import <CoreGraphics/CoreGraphics.h>

namespace platform {

// Never defined: the handle holds a CGDisplayModeRef.
struct CGDisplayModeObject;

namespace {

using macos::Owned;

// Nesting deeper than any window-list entry is cut off rather than followed.
constexpr int kMaxDepth = 16;

// A dictionary key's name. The window list's keys are constants of the platform's: they reach the
// logic under the names the platform header gives them, whatever text the constants hold.
std::optional<std::string> keyName(CFStringRef key) {
  if (::CFEqual(key, ::kCGWindowBounds)) return std::string(kCGWindowBounds);
  if (::CFEqual(key, ::kCGWindowAlpha)) return std::string(kCGWindowAlpha);
  if (::CFEqual(key, ::kCGWindowOwnerPID)) return std::string(kCGWindowOwnerPID);
  if (::CFEqual(key, ::kCGWindowNumber)) return std::string(kCGWindowNumber);
  return macos::utf8(key);
}

// A CF property-list value (borrowed) as a PlistValue; kinds outside the property list, and
// dictionary entries whose key is not text, become nothing.
PlistValue fromCF(CFTypeRef value, int depth) {
  PlistValue out;
  if (!value || depth > kMaxDepth) return out;
  const CFTypeID type = ::CFGetTypeID(value);
  if (type == ::CFBooleanGetTypeID()) {
    out.value = ::CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
  } else if (type == ::CFNumberGetTypeID()) {
    double number = 0;
    ::CFNumberGetValue(static_cast<CFNumberRef>(value), ::kCFNumberDoubleType, &number);
    out.value = number;
  } else if (type == ::CFStringGetTypeID()) {
    if (std::optional<std::string> text = macos::utf8(static_cast<CFStringRef>(value))) {
      out.value = std::move(*text);
    }
  } else if (type == ::CFArrayGetTypeID()) {
    const CFArrayRef array = static_cast<CFArrayRef>(value);
    PlistArray items;
    for (CFIndex i = 0, n = ::CFArrayGetCount(array); i < n; ++i) {
      items.push_back(fromCF(::CFArrayGetValueAtIndex(array, i), depth + 1));
    }
    out.value = std::move(items);
  } else if (type == ::CFDictionaryGetTypeID()) {
    const CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(value);
    const CFIndex count = ::CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(count > 0 ? count : 0));
    std::vector<const void*> values(keys.size());
    if (!keys.empty()) ::CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    PlistDictionary entries;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!keys[i] || ::CFGetTypeID(keys[i]) != ::CFStringGetTypeID()) continue;
      if (std::optional<std::string> key = keyName(static_cast<CFStringRef>(keys[i]))) {
        entries.emplace(std::move(*key), fromCF(values[i], depth + 1));
      }
    }
    out.value = std::move(entries);
  }
  return out;
}

// The CF form (+1) of a PlistValue, or an empty owner for nothing.
Owned<CFTypeRef> toCF(const PlistValue& value, int depth) {
  if (depth > kMaxDepth) return Owned<CFTypeRef>();
  if (const bool* b = std::get_if<bool>(&value.value)) {
    return Owned<CFTypeRef>(::CFRetain(*b ? ::kCFBooleanTrue : ::kCFBooleanFalse));
  }
  if (const double* number = std::get_if<double>(&value.value)) {
    return Owned<CFTypeRef>(::CFNumberCreate(::kCFAllocatorDefault, ::kCFNumberDoubleType, number));
  }
  if (const std::string* text = std::get_if<std::string>(&value.value)) {
    const char* bytes = text->empty() ? "" : text->data();
    return Owned<CFTypeRef>(::CFStringCreateWithBytes(
        ::kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
        static_cast<CFIndex>(text->size()), ::kCFStringEncodingUTF8, false));
  }
  if (const PlistArray* items = std::get_if<PlistArray>(&value.value)) {
    CFMutableArrayRef array =
        ::CFArrayCreateMutable(::kCFAllocatorDefault, 0, &::kCFTypeArrayCallBacks);
    if (!array) return Owned<CFTypeRef>();
    for (const PlistValue& item : *items) {
      const Owned<CFTypeRef> member = toCF(item, depth + 1);
      if (member) ::CFArrayAppendValue(array, member.get());
    }
    return Owned<CFTypeRef>(array);
  }
  if (const PlistDictionary* entries = std::get_if<PlistDictionary>(&value.value)) {
    CFMutableDictionaryRef dictionary =
        ::CFDictionaryCreateMutable(::kCFAllocatorDefault, 0, &::kCFTypeDictionaryKeyCallBacks,
                                    &::kCFTypeDictionaryValueCallBacks);
    if (!dictionary) return Owned<CFTypeRef>();
    for (const auto& [name, entry] : *entries) {
      const Owned<CFStringRef> key = macos::cfString(name);
      const Owned<CFTypeRef> member = toCF(entry, depth + 1);
      if (key && member) ::CFDictionarySetValue(dictionary, key.get(), member.get());
    }
    return Owned<CFTypeRef>(dictionary);
  }
  return Owned<CFTypeRef>();
}

// A window-list key as the logic names it, with its CF form: the SDK's constant for the names
// the platform header gives (borrowed), a string of the text for any other (owned here).
struct WindowKey {
  std::string name;
  CFStringRef key = nullptr;
  Owned<CFStringRef> made;
};

WindowKey windowKey(std::string_view name) {
  if (name == kCGWindowBounds) return WindowKey{std::string(name), ::kCGWindowBounds, {}};
  if (name == kCGWindowAlpha) return WindowKey{std::string(name), ::kCGWindowAlpha, {}};
  if (name == kCGWindowOwnerPID) return WindowKey{std::string(name), ::kCGWindowOwnerPID, {}};
  if (name == kCGWindowNumber) return WindowKey{std::string(name), ::kCGWindowNumber, {}};
  Owned<CFStringRef> made = macos::cfString(name);
  const CFStringRef key = made.get();
  return WindowKey{std::string(name), key, std::move(made)};
}

CGDisplayModeRef mode(const CGDisplayMode& handle) {
  return static_cast<CGDisplayModeRef>(const_cast<void*>(macos::cf(handle)));
}

}  // namespace

// ---- Window list --------------------------------------------------------------------------------

std::optional<PlistArray> CGWindowListCopyWindowInfo(uint32_t option, uint32_t relativeToWindow) {
  @autoreleasepool {
    CFArrayRef list = ::CGWindowListCopyWindowInfo(option, relativeToWindow);
    if (!list) return std::nullopt;
    const Owned<CFArrayRef> owned(list);
    PlistValue converted = fromCF(owned.get(), 0);
    if (PlistArray* windows = std::get_if<PlistArray>(&converted.value)) return std::move(*windows);
    return std::nullopt;
  }
}

std::optional<PlistArray> CGWindowListCopyWindowInfo(uint32_t option, uint32_t relativeToWindow,
                                                     std::initializer_list<std::string_view> keys) {
  @autoreleasepool {
    CFArrayRef list = ::CGWindowListCopyWindowInfo(option, relativeToWindow);
    if (!list) return std::nullopt;
    const Owned<CFArrayRef> owned(list);
    std::vector<WindowKey> wanted;
    for (std::string_view key : keys) {
      WindowKey made = windowKey(key);
      if (made.key) wanted.push_back(std::move(made));
    }
    PlistArray windows;
    for (CFIndex i = 0, n = ::CFArrayGetCount(owned.get()); i < n; ++i) {
      const CFTypeRef item = ::CFArrayGetValueAtIndex(owned.get(), i);
      if (!item || ::CFGetTypeID(item) != ::CFDictionaryGetTypeID()) {
        windows.push_back(fromCF(item, 1));
        continue;
      }
      const CFDictionaryRef window = static_cast<CFDictionaryRef>(item);
      PlistDictionary entries;
      for (const WindowKey& key : wanted) {
        if (const void* value = ::CFDictionaryGetValue(window, key.key)) {
          entries.emplace(key.name, fromCF(value, 2));
        }
      }
      windows.push_back(PlistValue{std::move(entries)});
    }
    return windows;
  }
}

std::optional<Rect> CGRectMakeWithDictionaryRepresentation(const PlistValue& dictionary) {
  @autoreleasepool {
    if (!std::holds_alternative<PlistDictionary>(dictionary.value)) return std::nullopt;
    const Owned<CFTypeRef> converted = toCF(dictionary, 0);
    if (!converted) return std::nullopt;
    CGRect rect{};
    if (!::CGRectMakeWithDictionaryRepresentation(static_cast<CFDictionaryRef>(converted.get()),
                                                  &rect)) {
      return std::nullopt;
    }
    return Rect{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
  }
}

// ---- Displays -----------------------------------------------------------------------------------

int32_t CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* count) {
  return static_cast<int32_t>(::CGGetActiveDisplayList(maxDisplays, displays, count));
}

CGDirectDisplayID CGMainDisplayID() {
  return ::CGMainDisplayID();
}

Rect CGDisplayBounds(CGDirectDisplayID display) {
  const CGRect r = ::CGDisplayBounds(display);
  return Rect{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

CGDisplayMode CGDisplayCopyDisplayMode(CGDirectDisplayID display) {
  return macos::adoptCF<CGDisplayModeObject>(::CGDisplayCopyDisplayMode(display));
}

size_t CGDisplayModeGetWidth(const CGDisplayMode& handle) {
  return handle ? ::CGDisplayModeGetWidth(mode(handle)) : 0;
}

size_t CGDisplayModeGetPixelWidth(const CGDisplayMode& handle) {
  return handle ? ::CGDisplayModeGetPixelWidth(mode(handle)) : 0;
}

}  // namespace platform
