// The Finder hit test: the Accessibility element under the point decides when it can be asked;
// otherwise the frontmost sufficiently opaque on-screen window does. Finder's process is kept by
// the main thread, from the workspace's launch and termination notices, and read here as one
// atomic value; the kernel's record of when a process started tells a recycled process id from
// Finder.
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

// The kernel's start time as kept: its low 32 bits, which differ between two processes that had
// the same id (an id comes back only after the whole range has been used, never within seconds).
uint32_t lowBits(int64_t started) {
  return static_cast<uint32_t>(static_cast<uint64_t>(started));
}

// Whether the kept id still belongs to the process that started then (kept with a start time).
bool startedThen(const FinderProcess& kept) {
  const std::optional<int64_t> started = platform::procPidInfoStartTime(kept.pid);
  return started && lowBits(*started) == kept.started;
}

// Whether the kept process still runs. Without a start time, LaunchServices answers (main thread).
bool stillRuns(const FinderProcess& kept) {
  if (kept.started != 0) return startedThen(kept);
  const platform::NSRunningApplication running =
      platform::runningApplicationWithProcessIdentifier(kept.pid);
  return running && !platform::isTerminated(running);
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
  const int32_t owner = windowOwnerAt(point);
  return owner != 0 && owner == finder;
}

int32_t currentFinderPid() {
  const FinderProcess kept = finderProcess.load();
  if (kept.pid == 0) return 0;
  // When its start could not be read, the id alone tells.
  return kept.started == 0 || startedThen(kept) ? kept.pid : 0;
}

bool isFinderWindowAt(platform::Point point) {
  const int32_t owner = windowOwnerAt(point);
  return owner != 0 && owner == currentFinderPid();
}

int32_t windowOwnerAt(platform::Point point) {
  // Only the three entries read here are converted, for every window.
  const auto list = platform::CGWindowListCopyWindowInfo(
      platform::kCGWindowListOptionOnScreenOnly, platform::kCGNullWindowID,
      {platform::kCGWindowBounds, platform::kCGWindowAlpha, platform::kCGWindowOwnerPID});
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

void findFinder() {
  const FinderProcess kept = finderProcess.load();
  if (kept.pid != 0 && stillRuns(kept)) return;
  FinderProcess found;
  for (const platform::NSRunningApplication& application :
       platform::runningApplicationsWithBundleIdentifier(kFinderBundleId)) {
    if (platform::isTerminated(application)) continue;
    found.pid = platform::processIdentifier(application);
    found.started = lowBits(platform::procPidInfoStartTime(found.pid).value_or(0));
    break;
  }
  finderProcess.store(found);
}

void followFinder() {
  // Any application's launch or end may concern Finder: a Finder launched, the kept one ended,
  // or its id taken by another process. The kept one's end is taken at its word: the process may
  // linger a moment after the notice, and a Finder launched right after it must not be missed.
  static const bool following = [] {
    platform::NSWorkspaceObserveApplications(
        [](platform::ApplicationNotice notice, const platform::NSRunningApplication& application) {
          if (notice == platform::ApplicationNotice::didTerminate &&
              platform::processIdentifier(application) == finderProcess.load().pid) {
            finderProcess.store(FinderProcess{});
          }
          findFinder();
        });
    return true;
  }();
  (void)following;
  finderProcess.store(FinderProcess{});
  findFinder();
}

}  // namespace vennick
