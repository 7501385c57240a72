// Temporary scaffolding so the build links while the Accessibility trees, running applications
// and the window list are written. Delete each definition when its real one lands.
#include <cstdlib>

#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "platform/window_server.h"

#define PENDING() std::abort()
namespace platform {
AXUIElement AXUIElementCreateSystemWide() { PENDING(); }
AXError AXUIElementSetMessagingTimeout(const AXUIElement&, float) { PENDING(); }
AXError AXUIElementCopyElementAtPosition(const AXUIElement&, float, float, AXUIElement*) { PENDING(); }
AXError AXUIElementGetPid(const AXUIElement&, int32_t*) { PENDING(); }
AXError AXUIElementCopyAttributeValue(const AXUIElement&, std::string_view, std::optional<AXValue>*) { PENDING(); }
AXError AXUIElementSetAttributeValue(const AXUIElement&, std::string_view, const AXValue&) { PENDING(); }
NSRunningApplication runningApplicationWithProcessIdentifier(int32_t) { PENDING(); }
std::vector<NSRunningApplication> runningApplicationsWithBundleIdentifier(std::string_view) { PENDING(); }
bool isTerminated(const NSRunningApplication&) { PENDING(); }
int32_t processIdentifier(const NSRunningApplication&) { PENDING(); }
std::optional<PlistArray> CGWindowListCopyWindowInfo(uint32_t, uint32_t) { PENDING(); }
std::optional<Rect> CGRectMakeWithDictionaryRepresentation(const PlistValue&) { PENDING(); }
}  // namespace platform
