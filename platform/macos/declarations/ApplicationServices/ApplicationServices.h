// Declarations of the Accessibility calls (HIServices) the macOS backend uses, written from
// Apple's documentation and the project's Apple API notes for the Linux compile check (see
// ../README.md). Not used on a Mac.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <sys/types.h>

CF_ASSUME_NONNULL_BEGIN

typedef const struct CF_BRIDGED_TYPE(id) __AXUIElement* AXUIElementRef;
typedef const struct CF_BRIDGED_TYPE(id) __AXValue* AXValueRef;

// CF_ENUM(SInt32, AXError) (public copies of Apple's AXError.h, e.g. the MacOSX12.0 SDK copy in
// phracker/MacOSX-SDKs).
typedef CF_ENUM(SInt32, AXError) {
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

// CF_ENUM(UInt32, AXValueType) (public copies of Apple's AXValue.h).
typedef CF_ENUM(UInt32, AXValueType) {
  kAXValueTypeIllegal = 0,
  kAXValueTypeCGPoint = 1,
  kAXValueTypeCGSize = 2,
  kAXValueTypeCGRect = 3,
  kAXValueTypeCFRange = 4,
  kAXValueTypeAXError = 5,
};
// The older names of the same kinds, which AXValue.h keeps as constants of their own (static
// const UInt32, each equal to its AXValueType namesake; public copies of Apple's AXValue.h and
// the project's API notes). The platform header names its kinds after them.
static const UInt32 kAXValueCGPointType = kAXValueTypeCGPoint;
static const UInt32 kAXValueCGSizeType = kAXValueTypeCGSize;
static const UInt32 kAXValueCGRectType = kAXValueTypeCGRect;
static const UInt32 kAXValueCFRangeType = kAXValueTypeCFRange;
static const UInt32 kAXValueAXErrorType = kAXValueTypeAXError;
static const UInt32 kAXValueIllegalType = kAXValueTypeIllegal;

// CF_OPTIONS(UInt32, AXCopyMultipleAttributeOptions) (public copies of Apple's AXUIElement.h).
typedef CF_OPTIONS(UInt32, AXCopyMultipleAttributeOptions) {
  kAXCopyMultipleAttributeOptionStopOnError = 0x1,
};

VENNICK_EXTERN_C Boolean AXIsProcessTrusted(void);
VENNICK_EXTERN_C AXUIElementRef AXUIElementCreateSystemWide(void) CF_RETURNS_RETAINED;
// The application element of a process (the scene recorder's starting point). Declaration from
// the generated bindings (docs.rs accessibility-sys and objc2-application-services): a pid_t in,
// a new element (+1) out.
VENNICK_EXTERN_C AXUIElementRef AXUIElementCreateApplication(pid_t pid) CF_RETURNS_RETAINED;
VENNICK_EXTERN_C AXError AXUIElementSetMessagingTimeout(AXUIElementRef element,
                                                        float timeoutInSeconds);
VENNICK_EXTERN_C AXError
AXUIElementCopyElementAtPosition(AXUIElementRef application, float x, float y,
                                 AXUIElementRef _Nullable* _Nonnull element CF_RETURNS_RETAINED);
VENNICK_EXTERN_C AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid);
// The out-value may be NULL even on success (Apple's header marks it CFTypeRef _Nullable *
// _Nonnull, CF_RETURNS_RETAINED).
VENNICK_EXTERN_C AXError
AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                              CFTypeRef _Nullable* _Nonnull value CF_RETURNS_RETAINED);
// Not called yet: several attributes in one message. Declaration from the generated bindings
// (docs.rs accessibility-sys and objc2-application-services): element, array of attribute
// names, options, out-array of values (+1).
VENNICK_EXTERN_C AXError AXUIElementCopyMultipleAttributeValues(
    AXUIElementRef element, CFArrayRef attributes, AXCopyMultipleAttributeOptions options,
    CFArrayRef _Nullable* _Nonnull values CF_RETURNS_RETAINED);
// The names of the attributes an element answers. Declaration from the generated bindings
// (docs.rs accessibility-sys and objc2-application-services): element, out-array of CFStrings (+1).
VENNICK_EXTERN_C AXError AXUIElementCopyAttributeNames(
    AXUIElementRef element, CFArrayRef _Nullable* _Nonnull names CF_RETURNS_RETAINED);
// Whether an attribute may be written. Declaration from Apple's AXUIElement.h reference and
// public copies of that header: element, attribute name, out-Boolean; errors include
// kAXErrorAttributeUnsupported, kAXErrorNoValue and kAXErrorCannotComplete (a timeout).
VENNICK_EXTERN_C AXError AXUIElementIsAttributeSettable(AXUIElementRef element,
                                                        CFStringRef attribute, Boolean* settable);
VENNICK_EXTERN_C AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                                      CFTypeRef value);
VENNICK_EXTERN_C CFTypeID AXUIElementGetTypeID(void);
VENNICK_EXTERN_C CFTypeID AXValueGetTypeID(void);
VENNICK_EXTERN_C AXValueType AXValueGetType(AXValueRef value);
VENNICK_EXTERN_C Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr);

CF_ASSUME_NONNULL_END
