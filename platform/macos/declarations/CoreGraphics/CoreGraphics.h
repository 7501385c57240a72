// Declarations of the CoreGraphics calls the macOS backend uses, written from Apple's
// documentation for the Linux compile check (see ../README.md). Not used on a Mac.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#define CG_EXTERN VENNICK_EXTERN_C

// Nullability: the event calls' (CGEventTapCreate's result and user data, the getters' event)
// are quoted in the project's API notes from public copies of Apple's CGEvent.h; the display
// mode's release takes NULL (Apple's CGDisplayConfiguration.h, the same notes).
// UNCONFIRMED: _Nullable on the other object parameters (images, contexts, colour spaces,
// gradients, display modes, the rectangle dictionary) and results, which follows the Swift forms
// on Apple's pages (optional parameters and results) and CoreGraphics's habit of answering NULL
// with 0 or nothing; nothing in the backend depends on a parameter being nullable.
CF_ASSUME_NONNULL_BEGIN

// ---- Geometry (64-bit: CGFloat is double) -----------------------------------------------------

typedef double CGFloat;
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
typedef struct CGPoint CGPoint;
struct CGSize {
  CGFloat width;
  CGFloat height;
};
typedef struct CGSize CGSize;
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGRect CGRect;

CG_EXTERN bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef _Nullable dict,
                                                      CGRect* _Nullable rect);
// The null rectangle (a global constant, not a macro): passed to the window capture with
// kCGWindowListOptionIncludingWindow, the window's own bounds.
CG_EXTERN const CGRect CGRectNull;

typedef CF_ENUM(int32_t, CGError) { kCGErrorSuccess = 0 };

// ---- Events and the event tap -----------------------------------------------------------------

typedef struct CF_BRIDGED_TYPE(id) __CGEvent* CGEventRef;
typedef struct __CGEventTapProxy* CGEventTapProxy;
typedef uint64_t CGEventMask;

// The event types the helper tells apart, and the two that report a disabled tap.
typedef CF_ENUM(uint32_t, CGEventType) {
  kCGEventNull = 0,
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventRightMouseDown = 3,
  kCGEventRightMouseUp = 4,
  kCGEventMouseMoved = 5,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventScrollWheel = 22,
  kCGEventOtherMouseDown = 25,
  kCGEventOtherMouseUp = 26,
  kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
  kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};

// The modifier masks (the IOKit event flags they are defined as).
typedef CF_OPTIONS(uint64_t, CGEventFlags) {
  kCGEventFlagMaskAlphaShift = 0x00010000,
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
  kCGEventFlagMaskNumericPad = 0x00200000,
  kCGEventFlagMaskHelp = 0x00400000,
  kCGEventFlagMaskSecondaryFn = 0x00800000,
  kCGEventFlagMaskNonCoalesced = 0x00000100,
};

typedef CF_ENUM(uint32_t, CGEventField) {
  kCGMouseEventButtonNumber = 3,
  kCGKeyboardEventAutorepeat = 8,
  kCGKeyboardEventKeycode = 9,
};

typedef CF_ENUM(uint32_t, CGEventTapLocation) {
  kCGHIDEventTap = 0,
  kCGSessionEventTap = 1,
  kCGAnnotatedSessionEventTap = 2,
};
typedef CF_ENUM(uint32_t, CGEventTapPlacement) {
  kCGHeadInsertEventTap = 0,
  kCGTailAppendEventTap = 1,
};
typedef CF_ENUM(uint32_t, CGEventTapOptions) {
  kCGEventTapOptionDefault = 0,
  kCGEventTapOptionListenOnly = 1,
};

typedef CGEventRef _Nullable (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type,
                                                   CGEventRef event, void* _Nullable userInfo);

// NULL when the tap is refused.
CG_EXTERN CFMachPortRef _Nullable CGEventTapCreate(CGEventTapLocation tap,
                                                   CGEventTapPlacement place,
                                                   CGEventTapOptions options,
                                                   CGEventMask eventsOfInterest,
                                                   CGEventTapCallBack callback,
                                                   void* _Nullable userInfo) CF_RETURNS_RETAINED;
CG_EXTERN void CGEventTapEnable(CFMachPortRef tap, bool enable);
// Whether a tap is still enabled (the periodic check of the tap).
CG_EXTERN bool CGEventTapIsEnabled(CFMachPortRef tap);
CG_EXTERN CGPoint CGEventGetLocation(CGEventRef _Nullable event);
CG_EXTERN CGEventFlags CGEventGetFlags(CGEventRef _Nullable event);
CG_EXTERN int64_t CGEventGetIntegerValueField(CGEventRef _Nullable event, CGEventField field);

// ---- Window list ------------------------------------------------------------------------------

typedef uint32_t CGWindowID;
// Both option types are CF_OPTIONS(uint32_t). The values 8, 1 and 16 are confirmed against
// public copies of Apple's CGWindow.h (the project's API notes, "Later findings"), agreeing with
// the generated bindings (docs.rs core-graphics) and the .NET bindings.
typedef CF_OPTIONS(uint32_t, CGWindowListOption) {
  kCGWindowListOptionOnScreenOnly = 1,
  kCGWindowListOptionIncludingWindow = 8,
};
typedef CF_OPTIONS(uint32_t, CGWindowImageOption) {
  kCGWindowImageDefault = 0,
  kCGWindowImageBoundsIgnoreFraming = 1,
  kCGWindowImageNominalResolution = 16,
};
#define kCGNullWindowID ((CGWindowID)0)

CG_EXTERN CFArrayRef _Nullable CGWindowListCopyWindowInfo(
    CGWindowListOption option, CGWindowID relativeToWindow) CF_RETURNS_RETAINED;
CG_EXTERN const CFStringRef kCGWindowBounds;
CG_EXTERN const CFStringRef kCGWindowAlpha;
CG_EXTERN const CFStringRef kCGWindowOwnerPID;
CG_EXTERN const CFStringRef kCGWindowNumber;

// ---- Displays ---------------------------------------------------------------------------------

typedef uint32_t CGDirectDisplayID;
typedef struct CF_BRIDGED_TYPE(id) CGDisplayMode* CGDisplayModeRef;

CG_EXTERN CGError CGGetActiveDisplayList(uint32_t maxDisplays,
                                         CGDirectDisplayID* _Nullable activeDisplays,
                                         uint32_t* _Nullable displayCount);
CG_EXTERN CGDirectDisplayID CGMainDisplayID(void);
CG_EXTERN CGRect CGDisplayBounds(CGDirectDisplayID display);
CG_EXTERN CGDisplayModeRef _Nullable CGDisplayCopyDisplayMode(CGDirectDisplayID display)
    CF_RETURNS_RETAINED;
CG_EXTERN size_t CGDisplayModeGetWidth(CGDisplayModeRef _Nullable mode);
CG_EXTERN size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef _Nullable mode);
CG_EXTERN void CGDisplayModeRelease(CGDisplayModeRef _Nullable mode);

// ---- Screen-recording permission (macOS 10.15) ------------------------------------------------

CG_EXTERN bool CGPreflightScreenCaptureAccess(void) API_AVAILABLE_MACOS(10.15);
CG_EXTERN bool CGRequestScreenCaptureAccess(void) API_AVAILABLE_MACOS(10.15);

// ---- Images and bitmap drawing ----------------------------------------------------------------

typedef struct CF_BRIDGED_TYPE(id) CGImage* CGImageRef;
typedef struct CF_BRIDGED_TYPE(id) CGColorSpace* CGColorSpaceRef;
typedef struct CF_BRIDGED_TYPE(id) CGContext* CGContextRef;
typedef struct CF_BRIDGED_TYPE(id) CGGradient* CGGradientRef;
typedef CF_OPTIONS(uint32_t, CGBitmapInfo) { kCGBitmapAlphaInfoMask = 0x1F };
typedef CF_ENUM(uint32_t, CGImageAlphaInfo) {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
};
// CF_OPTIONS(uint32_t); the values 1 and 2 are confirmed against public copies of Apple's
// CGGradient.h (the project's API notes, "Later findings") and the .NET bindings' table.
typedef CF_OPTIONS(uint32_t, CGGradientDrawingOptions) {
  kCGGradientDrawsBeforeStartLocation = 1,
  kCGGradientDrawsAfterEndLocation = 2,
};

// The legacy capture: deprecated in macOS 14.0 and obsoleted in 15.0 (an SDK of 15.0 or later
// rejects a direct call once the deployment target reaches 15.0; reports of builds failing with
// "'CGWindowListCreateImage' is unavailable: obsoleted in macOS 15.0"). The backend never calls
// it directly: it looks it up with dlsym and takes the pointer's type from this declaration.
CG_EXTERN CGImageRef _Nullable CGWindowListCreateImage(
    CGRect screenBounds, CGWindowListOption listOption, CGWindowID windowID,
    CGWindowImageOption imageOption) CF_RETURNS_RETAINED
    __attribute__((availability(macos, introduced = 10.5, deprecated = 14.0, obsoleted = 15.0)));

// Its sibling over a list of windows, with the same availability (the project's API notes,
// "Later findings"), reached through dlsym as well. `windowArray` holds the CGWindowID values
// themselves as the array's members.
CG_EXTERN CGImageRef _Nullable CGWindowListCreateImageFromArray(
    CGRect screenBounds, CFArrayRef windowArray,
    CGWindowImageOption imageOption) CF_RETURNS_RETAINED
    __attribute__((availability(macos, introduced = 10.5, deprecated = 14.0, obsoleted = 15.0)));

CG_EXTERN size_t CGImageGetWidth(CGImageRef _Nullable image);
CG_EXTERN size_t CGImageGetHeight(CGImageRef _Nullable image);
CG_EXTERN CGColorSpaceRef _Nullable CGColorSpaceCreateDeviceRGB(void) CF_RETURNS_RETAINED;
CG_EXTERN CGContextRef _Nullable CGBitmapContextCreate(void* _Nullable data, size_t width,
                                                       size_t height, size_t bitsPerComponent,
                                                       size_t bytesPerRow,
                                                       CGColorSpaceRef _Nullable space,
                                                       CGBitmapInfo bitmapInfo) CF_RETURNS_RETAINED;
// UNCONFIRMED against a header: the argument order of the next three comes from public calls
// and generated bindings (docs.rs core-graphics2 / objc2-core-graphics); Apple's pages show only
// the Swift forms, which agree.
// UNCONFIRMED: the nullability here (space, components and the result nullable, locations
// nullable: evenly spaced when NULL) follows the Swift forms on Apple's pages (optional colour
// space and locations, optional result).
CG_EXTERN CGGradientRef _Nullable CGGradientCreateWithColorComponents(
    CGColorSpaceRef _Nullable space, const CGFloat* _Nullable components,
    const CGFloat* _Nullable locations, size_t count) CF_RETURNS_RETAINED;
CG_EXTERN void CGContextDrawLinearGradient(CGContextRef _Nullable c,
                                           CGGradientRef _Nullable gradient, CGPoint startPoint,
                                           CGPoint endPoint, CGGradientDrawingOptions options);
CG_EXTERN CGImageRef _Nullable CGBitmapContextCreateImage(CGContextRef _Nullable context)
    CF_RETURNS_RETAINED;
// Drawing a captured image scaled into a bitmap (the scene recorder's average window colour).
// CGInterpolationQuality is CF_ENUM(int32_t); kCGInterpolationHigh is 3 (public copies of Apple's
// CGContext.h, the project's API notes, "Later findings"; the .NET bindings agree).
typedef CF_ENUM(int32_t, CGInterpolationQuality) {
  kCGInterpolationDefault = 0,
  kCGInterpolationNone = 1,
  kCGInterpolationLow = 2,
  kCGInterpolationHigh = 3,
  kCGInterpolationMedium = 4,
};
CG_EXTERN void CGContextSetInterpolationQuality(CGContextRef _Nullable c,
                                                CGInterpolationQuality quality);
CG_EXTERN void CGContextDrawImage(CGContextRef _Nullable c, CGRect rect,
                                  CGImageRef _Nullable image);
// The bitmap's own buffer (borrowed; NULL for a context that is not a bitmap context). The C form
// from the generated bindings (docs.rs core-graphics2 / objc2-core-graphics); Apple's page gives
// the Swift form, an optional raw pointer, which agrees.
CG_EXTERN void* _Nullable CGBitmapContextGetData(CGContextRef _Nullable context);

CF_ASSUME_NONNULL_END
