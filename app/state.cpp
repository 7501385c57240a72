// Definitions of the process-wide globals and their start values.
#include "app/state.h"

#include <signal.h>
#include <unistd.h>

#include "trigger/hit_test.h"

namespace vennick {

double OVERLAY_PT = 0;
std::mutex outLock;
std::atomic<bool> enabled = false;
std::atomic<bool> armed = false;
platform::CFRunLoopObject* tapLoop = nullptr;
platform::CFMachPort tap;
platform::CFRunLoopSource tapSource;
std::optional<bool> hookLost;
int64_t shotCounter = 0;
platform::DispatchQueue worker;
int32_t parentPid = 0;
std::vector<uint32_t> tapTypes;
uint64_t tapMask = 0;
std::atomic<FinderProcess> finderProcess;
platform::AXUIElement tapAX;
platform::AXUIElement systemWide;
std::vector<std::string> CONTAINERS;

// Constant-initialised: it exists before any thread does.
constinit TriggerCell currentTrigger;

TriggerState TriggerCell::readWaiting() const {
  std::lock_guard lock(mutex_);
  return readLocked();
}

TriggerState TriggerCell::readLocked() const {
  TriggerState copy;
  copy.mods = mods_.load(std::memory_order_relaxed);
  copy.button = button_.load(std::memory_order_relaxed);
  copy.key = key_.load(std::memory_order_relaxed);
  copy.keyHeld = keyHeld_.load(std::memory_order_relaxed);
  const int64_t swallowUp = swallowUp_.load(std::memory_order_relaxed);
  if (swallowUp >= 0) copy.swallowUp = static_cast<uint32_t>(swallowUp);
  copy.swallowUpButton = swallowUpButton_.load(std::memory_order_relaxed);
  copy.generation = generation_.load(std::memory_order_relaxed);
  return copy;
}

void TriggerCell::publish(TriggerState value) {
  value.generation = generation_.load(std::memory_order_relaxed) + 1;
  const uint64_t sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  // Each store releases: a reader that sees it also sees the odd sequence number stored above.
  mods_.store(value.mods, std::memory_order_release);
  button_.store(value.button, std::memory_order_release);
  key_.store(value.key, std::memory_order_release);
  keyHeld_.store(value.keyHeld, std::memory_order_release);
  swallowUp_.store(value.swallowUp ? int64_t{*value.swallowUp} : -1, std::memory_order_release);
  swallowUpButton_.store(value.swallowUpButton, std::memory_order_release);
  generation_.store(value.generation, std::memory_order_release);
  sequence_.store(sequence + 2, std::memory_order_release);
}

void TriggerCell::set(int64_t mods, int64_t button, int64_t key) {
  std::lock_guard lock(mutex_);
  TriggerState value = readLocked();
  value.mods = mods;
  value.button = button;
  value.key = key;
  value.keyHeld = false;
  value.swallowUp.reset();
  publish(value);
}

void TriggerCell::storePending(const TriggerState& decided) {
  std::lock_guard lock(mutex_);
  TriggerState value = readLocked();
  if (value.generation != decided.generation) return;
  value.keyHeld = decided.keyHeld;
  value.swallowUp = decided.swallowUp;
  value.swallowUpButton = decided.swallowUpButton;
  publish(value);
}

void TriggerCell::forgetPending() {
  std::lock_guard lock(mutex_);
  TriggerState value = readLocked();
  value.keyHeld = false;
  value.swallowUp.reset();
  publish(value);
}

void TriggerCell::reset(const TriggerState& start) {
  std::lock_guard lock(mutex_);
  publish(start);
}

void storePending(const TriggerState& decided) {
  currentTrigger.storePending(decided);
}

void setTrigger(int64_t mods, int64_t button, int64_t key) {
  currentTrigger.set(mods, button, key);
}

void forgetPendingReleases() {
  currentTrigger.forgetPending();
}

void createGlobals() {
  OVERLAY_PT = 600.0;
  // outLock is a constant-initialised mutex: it exists before any thread does.
  enabled = true;
  armed = false;
  TriggerState start;
  start.mods = 2;
  start.button = 1;
  start.key = -1;
  currentTrigger.reset(start);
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
  followFinder();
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
