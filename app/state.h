// The process-wide state: every global the helper shares between its parts, created once by the
// start-up sequence (createGlobals) before any second thread exists, and never released.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/runtime.h"
#include "platform/window_server.h"

namespace vennick {

// Side of the square backdrop around the pointer, in points.
extern double OVERLAY_PT;
// Serialises writes to standard output.
extern std::mutex outLock;

// Trigger settings and switches. The commands change them on the main thread; the event tap's
// callback reads them on the tap's thread. The two switches are atomics. The trigger's settings
// and its pending releases change together: under triggerLock, which is held only to copy or
// store them (never across a call of the platform), through readTrigger, storePending and
// setTrigger.
extern std::atomic<bool> enabled;
extern std::atomic<bool> armed;
extern std::mutex triggerLock;
extern std::optional<uint32_t> swallowUp;
extern int64_t swallowUpButton;
extern int64_t trigMods;
extern int64_t trigButton;
extern int64_t trigKey;
extern bool keyHeld;

// One consistent copy of the trigger's settings and pending releases, with the number of the
// setting it belongs to.
struct TriggerState {
  int64_t mods = 0;
  int64_t button = 0;
  int64_t key = 0;
  bool keyHeld = false;
  std::optional<uint32_t> swallowUp;
  int64_t swallowUpButton = -1;
  uint64_t setting = 0;
};
TriggerState readTrigger();
// Stores the pending releases of `state` (keyHeld, swallowUp, swallowUpButton), unless the
// trigger was set anew since `state` was read: a new trigger starts with nothing pending.
void storePending(const TriggerState& state);
// A new trigger, with nothing pending.
void setTrigger(int64_t mods, int64_t button, int64_t key);

// The event tap's own thread: its run loop holds the tap's source and nothing else, so that input
// waits only for the tap's callback. Started once per process, at start-up.
extern platform::CFRunLoopObject* tapLoop;
// The installed event tap and its run-loop source; empty until the hook is installed, and again
// while the tap watch has removed it for want of the Accessibility permission. Used on the tap's
// thread only.
extern platform::CFMachPort tap;
extern platform::CFRunLoopSource tapSource;
// While the tap watch has taken the hook away: the "trusted" value of the last status it sent.
// Nothing while the hook is installed or was never installed. Used on the tap's thread only.
extern std::optional<bool> hookLost;

// Number of reports made so far; used on the worker only.
extern int64_t shotCounter;
// Runs resolutions and reports one at a time, in the order posted.
extern platform::DispatchQueue worker;
// The host's process id: its windows are left out of the backdrop.
extern int32_t parentPid;

extern std::vector<uint32_t> tapTypes;
extern uint64_t tapMask;

// Finder's process id as last found; 0 when none is known. Read and written by the tap's callback.
extern std::atomic<int32_t> finderPid;
// System-wide element for queries inside the event tap's callback (0.3 s messaging timeout).
extern platform::AXUIElement tapAX;
// System-wide element for resolutions on the worker.
extern platform::AXUIElement systemWide;

// Roles at which the resolver's upward walk stops.
extern std::vector<std::string> CONTAINERS;

// The options and reason of the activity the process keeps for its life: the user waits on its
// answers, so the system must not nap it; idle sleep stays allowed.
inline constexpr uint64_t kActivityOptions =
    platform::NSActivityUserInitiatedAllowingIdleSystemSleep | platform::NSActivityLatencyCritical;
inline constexpr const char* kActivityReason = "Watching for the trigger gesture";

// Start-up steps 1 to 12: gives every global its start value, creates the worker queue and the
// two system-wide elements, starts the tap's thread (once per process), ignores SIGPIPE, makes
// the process a background application and begins its activity. Safe to call again (tests do, to
// start from the defaults).
void createGlobals();

}  // namespace vennick
