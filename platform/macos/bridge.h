// What every source of the macOS backend shares: platform handles as the CF and Objective-C
// objects they hold, an owner for the backend's own CF references, and text conversions that
// never raise and never pass nil on.
#pragma once

#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/main_thread.h"
#include "platform/ref.h"

// VENNICK_MAIN_THREAD (platform/main_thread.h) on a backend function's definition: it runs on the
// main thread only, as AppKit requires. scripts/check-macos.sh allows calls of the main-thread
// AppKit classes only in functions so marked and in blocks sent to the main queue.

namespace platform::macos {

// ---- Platform handles ---------------------------------------------------------------------------
// A Ref<T> of the platform headers holds a CF object, or an Objective-C object retained through a
// bridged retain; retainObject and releaseObject are CFRetain and CFRelease, which serve both.

// The CF object a handle holds (borrowed), or NULL.
template <class Object>
CFTypeRef cf(const Ref<Object>& handle) {
  return handle.get();
}

// Takes over a +1 CF reference (from a Create or Copy call); NULL gives an empty handle.
template <class Object>
Ref<Object> adoptCF(CFTypeRef object) {
  return Ref<Object>::adopt(static_cast<Object*>(const_cast<void*>(object)));
}

// Takes a new reference to a borrowed CF object (the Get rule).
template <class Object>
Ref<Object> retainCF(CFTypeRef object) {
  return Ref<Object>::retain(static_cast<Object*>(const_cast<void*>(object)));
}

// Takes a new reference to an Objective-C object; nil gives an empty handle.
template <class Object>
Ref<Object> retainObjC(id object) {
  return Ref<Object>::adopt(static_cast<Object*>((__bridge_retained void*)object));
}

// The Objective-C object a handle holds (borrowed), or nil.
template <class Class, class Object>
Class* objc(const Ref<Object>& handle) {
  return (__bridge Class*)static_cast<void*>(handle.get());
}

// ---- The backend's own CF references --------------------------------------------------------

// Owns one CF reference of the backend's own and releases it when it goes (never NULL into
// CFRelease).
template <class CFRef>
class Owned {
 public:
  Owned() = default;
  explicit Owned(CFRef object) : object_(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  ~Owned() {
    if (object_) CFRelease(object_);
  }
  CFRef get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  CFRef object_ = nullptr;
};

// ---- Text -----------------------------------------------------------------------------------

// A CF string of UTF-8 text (+1), or an empty owner when the bytes are not UTF-8.
Owned<CFStringRef> cfString(std::string_view text);

// The UTF-8 text of a CF string (or of an NSString, toll-free), or nothing for NULL.
std::optional<std::string> utf8(CFStringRef string);
std::optional<std::string> utf8(NSString* string);

// An NSString of UTF-8 text, or nil when the bytes are not UTF-8.
NSString* nsString(std::string_view text);

}  // namespace platform::macos
