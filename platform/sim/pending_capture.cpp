// Temporary scaffolding so the build links while displays, capture, drawing, PNG output and the
// desktop services are written. Delete each definition when its real one lands.
#include <cstdlib>

#include "platform/desktop.h"
#include "platform/window_server.h"

// Each platform call defined here for displays, screen capture, bitmap drawing, PNG output and
// desktop services ends the process the moment it is called. The bodies share no state and ignore
// their arguments, so there is no order of calls to keep. std::abort is declared noreturn, which
// lets the functions with a result compile without a return statement. It throws nothing, so a
// catch block around a call, such as the one in runGuarded, does not contain it.
#define PENDING() std::abort()
namespace platform {
// The process ends before either pointer is written, so no caller sees an empty display list or an
// error code.
int32_t CGGetActiveDisplayList(uint32_t, CGDirectDisplayID*, uint32_t*) { PENDING(); }
CGDirectDisplayID CGMainDisplayID() { PENDING(); }
Rect CGDisplayBounds(CGDirectDisplayID) { PENDING(); }
CGDisplayMode CGDisplayCopyDisplayMode(CGDirectDisplayID) { PENDING(); }
size_t CGDisplayModeGetWidth(const CGDisplayMode&) { PENDING(); }
size_t CGDisplayModeGetPixelWidth(const CGDisplayMode&) { PENDING(); }
// Neither answer comes back: a caller's branch for denied access is not reached, any more than the
// one for granted access.
bool CGPreflightScreenCaptureAccess() { PENDING(); }
bool CGRequestScreenCaptureAccess() { PENDING(); }
size_t CGImageGetWidth(const CGImage&) { PENDING(); }
size_t CGImageGetHeight(const CGImage&) { PENDING(); }
// The callback is not invoked, not even with an empty optional, so code waiting for it does not go
// on to a failure path.
void SCShareableContentGet(bool, bool, std::function<void(std::optional<SCShareableContent>)>) { PENDING(); }
CGDirectDisplayID SCDisplayGetDisplayID(const SCDisplay&) { PENDING(); }
SCRunningApplication SCWindowGetOwningApplication(const SCWindow&) { PENDING(); }
int32_t SCRunningApplicationGetProcessID(const SCRunningApplication&) { PENDING(); }
SCContentFilter SCContentFilterCreate(const SCDisplay&, const std::vector<SCWindow>&) { PENDING(); }
void SCScreenshotManagerCaptureImage(const SCContentFilter&, const SCStreamConfiguration&, std::function<void(CGImage)>) { PENDING(); }
// A lookup ends the process instead of reporting an absent symbol with a null pointer.
void* dlsymDefault(const char*) { PENDING(); }
CGColorSpace CGColorSpaceCreateDeviceRGB() { PENDING(); }
CGContext CGBitmapContextCreate(void*, size_t, size_t, size_t, size_t, const CGColorSpace&, uint32_t) { PENDING(); }
CGGradient CGGradientCreateWithColorComponents(const CGColorSpace&, const double*, const double*, size_t) { PENDING(); }
void CGContextDrawLinearGradient(const CGContext&, const CGGradient&, Point, Point, uint32_t) { PENDING(); }
CGImage CGBitmapContextCreateImage(const CGContext&) { PENDING(); }
CGImageDestination CGImageDestinationCreateWithURL(const Url&, std::string_view, size_t) { PENDING(); }
void CGImageDestinationAddImage(const CGImageDestination&, const CGImage&) { PENDING(); }
bool CGImageDestinationFinalize(const CGImageDestination&) { PENDING(); }
void pasteboardClearContents() { PENDING(); }
bool pasteboardWriteObjects(const std::vector<Url>&) { PENDING(); }
void activateFileViewerSelectingURLs(const std::vector<Url>&) { PENDING(); }
std::optional<std::string> userDefaultsStringForKey(std::string_view) { PENDING(); }
std::string NSTemporaryDirectory() { PENDING(); }
bool isOperatingSystemAtLeastVersion(int, int, int) { PENDING(); }
}  // namespace platform
