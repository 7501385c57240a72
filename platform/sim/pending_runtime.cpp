// Temporary scaffolding so the build links while the main loop and event tap are written.
// Delete each definition when its real one lands; delete the file when empty.
#include <cstdlib>

#include "platform/accessibility.h"
#include "platform/runtime.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"

// Calls into the main loop, timers, queues, semaphores, event tap and the test controls over them
// stop the process at once through std::abort. Nothing is queued, started or remembered, so a call
// leaves no state for a later one to use. Each signature has to match its declaration exactly,
// since a different parameter list would define another overload and leave the declared one
// unresolved at link time.
#define PENDING() std::abort()
namespace platform {
void NSApplicationSetActivationPolicy(int) { PENDING(); }
void NSApplicationRun() { PENDING(); }
void dispatchAsyncMain(Task) { PENDING(); }
NSTimer NSTimerScheduledRepeating(double, std::function<void(NSTimerObject*)>) { PENDING(); }
void NSTimerInvalidate(NSTimerObject*) { PENDING(); }
DispatchQueue dispatchQueueCreateSerial(const std::string&) { PENDING(); }
void dispatchAsync(const DispatchQueue&, Task) { PENDING(); }
DispatchSemaphore dispatchSemaphoreCreate(long) { PENDING(); }
void dispatchSemaphoreSignal(const DispatchSemaphore&) { PENDING(); }
// The abort comes at once, without waiting out the timeout, so it can't be mistaken for the false
// of a wait that timed out.
bool dispatchSemaphoreWait(const DispatchSemaphore&, double) { PENDING(); }
void NSThreadStart(Task) { PENDING(); }
CFMachPort CGEventTapCreate(uint32_t, uint32_t, uint32_t, uint64_t, CGEventTapCallBack, void*) { PENDING(); }
CFRunLoopSource CFMachPortCreateRunLoopSource(const CFMachPort&, int64_t) { PENDING(); }
// CFRunLoopPerformBlock compares its loop with this result whenever loop and task are both
// non-empty, so even a block meant for a thread's own loop gets here. CFRunLoopGetCurrent comes
// here only on the main thread, when that thread has no loop of its own.
CFRunLoopObject* CFRunLoopGetMain() { PENDING(); }
void CFRunLoopAddSource(CFRunLoopObject*, const CFRunLoopSource&, std::string_view) { PENDING(); }
void CGEventTapEnable(const CFMachPort&, bool) { PENDING(); }
Point CGEventGetLocation(CGEventObject*) { PENDING(); }
uint64_t CGEventGetFlags(CGEventObject*) { PENDING(); }
int64_t CGEventGetIntegerValueField(CGEventObject*, uint32_t) { PENDING(); }
bool AXIsProcessTrusted() { PENDING(); }
}  // namespace platform
namespace sim {
void becomeMainThread() { PENDING(); }
bool isMainThread() { PENDING(); }
void runMainFor(double) { PENDING(); }
void runMainUntilIdle() { PENDING(); }
void drainQueues() { PENDING(); }
Fate injectEvent(const InputEvent&) { PENDING(); }
void injectTapDisabled(uint32_t) { PENDING(); }
bool tapEnabled() { PENDING(); }
bool tapInstalled() { PENDING(); }
}  // namespace sim
