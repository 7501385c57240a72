// Application services on macOS: NSApplication's event loop, the main dispatch queue, NSTimer,
// serial dispatch queues, dispatch semaphores, NSThread (also with a run loop of its own, handed
// blocks through CFRunLoopPerformBlock) and the process's activity. Every task and timer block
// runs in an autorelease pool of its own: worker queues and the reader thread never drain one
// otherwise. A C++ exception that a task throws ends at the block's boundary: past it, it would
// reach libdispatch or Foundation, which end the process.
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

static_assert(static_cast<uint64_t>(NSActivityUserInitiatedAllowingIdleSystemSleep) ==
              static_cast<uint64_t>(::NSActivityUserInitiatedAllowingIdleSystemSleep));
static_assert(static_cast<uint64_t>(NSActivityLatencyCritical) ==
              static_cast<uint64_t>(::NSActivityLatencyCritical));

namespace {

// Runs a task at a block's boundary: whatever it throws ends here, with the task.
void runGuarded(const Task& task) {
  try {
    task();
  } catch (...) {
  }
}

}  // namespace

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
      runGuarded(task);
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
                                     try {
                                       block(static_cast<NSTimerObject*>((__bridge void*)fired));
                                     } catch (...) {
                                     }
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
      runGuarded(task);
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
        runGuarded(task);
      }
    }];
    [thread start];
  }
}

CFRunLoopObject* CFRunLoopGetCurrent() {
  return static_cast<CFRunLoopObject*>(static_cast<void*>(::CFRunLoopGetCurrent()));
}

CFRunLoopObject* NSThreadStartWithRunLoop() {
  @autoreleasepool {
    // The thread hands its run loop back through this slot once it runs it.
    __block CFRunLoopRef loop = nullptr;
    dispatch_semaphore_t ready = dispatch_semaphore_create(0);
    ::NSThread* thread = [[::NSThread alloc] initWithBlock:^{
      @autoreleasepool {
        CFRunLoopRef own = ::CFRunLoopGetCurrent();
        // A run loop without sources returns at once: a timer that never fires keeps this one
        // running while no source is on it yet (before the hook is installed, while it is away).
        const macos::Owned<CFRunLoopTimerRef> keepAlive(::CFRunLoopTimerCreateWithHandler(
            ::kCFAllocatorDefault, ::CFAbsoluteTimeGetCurrent() + 1.0e10, 1.0e10, 0, 0,
            ^(CFRunLoopTimerRef) {
              @autoreleasepool {
              }
            }));
        if (keepAlive) ::CFRunLoopAddTimer(own, keepAlive.get(), ::kCFRunLoopDefaultMode);
        loop = own;
        dispatch_semaphore_signal(ready);
        for (;;) {
          @autoreleasepool {
            ::CFRunLoopRun();
          }
        }
      }
    }];
    // Input waits on what runs here: the thread runs ahead of the process's other work.
    thread.qualityOfService = NSQualityOfServiceUserInteractive;
    [thread start];
    dispatch_semaphore_wait(ready, DISPATCH_TIME_FOREVER);
    return static_cast<CFRunLoopObject*>(static_cast<void*>(loop));
  }
}

void CFRunLoopPerformBlock(CFRunLoopObject* loop, Task task) {
  if (!loop || !task) return;
  CFRunLoopRef runLoop = static_cast<CFRunLoopRef>(static_cast<void*>(loop));
  ::CFRunLoopPerformBlock(runLoop, ::kCFRunLoopCommonModes, ^{
    @autoreleasepool {
      runGuarded(task);
    }
  });
  ::CFRunLoopWakeUp(runLoop);
}

void NSProcessInfoBeginActivity(uint64_t options, const std::string& reason) {
  @autoreleasepool {
    NSString* text = macos::nsString(reason);
    if (!text) return;  // not UTF-8: no reason to give
    // Kept for the process's life: the activity ends when its token goes, and this one never
    // goes.
    static id<NSObject> activity;
    activity =
        [NSProcessInfo.processInfo beginActivityWithOptions:static_cast<NSActivityOptions>(options)
                                                     reason:text];
    (void)activity;
  }
}

}  // namespace platform
