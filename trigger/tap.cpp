// The global event tap: installed on the run loop of a thread of its own, where nothing else runs,
// so that the user's input waits only for the tap's callback, never for the main thread's work;
// the callback hands every event to trigger recognition.
#include "trigger/tap.h"

#include <functional>
#include <limits>

#include "app/state.h"
#include "channel/channel.h"
#include "platform/accessibility.h"
#include "platform/runtime.h"
#include "trigger/recognition.h"

namespace vennick {

namespace {

// Runs `work` on the tap's thread and waits for it: at once when called there. The tap's thread
// never waits for another, so the wait ends when the tap's current event is answered.
void onTapThread(const std::function<void()>& work) {
  if (platform::CFRunLoopGetCurrent() == tapLoop) {
    work();
    return;
  }
  const platform::DispatchSemaphore done = platform::dispatchSemaphoreCreate(0);
  // Signalled however the work ends.
  struct Signal {
    platform::DispatchSemaphore semaphore;
    ~Signal() { platform::dispatchSemaphoreSignal(semaphore); }
  };
  platform::CFRunLoopPerformBlock(tapLoop, [&work, done] {
    const Signal signal{done};
    work();
  });
  platform::dispatchSemaphoreWait(done, std::numeric_limits<double>::infinity());
}

// Creates the tap and puts it on the tap's run loop, switched on; false when it cannot be made.
// On the tap's thread.
bool installTap() {
  platform::CFMachPort created =
      platform::CGEventTapCreate(platform::kCGSessionEventTap, platform::kCGHeadInsertEventTap,
                                 platform::kCGEventTapOptionDefault, tapMask, tapCallback, nullptr);
  if (!created) return false;
  tap = created;
  // Kept so that the watch can take the source off the run loop again.
  tapSource = platform::CFMachPortCreateRunLoopSource(tap, 0);
  platform::CFRunLoopAddSource(tapLoop, tapSource, platform::kCFRunLoopCommonModes);
  platform::CGEventTapEnable(tap, true);
  return true;
}

// Takes the tap off the run loop and invalidates it, so that no input waits on it any more. On
// the tap's thread, so that no callback of the tap is running meanwhile.
void removeTap() {
  if (tapSource) {
    platform::CFRunLoopRemoveSource(tapLoop, tapSource, platform::kCFRunLoopCommonModes);
  }
  platform::CFMachPortInvalidate(tap);
  tap = nullptr;
  tapSource = nullptr;
}

bool startTapHere() {
  if (tap) return true;
  if (!platform::AXIsProcessTrusted()) return false;
  if (!installTap()) return false;
  log("mouse hook on", WhenFull::keep);
  send(statusMessage(true, true), WhenFull::keep);
  return true;
}

void watchTapHere() {
  if (tap) {
    if (!platform::AXIsProcessTrusted()) {
      removeTap();
      hookLost = false;
      send(statusMessage(false, false), WhenFull::keep);
      return;
    }
    if (platform::CGEventTapIsEnabled(tap)) return;
    platform::CGEventTapEnable(tap, true);
    if (platform::CGEventTapIsEnabled(tap)) return;
    // Dead for good (as after sleep): a new tap in its place; the host hears only if none comes.
    removeTap();
    if (installTap()) return;
    hookLost = true;
    send(statusMessage(false, true), WhenFull::keep);
    return;
  }
  if (!hookLost) return;  // never installed: the start-up retry is at work
  const bool trusted = platform::AXIsProcessTrusted();
  if (trusted && startTapHere()) {
    hookLost.reset();
    return;
  }
  if (trusted != *hookLost) {
    hookLost = trusted;
    send(statusMessage(false, trusted), WhenFull::keep);
  }
}

}  // namespace

bool startTap() {
  bool installed = false;
  onTapThread([&installed] { installed = startTapHere(); });
  return installed;
}

void watchTap() {
  onTapThread(watchTapHere);
}

platform::CGEventObject* tapCallback(void*, uint32_t type, platform::CGEventObject* event, void*) {
  // Held for the whole call, whatever recognition does with it.
  const auto held = platform::Ref<platform::CGEventObject>::retain(event);
  return onEvent(type, event);
}

}  // namespace vennick
