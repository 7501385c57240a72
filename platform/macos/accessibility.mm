// The Accessibility interface on macOS: the AXUIElement calls of HIServices, each with the
// arguments it is given. Attribute values come back as CF objects and are handed to the logic as
// an AXValue by their kind; a value of a kind the readers do not tell apart is AXOtherValue.
// Out-values start as NULL and are released on every result code.
#include "platform/accessibility.h"
#include "platform/macos/bridge.h"

#import <ApplicationServices/ApplicationServices.h>

namespace platform {

// Never defined: the handle holds an AXUIElementRef.
struct AXUIElementObject;

namespace {

using macos::Owned;

AXUIElementRef ax(const AXUIElement& element) {
  return static_cast<AXUIElementRef>(macos::cf(element));
}

AXError fromCode(::AXError code) {
  return static_cast<AXError>(code);
}

// A URL value as the text of its absolute form.
std::optional<Url> urlOf(CFURLRef url) {
  const Owned<CFURLRef> absolute(::CFURLCopyAbsoluteURL(url));
  if (!absolute) return std::nullopt;
  std::optional<std::string> text = macos::utf8(::CFURLGetString(absolute.get()));
  if (!text) return std::nullopt;
  return Url{std::move(*text)};
}

// The platform's kind of a boxed value of the SDK's kind. The platform names its kinds after the
// SDK's older constants (kAXValueCGPointType for kAXValueTypeCGPoint, ...): the mapping must give
// each kind the older constant the SDK pairs with it.
constexpr std::optional<AXValueType> kindOf(::AXValueType type) {
  switch (type) {
    case ::kAXValueTypeCGPoint:
      return kAXValueCGPointType;
    case ::kAXValueTypeCGSize:
      return kAXValueCGSizeType;
    case ::kAXValueTypeCGRect:
      return kAXValueCGRectType;
    case ::kAXValueTypeCFRange:
      return kAXValueCFRangeType;
    case ::kAXValueTypeAXError:
      return kAXValueAXErrorType;
    default:
      return std::nullopt;
  }
}

constexpr bool pairs(::AXValueType type, UInt32 older) {
  return kindOf(type) && static_cast<UInt32>(*kindOf(type)) == older;
}
static_assert(pairs(::kAXValueTypeCGPoint, ::kAXValueCGPointType));
static_assert(pairs(::kAXValueTypeCGSize, ::kAXValueCGSizeType));
static_assert(pairs(::kAXValueTypeCGRect, ::kAXValueCGRectType));
static_assert(pairs(::kAXValueTypeCFRange, ::kAXValueCFRangeType));
static_assert(pairs(::kAXValueTypeAXError, ::kAXValueAXErrorType));
static_assert(!kindOf(::kAXValueTypeIllegal));

AXValue boxed(AXValueRef value) {
  const ::AXValueType type = ::AXValueGetType(value);
  const std::optional<AXValueType> kind = kindOf(type);
  if (!kind) return AXOtherValue{};
  switch (type) {
    case ::kAXValueTypeCGPoint: {
      CGPoint p{};
      if (!::AXValueGetValue(value, type, &p)) break;
      return AXBoxedValue{*kind, p.x, p.y};
    }
    case ::kAXValueTypeCGSize: {
      CGSize s{};
      if (!::AXValueGetValue(value, type, &s)) break;
      return AXBoxedValue{*kind, s.width, s.height};
    }
    case ::kAXValueTypeCGRect: {
      CGRect r{};
      if (!::AXValueGetValue(value, type, &r)) break;
      return AXBoxedValue{*kind, r.origin.x, r.origin.y, r.size.width, r.size.height};
    }
    case ::kAXValueTypeCFRange: {
      CFRange range{};
      if (!::AXValueGetValue(value, type, &range)) break;
      return AXBoxedValue{*kind, static_cast<double>(range.location),
                          static_cast<double>(range.length)};
    }
    default:
      break;
  }
  return AXOtherValue{};
}

// The value (borrowed) by its kind.
AXValue fromCF(CFTypeRef value) {
  const CFTypeID type = ::CFGetTypeID(value);
  if (type == ::CFStringGetTypeID()) {
    std::optional<std::string> text = macos::utf8(static_cast<CFStringRef>(value));
    if (text) return std::move(*text);
  } else if (type == ::CFURLGetTypeID()) {
    if (std::optional<Url> url = urlOf(static_cast<CFURLRef>(value))) return std::move(*url);
  } else if (type == ::AXUIElementGetTypeID()) {
    return macos::retainCF<AXUIElementObject>(value);
  } else if (type == ::CFArrayGetTypeID()) {
    const CFArrayRef array = static_cast<CFArrayRef>(value);
    const CFIndex count = ::CFArrayGetCount(array);
    std::vector<AXUIElement> elements;
    elements.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (CFIndex i = 0; i < count; ++i) {
      const CFTypeRef member = ::CFArrayGetValueAtIndex(array, i);
      if (!member || ::CFGetTypeID(member) != ::AXUIElementGetTypeID()) return AXOtherValue{};
      elements.push_back(macos::retainCF<AXUIElementObject>(member));
    }
    return elements;
  } else if (type == ::CFBooleanGetTypeID()) {
    return ::CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
  } else if (type == ::CFNumberGetTypeID()) {
    double number = 0;
    ::CFNumberGetValue(static_cast<CFNumberRef>(value), ::kCFNumberDoubleType, &number);
    return number;
  } else if (type == ::AXValueGetTypeID()) {
    return boxed(static_cast<AXValueRef>(value));
  }
  return AXOtherValue{};
}

// The CF form (+1) of a value to set, or an empty owner for the kinds that have none here (the
// helper sets a boolean, or an array of elements for a container's selection).
Owned<CFTypeRef> toCF(const AXValue& value) {
  if (const auto* elements = std::get_if<std::vector<AXUIElement>>(&value)) {
    Owned<CFMutableArrayRef> array(
        ::CFArrayCreateMutable(::kCFAllocatorDefault, 0, &::kCFTypeArrayCallBacks));
    if (!array) return Owned<CFTypeRef>();
    for (const AXUIElement& element : *elements) {
      // An empty handle stands for no element: the array would not say what was meant.
      if (!element) return Owned<CFTypeRef>();
      ::CFArrayAppendValue(array.get(), ax(element));
    }
    return Owned<CFTypeRef>(::CFRetain(array.get()));
  }
  if (const bool* b = std::get_if<bool>(&value)) {
    return Owned<CFTypeRef>(::CFRetain(*b ? ::kCFBooleanTrue : ::kCFBooleanFalse));
  }
  if (const std::string* text = std::get_if<std::string>(&value)) {
    const char* bytes = text->empty() ? "" : text->data();
    return Owned<CFTypeRef>(::CFStringCreateWithBytes(
        ::kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
        static_cast<CFIndex>(text->size()), ::kCFStringEncodingUTF8, false));
  }
  if (const double* number = std::get_if<double>(&value)) {
    return Owned<CFTypeRef>(::CFNumberCreate(::kCFAllocatorDefault, ::kCFNumberDoubleType, number));
  }
  if (const AXUIElement* element = std::get_if<AXUIElement>(&value)) {
    if (*element) return Owned<CFTypeRef>(::CFRetain(ax(*element)));
  }
  return Owned<CFTypeRef>();
}

}  // namespace

bool AXIsProcessTrusted() {
  return ::AXIsProcessTrusted() != 0;
}

AXUIElement AXUIElementCreateSystemWide() {
  return macos::adoptCF<AXUIElementObject>(::AXUIElementCreateSystemWide());
}

AXUIElement AXUIElementCreateApplication(int32_t pid) {
  return macos::adoptCF<AXUIElementObject>(::AXUIElementCreateApplication(pid));
}

AXError AXUIElementSetMessagingTimeout(const AXUIElement& element, float timeoutInSeconds) {
  if (!element) return kAXErrorIllegalArgument;
  return fromCode(::AXUIElementSetMessagingTimeout(ax(element), timeoutInSeconds));
}

AXError AXUIElementCopyElementAtPosition(const AXUIElement& application, float x, float y,
                                         AXUIElement* element) {
  @autoreleasepool {
    *element = nullptr;
    if (!application) return kAXErrorIllegalArgument;
    AXUIElementRef hit = nullptr;
    const ::AXError code = ::AXUIElementCopyElementAtPosition(ax(application), x, y, &hit);
    const Owned<AXUIElementRef> owned(hit);
    if (code != ::kAXErrorSuccess) return fromCode(code);
    // Success with no element, or with something that is not one, gives no element.
    if (owned && ::CFGetTypeID(owned.get()) == ::AXUIElementGetTypeID()) {
      *element = macos::retainCF<AXUIElementObject>(owned.get());
    }
    return kAXErrorSuccess;
  }
}

AXError AXUIElementGetPid(const AXUIElement& element, int32_t* pid) {
  @autoreleasepool {
    if (!element) return kAXErrorIllegalArgument;
    pid_t found = 0;
    const ::AXError code = ::AXUIElementGetPid(ax(element), &found);
    if (code == ::kAXErrorSuccess) *pid = found;
    return fromCode(code);
  }
}

AXError AXUIElementCopyAttributeValue(const AXUIElement& element, std::string_view attribute,
                                      std::optional<AXValue>* value) {
  @autoreleasepool {
    value->reset();
    if (!element) return kAXErrorIllegalArgument;
    const Owned<CFStringRef> name = macos::cfString(attribute);
    if (!name) return kAXErrorIllegalArgument;
    CFTypeRef copied = nullptr;
    const ::AXError code = ::AXUIElementCopyAttributeValue(ax(element), name.get(), &copied);
    const Owned<CFTypeRef> owned(copied);
    if (code != ::kAXErrorSuccess) return fromCode(code);
    // Success may still bring no value.
    if (owned) *value = fromCF(owned.get());
    return kAXErrorSuccess;
  }
}

AXError AXUIElementCopyMultipleAttributeValues(const AXUIElement& element,
                                               const std::vector<std::string>& attributes,
                                               AXCopyMultipleAttributeOptions options,
                                               std::vector<std::optional<AXValue>>* values) {
  @autoreleasepool {
    values->clear();
    if (!element) return kAXErrorIllegalArgument;
    const Owned<CFMutableArrayRef> names(
        ::CFArrayCreateMutable(::kCFAllocatorDefault, 0, &::kCFTypeArrayCallBacks));
    if (!names) return kAXErrorFailure;
    for (const std::string& attribute : attributes) {
      const Owned<CFStringRef> name = macos::cfString(attribute);
      if (!name) return kAXErrorIllegalArgument;
      ::CFArrayAppendValue(names.get(), name.get());
    }
    CFArrayRef copied = nullptr;
    const ::AXError code =
        ::AXUIElementCopyMultipleAttributeValues(ax(element), names.get(), options, &copied);
    const Owned<CFArrayRef> owned(copied);
    if (code != ::kAXErrorSuccess) return fromCode(code);
    if (!owned || ::CFArrayGetCount(owned.get()) != static_cast<CFIndex>(attributes.size())) {
      return kAXErrorFailure;
    }
    std::vector<std::optional<AXValue>> answers;
    answers.reserve(attributes.size());
    for (CFIndex i = 0; i < ::CFArrayGetCount(owned.get()); ++i) {
      const CFTypeRef member = ::CFArrayGetValueAtIndex(owned.get(), i);
      // An attribute without a value comes back as the null object; a failed one as an
      // Accessibility value holding its error code.
      if (!member || ::CFGetTypeID(member) == ::CFNullGetTypeID()) {
        answers.emplace_back();
        continue;
      }
      if (::CFGetTypeID(member) == ::AXValueGetTypeID() &&
          ::AXValueGetType(static_cast<AXValueRef>(member)) == ::kAXValueTypeAXError) {
        ::AXError failure = ::kAXErrorFailure;
        ::AXValueGetValue(static_cast<AXValueRef>(member), ::kAXValueTypeAXError, &failure);
        answers.emplace_back(
            AXBoxedValue{*kindOf(::kAXValueTypeAXError), static_cast<double>(fromCode(failure))});
        continue;
      }
      answers.emplace_back(fromCF(member));
    }
    *values = std::move(answers);
    return kAXErrorSuccess;
  }
}

AXError AXUIElementCopyAttributeNames(const AXUIElement& element, std::vector<std::string>* names) {
  @autoreleasepool {
    names->clear();
    if (!element) return kAXErrorIllegalArgument;
    CFArrayRef copied = nullptr;
    const ::AXError code = ::AXUIElementCopyAttributeNames(ax(element), &copied);
    const Owned<CFArrayRef> owned(copied);
    if (code != ::kAXErrorSuccess) return fromCode(code);
    // Success with no array, or with something that is not one, names nothing.
    if (!owned || ::CFGetTypeID(owned.get()) != ::CFArrayGetTypeID()) return kAXErrorSuccess;
    std::vector<std::string> found;
    for (CFIndex i = 0, n = ::CFArrayGetCount(owned.get()); i < n; ++i) {
      // A member that is not text (or not UTF-8) names no attribute the logic could ask for.
      const CFTypeRef member = ::CFArrayGetValueAtIndex(owned.get(), i);
      if (!member || ::CFGetTypeID(member) != ::CFStringGetTypeID()) continue;
      if (std::optional<std::string> name = macos::utf8(static_cast<CFStringRef>(member))) {
        found.push_back(std::move(*name));
      }
    }
    *names = std::move(found);
    return kAXErrorSuccess;
  }
}

bool CFEqual(const AXUIElement& a, const AXUIElement& b) {
  // CF's own comparison takes no NULL: empty handles are equal only to each other.
  if (!a || !b) return !a && !b;
  return ::CFEqual(ax(a), ax(b)) != 0;
}

size_t CFHash(const AXUIElement& element) {
  return element ? static_cast<size_t>(::CFHash(ax(element))) : 0;
}

AXError AXUIElementIsAttributeSettable(const AXUIElement& element, std::string_view attribute,
                                       bool* settable) {
  @autoreleasepool {
    *settable = false;
    if (!element) return kAXErrorIllegalArgument;
    const Owned<CFStringRef> name = macos::cfString(attribute);
    if (!name) return kAXErrorIllegalArgument;
    Boolean answer = false;
    const ::AXError code = ::AXUIElementIsAttributeSettable(ax(element), name.get(), &answer);
    if (code == ::kAXErrorSuccess) *settable = answer != 0;
    return fromCode(code);
  }
}

AXError AXUIElementSetAttributeValue(const AXUIElement& element, std::string_view attribute,
                                     const AXValue& value) {
  @autoreleasepool {
    if (!element) return kAXErrorIllegalArgument;
    const Owned<CFStringRef> name = macos::cfString(attribute);
    const Owned<CFTypeRef> converted = toCF(value);
    if (!name || !converted) return kAXErrorIllegalArgument;
    return fromCode(::AXUIElementSetAttributeValue(ax(element), name.get(), converted.get()));
  }
}

}  // namespace platform
