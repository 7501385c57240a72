// Declarations of the CoreGraphics calls the macOS backend uses, written from Apple's
// documentation for the Linux compile check (see ../README.md). Not used on a Mac.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#define CG_EXTERN VENNICK_EXTERN_C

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

CG_EXTERN bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);
// The null rectangle (a global constant, not a macro): passed to the window capture with
// kCGWindowListOptionIncludingWindow, the window's own bounds.
CG_EXTERN const CGRect CGRectNull;

typedef int32_t CGError;
enum { kCGErrorSuccess = 0 };

// ---- Events and the event tap -----------------------------------------------------------------

typedef struct CF_BRIDGED_TYPE(id) __CGEvent* CGEventRef;
typedef struct __CGEventTapProxy* CGEventTapProxy;
typedef uint32_t CGEventType;
typedef uint64_t CGEventMask;
typedef uint64_t CGEventFlags;
typedef uint32_t CGEventField;
typedef uint32_t CGEventTapLocation;
typedef uint32_t CGEventTapPlacement;
typedef uint32_t CGEventTapOptions;

enum { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 };
enum { kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1 };
enum { kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1 };

typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                         void* userInfo);

CG_EXTERN CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                                         CGEventTapOptions options, CGEventMask eventsOfInterest,
                                         CGEventTapCallBack callback,
                                         void* userInfo) CF_RETURNS_RETAINED;
CG_EXTERN void CGEventTapEnable(CFMachPortRef tap, bool enable);
// Whether a tap is still enabled (the periodic check of the tap).
CG_EXTERN bool CGEventTapIsEnabled(CFMachPortRef tap);
CG_EXTERN CGPoint CGEventGetLocation(CGEventRef event);
CG_EXTERN CGEventFlags CGEventGetFlags(CGEventRef event);
CG_EXTERN int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);

// ---- Window list ------------------------------------------------------------------------------

typedef uint32_t CGWindowID;
typedef uint32_t CGWindowListOption;
typedef uint32_t CGWindowImageOption;
enum { kCGWindowListOptionOnScreenOnly = 1 };
enum { kCGWindowImageDefault = 0 };
// UNCONFIRMED on Apple's pages (which give the names only): the values 8, 1 and 16, from the
// generated bindings (docs.rs core-graphics, display module: kCGWindowListOptionIncludingWindow
// 8u32, kCGWindowImageBoundsIgnoreFraming 1u32, kCGWindowImageNominalResolution 1 << 4) and the
// .NET bindings' CGWindowListOptions (IncludingWindow = 1 << 3); an older window module of the
// same crate gave 1 << 4 for IncludingWindow, which its later versions correct to 8.
enum { kCGWindowListOptionIncludingWindow = 8 };
enum {
  kCGWindowImageBoundsIgnoreFraming = 1,
  kCGWindowImageNominalResolution = 16,
};
#define kCGNullWindowID ((CGWindowID)0)

CG_EXTERN CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                CGWindowID relativeToWindow) CF_RETURNS_RETAINED;
CG_EXTERN const CFStringRef kCGWindowBounds;
CG_EXTERN const CFStringRef kCGWindowAlpha;
CG_EXTERN const CFStringRef kCGWindowOwnerPID;
CG_EXTERN const CFStringRef kCGWindowNumber;
// CGWindowListCreateImage is deliberately not declared: the backend reaches it only through
// dlsym, with its own declaration of the function's type.

// ---- Displays ---------------------------------------------------------------------------------

typedef uint32_t CGDirectDisplayID;
typedef struct CF_BRIDGED_TYPE(id) CGDisplayMode* CGDisplayModeRef;

CG_EXTERN CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* activeDisplays,
                                         uint32_t* displayCount);
CG_EXTERN CGDirectDisplayID CGMainDisplayID(void);
CG_EXTERN CGRect CGDisplayBounds(CGDirectDisplayID display);
CG_EXTERN CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display) CF_RETURNS_RETAINED;
CG_EXTERN size_t CGDisplayModeGetWidth(CGDisplayModeRef mode);
CG_EXTERN size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode);
CG_EXTERN void CGDisplayModeRelease(CGDisplayModeRef mode);

// ---- Screen-recording permission (macOS 10.15) ------------------------------------------------

CG_EXTERN bool CGPreflightScreenCaptureAccess(void) API_AVAILABLE_MACOS(10.15);
CG_EXTERN bool CGRequestScreenCaptureAccess(void) API_AVAILABLE_MACOS(10.15);

// ---- Images and bitmap drawing ----------------------------------------------------------------

typedef struct CF_BRIDGED_TYPE(id) CGImage* CGImageRef;
// CGWindowListCreateImage's sibling over a list of windows, declared for its type only: the
// backend reaches it through dlsym as well. `windowArray` holds the CGWindowID values themselves
// as the array's members.
CG_EXTERN CGImageRef CGWindowListCreateImageFromArray(CGRect screenBounds, CFArrayRef windowArray,
                                                      CGWindowImageOption imageOption)
    CF_RETURNS_RETAINED;
typedef struct CF_BRIDGED_TYPE(id) CGColorSpace* CGColorSpaceRef;
typedef struct CF_BRIDGED_TYPE(id) CGContext* CGContextRef;
typedef struct CF_BRIDGED_TYPE(id) CGGradient* CGGradientRef;
typedef uint32_t CGBitmapInfo;
typedef uint32_t CGImageAlphaInfo;
enum { kCGImageAlphaPremultipliedLast = 1 };
// UNCONFIRMED on Apple's pages (which give names only): the values 1 and 2, from the .NET
// bindings' CGGradientDrawingOptions table (learn.microsoft.com,
// coregraphics.cggradientdrawingoptions); the type's width (32 bits) from the Swift page's
// init(rawValue: UInt32).
typedef uint32_t CGGradientDrawingOptions;
enum {
  kCGGradientDrawsBeforeStartLocation = 1,
  kCGGradientDrawsAfterEndLocation = 2,
};

CG_EXTERN size_t CGImageGetWidth(CGImageRef image);
CG_EXTERN size_t CGImageGetHeight(CGImageRef image);
CG_EXTERN CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) CF_RETURNS_RETAINED;
CG_EXTERN CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                             size_t bitsPerComponent, size_t bytesPerRow,
                                             CGColorSpaceRef space,
                                             uint32_t bitmapInfo) CF_RETURNS_RETAINED;
// UNCONFIRMED against a header: the argument order of the next three comes from public calls
// and generated bindings (docs.rs core-graphics2 / objc2-core-graphics); Apple's pages show only
// the Swift forms, which agree.
CG_EXTERN CGGradientRef CGGradientCreateWithColorComponents(CGColorSpaceRef space,
                                                            const CGFloat* components,
                                                            const CGFloat* locations,
                                                            size_t count) CF_RETURNS_RETAINED;
CG_EXTERN void CGContextDrawLinearGradient(CGContextRef c, CGGradientRef gradient,
                                           CGPoint startPoint, CGPoint endPoint,
                                           CGGradientDrawingOptions options);
CG_EXTERN CGImageRef CGBitmapContextCreateImage(CGContextRef context) CF_RETURNS_RETAINED;
// Drawing a captured image scaled into a bitmap (the scene recorder's average window colour).
// CGInterpolationQuality is an enumeration (Apple's page), so an integer needs a cast to become
// one. UNCONFIRMED: its width (32-bit signed, from generated bindings that give it as i32) and the
// value of kCGInterpolationHigh (3, from the .NET bindings' CGInterpolationQuality table: Default
// 0, None 1, Low 2, High 3, Medium 4).
enum CGInterpolationQuality : int32_t {
  kCGInterpolationDefault = 0,
  kCGInterpolationNone = 1,
  kCGInterpolationLow = 2,
  kCGInterpolationHigh = 3,
  kCGInterpolationMedium = 4,
};
CG_EXTERN void CGContextSetInterpolationQuality(CGContextRef c, CGInterpolationQuality quality);
CG_EXTERN void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
// The bitmap's own buffer (borrowed; NULL for a context that is not a bitmap context). The C form
// from the generated bindings (docs.rs core-graphics2 / objc2-core-graphics); Apple's page gives
// the Swift form, an optional raw pointer, which agrees.
CG_EXTERN void* CGBitmapContextGetData(CGContextRef context);
