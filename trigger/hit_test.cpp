// The Finder hit test: the Accessibility element under the point decides when it can be asked;
// otherwise the frontmost sufficiently opaque on-screen window does. Finder's process id is
// cached in finderPid and searched for again only when the cached process is gone.
#include "trigger/hit_test.h"

#include <cmath>
#include <limits>

#include "app/state.h"
#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "platform/window_server.h"

namespace vennick {
namespace {

constexpr std::string_view kFinderBundleId = "com.apple.finder";

// Windows less opaque than this are looked through.
constexpr double kMinimumAlpha = 0.01;

// The owner process id of a window entry; 0 when it is missing, not a number, or not a 32-bit
// integer value.
int32_t ownerOf(const platform::PlistDictionary& window) {
  const auto it = window.find(platform::kCGWindowOwnerPID);
  if (it == window.end()) return 0;
  const double* n = std::get_if<double>(&it->second.value);
  if (!n || !std::isfinite(*n) || *n < std::numeric_limits<int32_t>::min() ||
      *n > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return static_cast<int32_t>(*n);
}

// Whether the window entry is looked through because it is nearly invisible.
bool isNearlyInvisible(const platform::PlistDictionary& window) {
  const auto it = window.find(platform::kCGWindowAlpha);
  if (it == window.end()) return false;
  const double* alpha = std::get_if<double>(&it->second.value);
  return alpha && *alpha < kMinimumAlpha;
}

}  // namespace

bool isFinderAt(platform::Point point) {
  const int32_t finder = currentFinderPid();
  if (finder == 0) return false;
  // The element is released on every path by its handle.
  platform::AXUIElement element;
  if (platform::AXUIElementCopyElementAtPosition(tapAX, platform::toFloat(point.x),
                                                 platform::toFloat(point.y),
                                                 &element) == platform::kAXErrorSuccess &&
      element) {
    int32_t pid = 0;
    if (platform::AXUIElementGetPid(element, &pid) == platform::kAXErrorSuccess) {
      return pid == finder;
    }
  }
  return isFinderWindowAt(point);
}

int32_t currentFinderPid() {
  if (finderPid != 0) {
    const platform::NSRunningApplication cached =
        platform::runningApplicationWithProcessIdentifier(finderPid);
    if (cached && !platform::isTerminated(cached)) return finderPid;
  }
  const auto finders = platform::runningApplicationsWithBundleIdentifier(kFinderBundleId);
  finderPid = finders.empty() ? 0 : platform::processIdentifier(finders.front());
  return finderPid;
}

bool isFinderWindowAt(platform::Point point) {
  const int32_t owner = windowOwnerAt(point);
  return owner != 0 && owner == currentFinderPid();
}

int32_t windowOwnerAt(platform::Point point) {
  const auto list = platform::CGWindowListCopyWindowInfo(platform::kCGWindowListOptionOnScreenOnly,
                                                         platform::kCGNullWindowID);
  if (!list || list->empty()) return 0;
  // A list that is not all dictionaries is unusable as a whole.
  for (const platform::PlistValue& entry : *list) {
    if (!std::holds_alternative<platform::PlistDictionary>(entry.value)) return 0;
  }
  for (const platform::PlistValue& entry : *list) {
    const auto& window = std::get<platform::PlistDictionary>(entry.value);
    const auto bounds = window.find(platform::kCGWindowBounds);
    if (bounds == window.end() ||
        !std::holds_alternative<platform::PlistDictionary>(bounds->second.value)) {
      continue;
    }
    const auto rect = platform::CGRectMakeWithDictionaryRepresentation(bounds->second);
    if (!rect || !platform::CGRectContainsPoint(*rect, point)) continue;
    if (isNearlyInvisible(window)) continue;
    return ownerOf(window);
  }
  return 0;
}

}  // namespace vennick
