// The global event tap: installed once, on the main run loop; its callback hands every event to
// trigger recognition.
#include "trigger/tap.h"

#include "app/state.h"
#include "channel/channel.h"
#include "platform/accessibility.h"
#include "trigger/recognition.h"

namespace vennick {

bool startTap() {
  if (tap) return true;
  if (!platform::AXIsProcessTrusted()) return false;
  platform::CFMachPort created =
      platform::CGEventTapCreate(platform::kCGSessionEventTap, platform::kCGHeadInsertEventTap,
                                 platform::kCGEventTapOptionDefault, tapMask, tapCallback, nullptr);
  if (!created) return false;
  tap = created;
  {
    // The run loop keeps the source; our reference ends with this block.
    const platform::CFRunLoopSource source = platform::CFMachPortCreateRunLoopSource(tap, 0);
    platform::CFRunLoopAddSource(platform::CFRunLoopGetMain(), source,
                                 platform::kCFRunLoopCommonModes);
  }
  platform::CGEventTapEnable(tap, true);
  log("mouse hook on", WhenFull::keep);
  send(statusMessage(true, true), WhenFull::keep);
  return true;
}

platform::CGEventObject* tapCallback(void*, uint32_t type, platform::CGEventObject* event, void*) {
  // Held for the whole call, whatever recognition does with it.
  const auto held = platform::Ref<platform::CGEventObject>::retain(event);
  return onEvent(type, event);
}

}  // namespace vennick
