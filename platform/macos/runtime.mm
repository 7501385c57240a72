// Application services on macOS: NSApplication's event loop, the main dispatch queue, NSTimer,
// serial dispatch queues, dispatch semaphores and NSThread. Every task and timer block runs in an
// autorelease pool of its own: worker queues and the reader thread never drain one otherwise.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <dispatch/dispatch.h>

#include <cstdint>

#include "platform/macos/bridge.h"
#include "platform/runtime.h"

namespace platform {

// Never defined: the handles hold Objective-C objects (NSTimer, dispatch_queue_t,
// dispatch_semaphore_t).
struct NSTimerObject;
struct DispatchQueueObject;
struct DispatchSemaphoreObject;

using macos::objc;
using macos::retainObjC;

VENNICK_MAIN_THREAD void NSApplicationSetActivationPolicy(int policy) {
  @autoreleasepool {
    [NSApplication.sharedApplication
        setActivationPolicy:static_cast<NSApplicationActivationPolicy>(policy)];
  }
}

VENNICK_MAIN_THREAD void NSApplicationRun() {
  @autoreleasepool {
    [NSApplication.sharedApplication run];
  }
  // -run returns only after -stop:, which the helper never sends; the main queue is served on.
  dispatch_main();
}

// An empty task is dropped here: calling it would throw through the system's frames.
void dispatchAsyncMain(Task task) {
  if (!task) return;
  dispatch_async(dispatch_get_main_queue(), ^{
    @autoreleasepool {
      task();
    }
  });
}

NSTimer NSTimerScheduledRepeating(double intervalSeconds,
                                  std::function<void(NSTimerObject*)> block) {
  @autoreleasepool {
    ::NSTimer* timer = [::NSTimer
        scheduledTimerWithTimeInterval:intervalSeconds
                               repeats:YES
                                 block:^(::NSTimer* fired) {
                                   @autoreleasepool {
                                     block(static_cast<NSTimerObject*>((__bridge void*)fired));
                                   }
                                 }];
    return retainObjC<NSTimerObject>(timer);
  }
}

void NSTimerInvalidate(NSTimerObject* timer) {
  @autoreleasepool {
    [(__bridge ::NSTimer*)static_cast<void*>(timer) invalidate];
  }
}

DispatchQueue dispatchQueueCreateSerial(const std::string& label) {
  return retainObjC<DispatchQueueObject>(
      dispatch_queue_create(label.c_str(), DISPATCH_QUEUE_SERIAL));
}

void dispatchAsync(const DispatchQueue& queue, Task task) {
  dispatch_queue_t q = objc<NSObject<OS_dispatch_queue>>(queue);
  if (!q || !task) return;
  dispatch_async(q, ^{
    @autoreleasepool {
      task();
    }
  });
}

DispatchSemaphore dispatchSemaphoreCreate(long value) {
  // Negative counts are refused by dispatch (NULL); the handle is then empty.
  return retainObjC<DispatchSemaphoreObject>(dispatch_semaphore_create(value));
}

void dispatchSemaphoreSignal(const DispatchSemaphore& semaphore) {
  dispatch_semaphore_t s = objc<NSObject<OS_dispatch_semaphore>>(semaphore);
  if (s) dispatch_semaphore_signal(s);
}

bool dispatchSemaphoreWait(const DispatchSemaphore& semaphore, double timeoutSeconds) {
  dispatch_semaphore_t s = objc<NSObject<OS_dispatch_semaphore>>(semaphore);
  if (!s) return false;
  // No time (zero, negative, not a number) means no wait; beyond dispatch's range, forever.
  dispatch_time_t deadline = DISPATCH_TIME_NOW;
  const double nanoseconds = timeoutSeconds * static_cast<double>(NSEC_PER_SEC);
  if (nanoseconds > 0) {
    deadline = nanoseconds >= static_cast<double>(INT64_MAX)
                   ? DISPATCH_TIME_FOREVER
                   : dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(nanoseconds));
  }
  return dispatch_semaphore_wait(s, deadline) == 0;
}

double NSProcessInfoSystemUptime() {
  @autoreleasepool {
    return NSProcessInfo.processInfo.systemUptime;
  }
}

void NSThreadStart(Task task) {
  if (!task) return;
  @autoreleasepool {
    ::NSThread* thread = [[::NSThread alloc] initWithBlock:^{
      @autoreleasepool {
        task();
      }
    }];
    [thread start];
  }
}

}  // namespace platform
