// The global event tap: installed once, on the main run loop; its callback hands every event to
// trigger recognition.
#include "trigger/tap.h"

#include "app/state.h"
#include "channel/channel.h"
#include "platform/accessibility.h"
#include "trigger/recognition.h"

namespace vennick {

namespace {

// Creates the tap and puts it on the main run loop, switched on; false when it cannot be made.
bool installTap() {
  platform::CFMachPort created =
      platform::CGEventTapCreate(platform::kCGSessionEventTap, platform::kCGHeadInsertEventTap,
                                 platform::kCGEventTapOptionDefault, tapMask, tapCallback, nullptr);
  if (!created) return false;
  tap = created;
  // Kept so that the watch can take the source off the run loop again.
  tapSource = platform::CFMachPortCreateRunLoopSource(tap, 0);
  platform::CFRunLoopAddSource(platform::CFRunLoopGetMain(), tapSource,
                               platform::kCFRunLoopCommonModes);
  platform::CGEventTapEnable(tap, true);
  return true;
}

// Takes the tap off the run loop and invalidates it, so that no input waits on it any more.
void removeTap() {
  if (tapSource) {
    platform::CFRunLoopRemoveSource(platform::CFRunLoopGetMain(), tapSource,
                                    platform::kCFRunLoopCommonModes);
  }
  platform::CFMachPortInvalidate(tap);
  tap = nullptr;
  tapSource = nullptr;
}

}  // namespace

bool startTap() {
  if (tap) return true;
  if (!platform::AXIsProcessTrusted()) return false;
  if (!installTap()) return false;
  log("mouse hook on", WhenFull::keep);
  send(statusMessage(true, true), WhenFull::keep);
  return true;
}

void watchTap() {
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
  if (trusted && startTap()) {
    hookLost.reset();
    return;
  }
  if (trusted != *hookLost) {
    hookLost = trusted;
    send(statusMessage(false, trusted), WhenFull::keep);
  }
}

platform::CGEventObject* tapCallback(void*, uint32_t type, platform::CGEventObject* event, void*) {
  // Held for the whole call, whatever recognition does with it.
  const auto held = platform::Ref<platform::CGEventObject>::retain(event);
  return onEvent(type, event);
}

}  // namespace vennick
