// Every constant of the platform headers whose value crosses into the SDK (an event type, flag or
// field the tap hands over, a tap's location, placement and options, window-list and capture
// options, bitmap and drawing values, Accessibility result codes, kinds of boxed value and
// options, the file manager's directory and domain, the activation policy, the activity options,
// the normalization forms)
// is the SDK's own value: a wrong one fails the build. Nothing here is compiled into code.

// The platform headers first: the SDK defines some of their names (kCGNullWindowID) as macros.
#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "platform/runtime.h"
#include "platform/unicode.h"
#include "platform/window_server.h"

namespace platform {
// The platform constants whose SDK namesakes are macros, taken before the SDK's headers define
// those macros over their names.
constexpr auto kPlatformNullWindowID = kCGNullWindowID;
}  // namespace platform

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <CoreFoundation/CoreFoundation.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

namespace platform {
namespace {

// Whether a platform constant and the SDK's hold the same number (compared as numbers: the two
// are of different enumeration types).
template <class Platform, class Sdk>
constexpr bool same(Platform platform, Sdk sdk) {
  return static_cast<long long>(platform) == static_cast<long long>(sdk);
}

// ---- Event tap ----------------------------------------------------------------------------------

static_assert(same(kCGEventLeftMouseDown, ::kCGEventLeftMouseDown));
static_assert(same(kCGEventLeftMouseUp, ::kCGEventLeftMouseUp));
static_assert(same(kCGEventRightMouseDown, ::kCGEventRightMouseDown));
static_assert(same(kCGEventRightMouseUp, ::kCGEventRightMouseUp));
static_assert(same(kCGEventKeyDown, ::kCGEventKeyDown));
static_assert(same(kCGEventKeyUp, ::kCGEventKeyUp));
static_assert(same(kCGEventScrollWheel, ::kCGEventScrollWheel));
static_assert(same(kCGEventOtherMouseDown, ::kCGEventOtherMouseDown));
static_assert(same(kCGEventOtherMouseUp, ::kCGEventOtherMouseUp));
static_assert(same(kCGEventTapDisabledByTimeout, ::kCGEventTapDisabledByTimeout));
static_assert(same(kCGEventTapDisabledByUserInput, ::kCGEventTapDisabledByUserInput));

static_assert(same(kCGEventFlagMaskAlphaShift, ::kCGEventFlagMaskAlphaShift));
static_assert(same(kCGEventFlagMaskShift, ::kCGEventFlagMaskShift));
static_assert(same(kCGEventFlagMaskControl, ::kCGEventFlagMaskControl));
static_assert(same(kCGEventFlagMaskAlternate, ::kCGEventFlagMaskAlternate));
static_assert(same(kCGEventFlagMaskCommand, ::kCGEventFlagMaskCommand));
static_assert(same(kCGEventFlagMaskNumericPad, ::kCGEventFlagMaskNumericPad));
static_assert(same(kCGEventFlagMaskHelp, ::kCGEventFlagMaskHelp));
static_assert(same(kCGEventFlagMaskSecondaryFn, ::kCGEventFlagMaskSecondaryFn));

static_assert(same(kCGMouseEventButtonNumber, ::kCGMouseEventButtonNumber));
static_assert(same(kCGKeyboardEventAutorepeat, ::kCGKeyboardEventAutorepeat));
static_assert(same(kCGKeyboardEventKeycode, ::kCGKeyboardEventKeycode));

static_assert(same(kCGSessionEventTap, ::kCGSessionEventTap));
static_assert(same(kCGHeadInsertEventTap, ::kCGHeadInsertEventTap));
static_assert(same(kCGEventTapOptionDefault, ::kCGEventTapOptionDefault));
static_assert(same(kCGEventTapOptionListenOnly, ::kCGEventTapOptionListenOnly));

// ---- Window list, capture and drawing -----------------------------------------------------------

static_assert(same(kCGWindowListOptionOnScreenOnly, ::kCGWindowListOptionOnScreenOnly));
static_assert(same(kPlatformNullWindowID, kCGNullWindowID));  // the SDK's macro
static_assert(same(kCGWindowListOptionIncludingWindow, ::kCGWindowListOptionIncludingWindow));
static_assert(same(kCGWindowImageDefault, ::kCGWindowImageDefault));
static_assert(same(kCGWindowImageBoundsIgnoreFraming, ::kCGWindowImageBoundsIgnoreFraming));
static_assert(same(kCGWindowImageNominalResolution, ::kCGWindowImageNominalResolution));
static_assert(same(kCGImageAlphaPremultipliedLast, ::kCGImageAlphaPremultipliedLast));
static_assert(same(kCGInterpolationHigh, ::kCGInterpolationHigh));

// ---- Accessibility ------------------------------------------------------------------------------

static_assert(same(kAXErrorSuccess, ::kAXErrorSuccess));
static_assert(same(kAXErrorFailure, ::kAXErrorFailure));
static_assert(same(kAXErrorIllegalArgument, ::kAXErrorIllegalArgument));
static_assert(same(kAXErrorInvalidUIElement, ::kAXErrorInvalidUIElement));
static_assert(same(kAXErrorCannotComplete, ::kAXErrorCannotComplete));
static_assert(same(kAXErrorAttributeUnsupported, ::kAXErrorAttributeUnsupported));
static_assert(same(kAXErrorNotImplemented, ::kAXErrorNotImplemented));
static_assert(same(kAXErrorAPIDisabled, ::kAXErrorAPIDisabled));
static_assert(same(kAXErrorNoValue, ::kAXErrorNoValue));
static_assert(same(kAXValueCGPointType, ::kAXValueCGPointType));
static_assert(same(kAXValueCGSizeType, ::kAXValueCGSizeType));
static_assert(same(kAXValueCGRectType, ::kAXValueCGRectType));
static_assert(same(kAXValueCFRangeType, ::kAXValueCFRangeType));
static_assert(same(kAXValueAXErrorType, ::kAXValueAXErrorType));
static_assert(same(kAXCopyMultipleAttributeOptionStopOnError,
                   ::kAXCopyMultipleAttributeOptionStopOnError));

// ---- Unicode text -------------------------------------------------------------------------------

static_assert(same(kCFStringNormalizationFormD, ::kCFStringNormalizationFormD));
static_assert(same(kCFStringNormalizationFormC, ::kCFStringNormalizationFormC));

// ---- File manager and application ---------------------------------------------------------------

static_assert(same(NSDesktopDirectory, ::NSDesktopDirectory));
static_assert(same(NSUserDomainMask, ::NSUserDomainMask));
static_assert(same(NSApplicationActivationPolicyProhibited,
                   ::NSApplicationActivationPolicyProhibited));
static_assert(same(NSActivityIdleSystemSleepDisabled, ::NSActivityIdleSystemSleepDisabled));
static_assert(same(NSActivityUserInitiated, ::NSActivityUserInitiated));
static_assert(same(NSActivityUserInitiatedAllowingIdleSystemSleep,
                   ::NSActivityUserInitiatedAllowingIdleSystemSleep));
static_assert(same(NSActivityLatencyCritical, ::NSActivityLatencyCritical));

}  // namespace
}  // namespace platform
