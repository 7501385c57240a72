// The window server: the global event tap and event fields, the on-screen window list, displays
// and their modes, the screen-recording permission, screen capture (the modern asynchronous
// capture and the legacy call looked up by name), bitmap drawing and PNG output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.h"
#include "platform/main_thread.h"
#include "platform/ref.h"
#include "platform/url.h"

namespace platform {

// ---- Event tap -------------------------------------------------------------------------------

// An input event. The tap callback may read it while the call lasts; returning it lets it pass.
struct CGEventObject;

enum : uint32_t {
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventRightMouseDown = 3,
  kCGEventRightMouseUp = 4,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventScrollWheel = 22,
  kCGEventOtherMouseDown = 25,
  kCGEventOtherMouseUp = 26,
  kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
  kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};

enum : uint64_t {
  kCGEventFlagMaskAlphaShift = 0x10000,
  kCGEventFlagMaskShift = 0x20000,
  kCGEventFlagMaskControl = 0x40000,
  kCGEventFlagMaskAlternate = 0x80000,
  kCGEventFlagMaskCommand = 0x100000,
  kCGEventFlagMaskNumericPad = 0x200000,
  kCGEventFlagMaskHelp = 0x400000,
  kCGEventFlagMaskSecondaryFn = 0x800000,
};

enum : uint32_t {
  kCGMouseEventButtonNumber = 3,
  kCGKeyboardEventAutorepeat = 8,
  kCGKeyboardEventKeycode = 9,
};

enum : uint32_t { kCGSessionEventTap = 1 };
enum : uint32_t { kCGHeadInsertEventTap = 0 };
enum : uint32_t { kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1 };

// proxy, type, event, user data; returns the event to pass it, or nullptr to delete it.
using CGEventTapCallBack = CGEventObject* (*)(void* proxy, uint32_t type, CGEventObject* event,
                                              void* userInfo);

struct CFMachPortObject;
using CFMachPort = Ref<CFMachPortObject>;
struct CFRunLoopSourceObject;
using CFRunLoopSource = Ref<CFRunLoopSourceObject>;
struct CFRunLoopObject;  // a run loop (platform/runtime.h)

// An empty handle when the tap cannot be created.
CFMachPort CGEventTapCreate(uint32_t tap, uint32_t place, uint32_t options,
                            uint64_t eventsOfInterest, CGEventTapCallBack callback, void* userInfo);
CFRunLoopSource CFMachPortCreateRunLoopSource(const CFMachPort& port, int64_t order);
CFRunLoopObject* CFRunLoopGetMain();
inline constexpr std::string_view kCFRunLoopCommonModes = "kCFRunLoopCommonModes";
void CFRunLoopAddSource(CFRunLoopObject* loop, const CFRunLoopSource& source,
                        std::string_view mode);
void CFRunLoopRemoveSource(CFRunLoopObject* loop, const CFRunLoopSource& source,
                           std::string_view mode);
// Stops the port for good; its run-loop source leaves every run loop.
void CFMachPortInvalidate(const CFMachPort& port);
void CGEventTapEnable(const CFMachPort& tap, bool enable);
// Whether the tap is switched on (false after the system switched it off, or once invalidated).
bool CGEventTapIsEnabled(const CFMachPort& tap);

Point CGEventGetLocation(CGEventObject* event);
uint64_t CGEventGetFlags(CGEventObject* event);
int64_t CGEventGetIntegerValueField(CGEventObject* event, uint32_t field);

// ---- Window list -----------------------------------------------------------------------------

// A property-list value, as the window list's dictionaries hold them.
struct PlistValue;
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;
using PlistArray = std::vector<PlistValue>;
struct PlistValue {
  std::variant<std::monostate, bool, double, std::string, PlistArray, PlistDictionary> value;
};

enum : uint32_t { kCGWindowListOptionOnScreenOnly = 1 };
enum : uint32_t { kCGNullWindowID = 0 };
inline constexpr std::string_view kCGWindowBounds = "kCGWindowBounds";
inline constexpr std::string_view kCGWindowAlpha = "kCGWindowAlpha";
inline constexpr std::string_view kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr std::string_view kCGWindowNumber = "kCGWindowNumber";

// One entry per on-screen window, frontmost first, or nothing.
std::optional<PlistArray> CGWindowListCopyWindowInfo(uint32_t option, uint32_t relativeToWindow);
// The same list with each window's dictionary holding only the keys given: the rest of each
// dictionary is never converted, which is what a caller that reads a few entries of every window
// pays for. An entry that is no dictionary comes whole.
std::optional<PlistArray> CGWindowListCopyWindowInfo(uint32_t option, uint32_t relativeToWindow,
                                                     std::initializer_list<std::string_view> keys);

// A rectangle from its dictionary form ("X", "Y", "Width", "Height" numbers), or nothing.
std::optional<Rect> CGRectMakeWithDictionaryRepresentation(const PlistValue& dictionary);

// ---- Displays --------------------------------------------------------------------------------

using CGDirectDisplayID = uint32_t;
struct CGDisplayModeObject;
using CGDisplayMode = Ref<CGDisplayModeObject>;

// Fills up to maxDisplays identifiers in the system's order and sets *count; returns an error
// code (0 for success) that callers may ignore.
int32_t CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* count);
CGDirectDisplayID CGMainDisplayID();
Rect CGDisplayBounds(CGDirectDisplayID display);
CGDisplayMode CGDisplayCopyDisplayMode(CGDirectDisplayID display);  // empty when none
size_t CGDisplayModeGetWidth(const CGDisplayMode& mode);
size_t CGDisplayModeGetPixelWidth(const CGDisplayMode& mode);

// ---- Screen recording permission -------------------------------------------------------------

bool CGPreflightScreenCaptureAccess();
// Asks the user (the system's prompt, on the main thread only).
VENNICK_MAIN_THREAD bool CGRequestScreenCaptureAccess();

// ---- Images ----------------------------------------------------------------------------------

struct CGImageObject;
using CGImage = Ref<CGImageObject>;
size_t CGImageGetWidth(const CGImage& image);
size_t CGImageGetHeight(const CGImage& image);

// ---- Modern capture (asynchronous, macOS 14 and later) ---------------------------------------

struct SCDisplayObject;
using SCDisplay = Ref<SCDisplayObject>;
struct SCWindowObject;
using SCWindow = Ref<SCWindowObject>;
struct SCRunningApplicationObject;
using SCRunningApplication = Ref<SCRunningApplicationObject>;
struct SCContentFilterObject;
using SCContentFilter = Ref<SCContentFilterObject>;

struct SCShareableContent {
  std::vector<SCDisplay> displays;
  std::vector<SCWindow> windows;
};

// Calls the handler once, later, on another thread, with the content or with nothing.
void SCShareableContentGet(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                           std::function<void(std::optional<SCShareableContent>)> handler);
CGDirectDisplayID SCDisplayGetDisplayID(const SCDisplay& display);
SCRunningApplication SCWindowGetOwningApplication(const SCWindow& window);  // empty when none
int32_t SCRunningApplicationGetProcessID(const SCRunningApplication& application);
SCContentFilter SCContentFilterCreate(const SCDisplay& display,
                                      const std::vector<SCWindow>& excludingWindows);

// The stream configuration's settings that a still capture uses.
struct SCStreamConfiguration {
  Rect sourceRect;    // in the display's own coordinates, in points
  size_t width = 0;   // pixels
  size_t height = 0;  // pixels
  bool showsCursor = true;
};

// Calls the handler once, later, on another thread, with an image or with nothing.
void SCScreenshotManagerCaptureImage(const SCContentFilter& filter,
                                     const SCStreamConfiguration& configuration,
                                     std::function<void(CGImage)> handler);

// ---- Legacy capture, looked up by name -------------------------------------------------------

enum : uint32_t { kCGWindowListOptionIncludingWindow = 8 };
enum : uint32_t {
  kCGWindowImageDefault = 0,
  kCGWindowImageBoundsIgnoreFraming = 1,
  kCGWindowImageNominalResolution = 16,
};
// The null rectangle: with kCGWindowListOptionIncludingWindow, the window's own bounds.
inline constexpr Rect CGRectNull{std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity(), 0, 0};
// The legacy window-list capture, CGWindowListCreateImage: looked up by name among the code
// already loaded into the process (dlsym with the default search handle), never linked directly,
// and called with these arguments when found. The image it creates, or an empty handle when the
// function is not there or gives no image.
CGImage CGWindowListCreateImageLookedUp(Rect screenBounds, uint32_t listOption, uint32_t windowID,
                                        uint32_t imageOption);
// Its sibling over a list of windows, CGWindowListCreateImageFromArray, looked up and called the
// same way: exactly the listed windows (by number, frontmost first) inside the rectangle,
// composited. An empty handle when the function is not there or gives no image.
CGImage CGWindowListCreateImageFromArrayLookedUp(Rect screenBounds,
                                                 const std::vector<uint32_t>& windowIDs,
                                                 uint32_t imageOption);

// ---- Bitmap drawing --------------------------------------------------------------------------

struct CGColorSpaceObject;
using CGColorSpace = Ref<CGColorSpaceObject>;
struct CGContextObject;
using CGContext = Ref<CGContextObject>;
struct CGGradientObject;
using CGGradient = Ref<CGGradientObject>;

enum : uint32_t { kCGImageAlphaPremultipliedLast = 1 };

CGColorSpace CGColorSpaceCreateDeviceRGB();
// A bitmap context with its own buffer (data must be nullptr); empty on failure.
CGContext CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                size_t bytesPerRow, const CGColorSpace& space, uint32_t bitmapInfo);
// components: count × (red, green, blue, alpha); locations: count values from 0 to 1.
CGGradient CGGradientCreateWithColorComponents(const CGColorSpace& space, const double* components,
                                               const double* locations, size_t count);
// Start and end in the context's coordinates, origin at the bottom-left corner.
void CGContextDrawLinearGradient(const CGContext& context, const CGGradient& gradient,
                                 Point startPoint, Point endPoint, uint32_t options);
CGImage CGBitmapContextCreateImage(const CGContext& context);
enum : int32_t { kCGInterpolationHigh = 3 };
void CGContextSetInterpolationQuality(const CGContext& context, int32_t quality);
// Draws the image scaled into the rectangle (context coordinates, origin at the bottom-left).
void CGContextDrawImage(const CGContext& context, Rect rect, const CGImage& image);
// The context's own pixels (bytesPerRow × height bytes, top row first), while the context lives.
uint8_t* CGBitmapContextGetData(const CGContext& context);

// ---- PNG output ------------------------------------------------------------------------------

struct CGImageDestinationObject;
using CGImageDestination = Ref<CGImageDestinationObject>;
inline constexpr std::string_view kUTTypePNG = "public.png";

CGImageDestination CGImageDestinationCreateWithURL(const Url& url, std::string_view type,
                                                   size_t count);  // empty on failure
void CGImageDestinationAddImage(const CGImageDestination& destination, const CGImage& image);
bool CGImageDestinationFinalize(const CGImageDestination& destination);

}  // namespace platform
