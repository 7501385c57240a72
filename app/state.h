// The process-wide state: every global the helper shares between its parts, created once by the
// start-up sequence (createGlobals) before any second thread exists, and never released.
#pragma once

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

// Trigger settings and switches: read and written on the main thread only after start-up.
extern bool enabled;
extern bool armed;
extern std::optional<uint32_t> swallowUp;
extern int64_t swallowUpButton;
extern int64_t trigMods;
extern int64_t trigButton;
extern int64_t trigKey;
extern bool keyHeld;
// The installed event tap and its run-loop source; empty until the hook is installed, and again
// while the tap watch has removed it for want of the Accessibility permission.
extern platform::CFMachPort tap;
extern platform::CFRunLoopSource tapSource;
// While the tap watch has taken the hook away: the "trusted" value of the last status it sent.
// Nothing while the hook is installed or was never installed.
extern std::optional<bool> hookLost;

// Number of reports made so far; used on the worker only.
extern int64_t shotCounter;
// Runs resolutions and reports one at a time, in the order posted.
extern platform::DispatchQueue worker;
// The host's process id: its windows are left out of the backdrop.
extern int32_t parentPid;

extern std::vector<uint32_t> tapTypes;
extern uint64_t tapMask;

// Finder's process id as last found; 0 when none is known. Main thread only.
extern int32_t finderPid;
// System-wide element for queries inside the event tap's callback (0.3 s messaging timeout).
extern platform::AXUIElement tapAX;
// System-wide element for resolutions on the worker.
extern platform::AXUIElement systemWide;

// Roles at which the resolver's upward walk stops.
extern std::vector<std::string> CONTAINERS;

// Start-up steps 1 to 12: gives every global its start value, creates the worker queue and the
// two system-wide elements, ignores SIGPIPE and makes the process a background application.
// Safe to call again (tests do, to start from the defaults).
void createGlobals();

}  // namespace vennick
