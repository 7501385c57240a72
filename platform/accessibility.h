// The Accessibility interface: elements of other applications' user interfaces, their
// attributes, hit testing by screen position, and the process's permission to use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.h"
#include "platform/ref.h"
#include "platform/url.h"

namespace platform {

// An element of some application, or the whole system. Defined by the backend.
struct AXUIElementObject;
using AXUIElement = Ref<AXUIElementObject>;

enum AXError : int32_t {
  kAXErrorSuccess = 0,
  kAXErrorFailure = -25200,
  kAXErrorIllegalArgument = -25201,
  kAXErrorInvalidUIElement = -25202,
  kAXErrorCannotComplete = -25204,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorNotImplemented = -25208,
  kAXErrorAPIDisabled = -25211,
  kAXErrorNoValue = -25212,
};

enum AXValueType : uint32_t {
  kAXValueCGPointType = 1,
  kAXValueCGSizeType = 2,
  kAXValueCGRectType = 3,
  kAXValueCFRangeType = 4,
  kAXValueAXErrorType = 5,
};

// An Accessibility value (AXValueRef): a point, a size, a rectangle, a range or an error code,
// boxed. `a` and `b` are x/y, width/height, or location/length; a rectangle also uses `c` and `d`;
// an error code is `a`.
struct AXBoxedValue {
  AXValueType type = kAXValueCGPointType;
  double a = 0, b = 0, c = 0, d = 0;
};

// A value of a kind the readers do not tell apart (a dictionary, an array that is not all
// elements, a date, ...).
struct AXOtherValue {};

// An attribute value, by the kinds the readers tell apart.
using AXValue = std::variant<AXOtherValue,              // anything else
                             std::string,               // text (UTF-8)
                             Url,                       // a URL object
                             AXUIElement,               // an element
                             std::vector<AXUIElement>,  // an array whose members are all elements
                             bool,                      // a boolean
                             double,                    // a number
                             AXBoxedValue>;             // a boxed point, size, rect or range

bool AXIsProcessTrusted();

AXUIElement AXUIElementCreateSystemWide();
// The application element of the process with this id. Made without asking the application:
// calls on it fail (kAXErrorCannotComplete) when no application with an interface runs there.
AXUIElement AXUIElementCreateApplication(int32_t pid);

AXError AXUIElementSetMessagingTimeout(const AXUIElement& element, float timeoutInSeconds);

// The element at a position in global display coordinates. On success `*element` holds it; it
// may still be empty.
AXError AXUIElementCopyElementAtPosition(const AXUIElement& application, float x, float y,
                                         AXUIElement* element);

AXError AXUIElementGetPid(const AXUIElement& element, int32_t* pid);

// On success `*value` holds the value, or nothing when the call brought none.
AXError AXUIElementCopyAttributeValue(const AXUIElement& element, std::string_view attribute,
                                      std::optional<AXValue>* value);

// Options of the multiple read: stop at the first attribute that fails, or (0) answer each one.
using AXCopyMultipleAttributeOptions = uint32_t;
constexpr AXCopyMultipleAttributeOptions kAXCopyMultipleAttributeOptionStopOnError = 0x1;

// Several attributes of one element in one round trip to its application. With options 0, on
// success `*values` holds one entry per attribute, in order: the value as the single read would
// give it, nothing when the attribute brought none, or, when that attribute's read failed, a boxed
// value of kind kAXValueAXErrorType holding the single read's failure code. A failure of the call
// itself (the element's application does not answer in time, has gone, or does not implement the
// multiple read: kAXErrorNotImplemented) leaves `*values` empty.
AXError AXUIElementCopyMultipleAttributeValues(const AXUIElement& element,
                                               const std::vector<std::string>& attributes,
                                               AXCopyMultipleAttributeOptions options,
                                               std::vector<std::optional<AXValue>>* values);

// The names of the attributes the element answers, in the application's order. On success
// `*names` holds them.
AXError AXUIElementCopyAttributeNames(const AXUIElement& element, std::vector<std::string>* names);
// Whether two handles stand for the same element of the same application (handles themselves
// are made afresh by every call that hands one out), and a hash that agrees with it.
bool CFEqual(const AXUIElement& a, const AXUIElement& b);
size_t CFHash(const AXUIElement& element);
// Whether the application lets the attribute be written. On success `*settable` says so; on
// failure (the element does not answer in time, has gone, or does not support the attribute:
// kAXErrorAttributeUnsupported) it is false.
AXError AXUIElementIsAttributeSettable(const AXUIElement& element, std::string_view attribute,
                                       bool* settable);
// Writes the attribute: a boolean, text, a number, an element or an array of elements.
AXError AXUIElementSetAttributeValue(const AXUIElement& element, std::string_view attribute,
                                     const AXValue& value);

// Extracts a point (kAXValueCGPointType) or a size (kAXValueCGSizeType); false when the boxed
// value is of another kind.
inline bool AXValueGetValue(const AXBoxedValue& value, AXValueType type, Point* point) {
  if (type != kAXValueCGPointType || value.type != kAXValueCGPointType) return false;
  *point = Point{value.a, value.b};
  return true;
}
inline bool AXValueGetValue(const AXBoxedValue& value, AXValueType type, Size* size) {
  if (type != kAXValueCGSizeType || value.type != kAXValueCGSizeType) return false;
  *size = Size{value.a, value.b};
  return true;
}
// Extracts the failure code an entry of the multiple read holds (kAXValueAXErrorType).
inline bool AXValueGetValue(const AXBoxedValue& value, AXValueType type, AXError* error) {
  if (type != kAXValueAXErrorType || value.type != kAXValueAXErrorType) return false;
  *error = static_cast<AXError>(static_cast<int32_t>(value.a));
  return true;
}

}  // namespace platform
