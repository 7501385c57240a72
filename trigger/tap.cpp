// The global event tap: installed on the run loop of a thread of its own, where nothing else runs,
// so that the user's input waits only for the tap's callback, never for the main thread's work;
// the callback hands every event to trigger recognition.
#include "trigger/tap.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/state.h"
#include "channel/channel.h"
#include "platform/accessibility.h"
#include "platform/runtime.h"
#include "trigger/recognition.h"

namespace vennick {

namespace {

// Work handed from another thread to the tap's thread, shared by the caller and the block that
// runs it, so that either may be done with it first.
struct Handover {
  std::function<bool()> work;
  platform::DispatchSemaphore done = platform::dispatchSemaphoreCreate(0);
  bool result = false;  // written on the tap's thread before `done` is signalled
  std::atomic<bool> finished{false};
};

// Runs `work` on the tap's thread and waits for it, at most kTapThreadWait: its result, or
// nothing when it was not done in time (the tap's thread was in a callback that did not end). The
// work then stays queued and runs whole, later: every change it makes to the tap is made there, in
// one piece, and it tells the host what it did itself. `last` is the caller's latest hand-over of
// this kind: while that one has not run, nothing more is queued behind it and the answer is
// nothing at once. At once on the tap's thread itself.
std::optional<bool> onTapThread(std::shared_ptr<Handover>& last, std::function<bool()> work) {
  if (platform::CFRunLoopGetCurrent() == tapLoop) return work();
  if (last && !last->finished.load(std::memory_order_acquire)) return std::nullopt;
  auto handover = std::make_shared<Handover>();
  handover->work = std::move(work);
  last = handover;
  platform::CFRunLoopPerformBlock(tapLoop, [handover] {
    // Signalled however the work ends.
    struct Finish {
      Handover& handover;
      ~Finish() {
        handover.finished.store(true, std::memory_order_release);
        platform::dispatchSemaphoreSignal(handover.done);
      }
    } finish{*handover};
    handover->result = handover->work();
  });
  if (!platform::dispatchSemaphoreWait(handover->done, kTapThreadWait)) return std::nullopt;
  return handover->result;
}

// The latest hand-overs of startTap and watchTap; touched by their callers (the main thread) only.
std::shared_ptr<Handover> lastStart;
std::shared_ptr<Handover> lastWatch;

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
  // A new tap has seen no press yet, whatever the one before it saw.
  forgetPendingReleases();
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
  // Without a tap every release passes unseen.
  forgetPendingReleases();
}

// `trusted`: the Accessibility permission as the caller found it, on its own thread (the check
// asks the system's privacy service, which the tap's thread never waits on).
bool startTapHere(bool trusted) {
  if (tap) return true;
  if (!trusted) return false;
  if (!installTap()) return false;
  log("mouse hook on", WhenFull::keep);
  send(statusMessage(true, true), WhenFull::keep);
  return true;
}

void watchTapHere(bool trusted) {
  if (tap) {
    if (!trusted) {
      removeTap();
      hookLost = false;
      send(statusMessage(false, false), WhenFull::keep);
      return;
    }
    if (platform::CGEventTapIsEnabled(tap)) return;
    // Off for a while: whatever went by meanwhile was never seen.
    forgetPendingReleases();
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
  if (startTapHere(trusted)) {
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
  const bool trusted = platform::AXIsProcessTrusted();
  return onTapThread(lastStart, [trusted] { return startTapHere(trusted); }).value_or(false);
}

void watchTap() {
  const bool trusted = platform::AXIsProcessTrusted();
  onTapThread(lastWatch, [trusted] {
    watchTapHere(trusted);
    return true;
  });
}

platform::CGEventObject* tapCallback(void*, uint32_t type, platform::CGEventObject* event, void*) {
  // Held for the whole call, whatever recognition does with it.
  const auto held = platform::Ref<platform::CGEventObject>::retain(event);
  return onEvent(type, event);
}

}  // namespace vennick
