// Definitions of the process-wide globals and their start values.
#include "app/state.h"

#include <signal.h>
#include <unistd.h>

namespace vennick {

double OVERLAY_PT = 0;
std::mutex outLock;
std::atomic<bool> enabled = false;
std::atomic<bool> armed = false;
std::mutex triggerLock;
std::optional<uint32_t> swallowUp;
int64_t swallowUpButton = 0;
int64_t trigMods = 0;
int64_t trigButton = 0;
int64_t trigKey = 0;
bool keyHeld = false;
platform::CFRunLoopObject* tapLoop = nullptr;
platform::CFMachPort tap;
platform::CFRunLoopSource tapSource;
std::optional<bool> hookLost;
int64_t shotCounter = 0;
platform::DispatchQueue worker;
int32_t parentPid = 0;
std::vector<uint32_t> tapTypes;
uint64_t tapMask = 0;
std::atomic<int32_t> finderPid = 0;
platform::AXUIElement tapAX;
platform::AXUIElement systemWide;
std::vector<std::string> CONTAINERS;

namespace {

// The number of the trigger setting in force; guarded by triggerLock.
uint64_t triggerSetting = 0;

}  // namespace

TriggerState readTrigger() {
  std::lock_guard lock(triggerLock);
  return TriggerState{trigMods,  trigButton,      trigKey,       keyHeld,
                      swallowUp, swallowUpButton, triggerSetting};
}

void storePending(const TriggerState& state) {
  std::lock_guard lock(triggerLock);
  if (state.setting != triggerSetting) return;
  keyHeld = state.keyHeld;
  swallowUp = state.swallowUp;
  swallowUpButton = state.swallowUpButton;
}

void setTrigger(int64_t mods, int64_t button, int64_t key) {
  std::lock_guard lock(triggerLock);
  trigMods = mods;
  trigButton = button;
  trigKey = key;
  keyHeld = false;
  swallowUp.reset();
  ++triggerSetting;
}

void createGlobals() {
  OVERLAY_PT = 600.0;
  // outLock is a constant-initialised mutex: it exists before any thread does.
  enabled = true;
  armed = false;
  {
    std::lock_guard lock(triggerLock);
    swallowUp.reset();
    swallowUpButton = -1;
    trigMods = 2;
    trigButton = 1;
    trigKey = -1;
    keyHeld = false;
    ++triggerSetting;
  }
  tap = nullptr;
  tapSource = nullptr;
  hookLost.reset();
  shotCounter = 0;
  worker = platform::dispatchQueueCreateSerial("vennick.worker");
  parentPid = static_cast<int32_t>(getppid());
  tapTypes = {platform::kCGEventLeftMouseDown,  platform::kCGEventLeftMouseUp,
              platform::kCGEventRightMouseDown, platform::kCGEventRightMouseUp,
              platform::kCGEventOtherMouseDown, platform::kCGEventOtherMouseUp,
              platform::kCGEventScrollWheel,    platform::kCGEventKeyDown,
              platform::kCGEventKeyUp};
  tapMask = 0;
  for (uint32_t type : tapTypes) {
    if (type < 64) tapMask |= uint64_t{1} << type;
  }
  finderPid = 0;
  tapAX = platform::AXUIElementCreateSystemWide();
  systemWide = platform::AXUIElementCreateSystemWide();
  // Where each handle keeps its own timeout, the worker's gets 1.5 s. Where the platform keeps one
  // timeout for the whole process (any system-wide element sets it), the tap's 0.3 s, set last,
  // is that value: no hit test in the tap's callback may wait longer, and the resolver gives its
  // elements 1.5 s each instead.
  platform::AXUIElementSetMessagingTimeout(systemWide, 1.5f);
  platform::AXUIElementSetMessagingTimeout(tapAX, 0.3f);
  CONTAINERS = {"AXWindow",  "AXApplication", "AXScrollArea", "AXOutline", "AXList", "AXTable",
                "AXBrowser", "AXSplitGroup",  "AXTabGroup",   "AXToolbar", "AXSheet"};
  // The tap's thread, with its run loop, lives as long as the process: one for all calls.
  static platform::CFRunLoopObject* const tapThreadLoop = platform::NSThreadStartWithRunLoop();
  tapLoop = tapThreadLoop;
  signal(SIGPIPE, SIG_IGN);
  platform::NSApplicationSetActivationPolicy(platform::NSApplicationActivationPolicyProhibited);
  // Kept for the process's life: a windowless background process that is never frontmost is
  // otherwise napped (its timers coalesced, its priority lowered) while the user waits on it.
  platform::NSProcessInfoBeginActivity(kActivityOptions, kActivityReason);
}

}  // namespace vennick
