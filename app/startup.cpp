// The start-up sequence after the globals: the reader thread, "ready", the tap watch, the first
// attempt to install the hook, its report and retry timer, then the main loop.
#include "app/startup.h"

#include "app/state.h"
#include "channel/channel.h"
#include "channel/commands.h"
#include "platform/accessibility.h"
#include "platform/runtime.h"
#include "trigger/tap.h"

namespace vennick {

void announceAndHook(bool withReader) {
  if (withReader) platform::NSThreadStart([] { commands(); });
  send(readyMessage());
  // The watch runs for the process's life; the run loop keeps the timer.
  platform::NSTimerScheduledRepeating(kTapWatchInterval,
                                      [](platform::NSTimerObject*) { watchTap(); });
  if (startTap()) return;
  sendError("hook", platform::AXIsProcessTrusted() ? "Could not install the mouse hook"
                                                   : "Accessibility permission is off");
  send(statusMessage(false, platform::AXIsProcessTrusted()));
  // Silent retries: success speaks through startTap, failure was reported once above. The main
  // run loop keeps the timer until it invalidates itself.
  platform::NSTimerScheduledRepeating(2.0, [](platform::NSTimerObject* timer) {
    if (startTap()) platform::NSTimerInvalidate(timer);
  });
}

void startUp() {
  createGlobals();
  announceAndHook(/*withReader=*/true);
  platform::NSApplicationRun();
}

}  // namespace vennick
