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
  // "ready" is queued before the reader thread exists, so it is the first line the host reads:
  // no usage error and no answer of the worker can come before it. The lines a process sends
  // once are kept even when the host is far behind.
  send(readyMessage(), WhenFull::keep);
  if (withReader) platform::NSThreadStart([] { commands(); });
  // The watch runs for the process's life; the run loop keeps the timer.
  platform::NSTimerScheduledRepeating(kTapWatchInterval,
                                      [](platform::NSTimerObject*) { watchTap(); });
  if (startTap()) return;
  sendError("hook",
            platform::AXIsProcessTrusted() ? "Could not install the mouse hook"
                                           : "Accessibility permission is off",
            WhenFull::keep);
  send(statusMessage(false, platform::AXIsProcessTrusted()), WhenFull::keep);
  // Silent retries: success speaks through startTap, failure was reported once above. The main
  // run loop keeps the timer until it invalidates itself.
  platform::NSTimerScheduledRepeating(2.0, [](platform::NSTimerObject* timer) {
    if (startTap()) platform::NSTimerInvalidate(timer);
  });
}

void startUp() {
  createGlobals();
  startOutputWriter();
  announceAndHook(/*withReader=*/true);
  platform::NSApplicationRun();
}

}  // namespace vennick
