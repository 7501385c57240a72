// Application services: the main thread's event loop, posting to it, repeating timers, serial
// work queues, threads and counting semaphores with a timed wait.
#pragma once

#include <functional>
#include <string>

#include "platform/ref.h"

namespace platform {

using Task = std::function<void()>;

// The shared application object: its activation policy and its event loop.
enum : int { NSApplicationActivationPolicyProhibited = 2 };
void NSApplicationSetActivationPolicy(int policy);
// Runs the main thread's loop: posted tasks, timers and event-tap deliveries, one at a time, on
// the calling thread, which becomes the main thread. Does not return.
[[noreturn]] void NSApplicationRun();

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

// Seconds since the system started, from a clock that never goes back: for measuring how long
// something took.
double NSProcessInfoSystemUptime();

}  // namespace platform
