// Application services: the main thread's event loop, posting to it, repeating timers, serial
// work queues, threads (also threads that run a run loop of their own), counting semaphores with
// a timed wait, and the process's activity that keeps the system from napping it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/main_thread.h"
#include "platform/ref.h"

namespace platform {

using Task = std::function<void()>;

// The shared application object: its activation policy and its event loop (main thread only).
enum : int { NSApplicationActivationPolicyProhibited = 2 };
VENNICK_MAIN_THREAD void NSApplicationSetActivationPolicy(int policy);
// Runs the main thread's loop: posted tasks, timers and event-tap deliveries, one at a time, on
// the calling thread, which becomes the main thread. Does not return.
[[noreturn]] VENNICK_MAIN_THREAD void NSApplicationRun();

// Posts a task to the main thread's queue; it runs after the tasks posted before it, never
// inline.
void dispatchAsyncMain(Task task);

// A repeating timer on the main thread's loop. The block receives the timer, so it can stop it.
struct NSTimerObject;
using NSTimer = Ref<NSTimerObject>;
NSTimer NSTimerScheduledRepeating(double intervalSeconds,
                                  std::function<void(NSTimerObject*)> block);
void NSTimerInvalidate(NSTimerObject* timer);

// A serial work queue with a label: tasks run one at a time, in the order posted, on a thread of
// the queue's own.
struct DispatchQueueObject;
using DispatchQueue = Ref<DispatchQueueObject>;
DispatchQueue dispatchQueueCreateSerial(const std::string& label);
void dispatchAsync(const DispatchQueue& queue, Task task);

// A counting semaphore with a timed wait.
struct DispatchSemaphoreObject;
using DispatchSemaphore = Ref<DispatchSemaphoreObject>;
DispatchSemaphore dispatchSemaphoreCreate(long value);
void dispatchSemaphoreSignal(const DispatchSemaphore& semaphore);
// True when signalled, false when the time ran out.
bool dispatchSemaphoreWait(const DispatchSemaphore& semaphore, double timeoutSeconds);

// Starts a detached thread that runs the task.
void NSThreadStart(Task task);

// ---- Run loops of threads ----------------------------------------------------------------------

// A run loop: the main thread's, or one that a thread of its own runs.
struct CFRunLoopObject;
// The run loop of the calling thread: the main run loop on the main thread, a thread's own loop
// on a thread started by NSThreadStartWithRunLoop; nullptr on any other thread.
CFRunLoopObject* CFRunLoopGetCurrent();
// Starts a detached thread that runs a run loop of its own for the process's life, and returns
// that loop once the thread runs it. Nothing else runs there: only the sources added to the loop
// and the blocks performed on it. The thread runs at the priority of work the user waits on.
CFRunLoopObject* NSThreadStartWithRunLoop();
// Queues the task on the run loop and wakes it: the task runs on the loop's thread after those
// queued before it, never inline.
void CFRunLoopPerformBlock(CFRunLoopObject* loop, Task task);

// ---- The process's activity --------------------------------------------------------------------

// Activity options (a bit set of the platform's NSActivityOptions).
enum : uint64_t {
  NSActivityIdleSystemSleepDisabled = uint64_t{1} << 20,
  NSActivityUserInitiated = 0x00FFFFFFULL | NSActivityIdleSystemSleepDisabled,
  NSActivityUserInitiatedAllowingIdleSystemSleep =
      NSActivityUserInitiated & ~NSActivityIdleSystemSleepDisabled,
  NSActivityLatencyCritical = 0xFF00000000ULL,
};
// Begins an activity with these options and reason, kept for the process's life: the system
// neither naps the process (timers coalesced, priority lowered) nor ends it while it lasts.
void NSProcessInfoBeginActivity(uint64_t options, const std::string& reason);

// Seconds since the system started, from a clock that never goes back: for measuring how long
// something took.
double NSProcessInfoSystemUptime();

}  // namespace platform
