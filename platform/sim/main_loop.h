// Between the simulated main loop and the simulated event tap (internal to platform/sim/).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/runtime.h"
#include "platform/sim/object.h"

namespace platform {

// A run loop. The main one's work goes through the main loop's queue; a thread's own keeps its
// queued blocks here, and its thread takes them one at a time.
struct CFRunLoopObject : sim::Object {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
};

}  // namespace platform

namespace sim {

// Queues work for the main loop, behind the tasks queued before it.
void postToMainLoop(platform::Task task);
// Forgets every event tap added to the main run loop.
void resetEventTaps();
// Simulated seconds the calling thread has slept through sleepSimulated so far.
double simulatedWaitsOnThisThread();
// Starts a detached thread with the platform's stack size for secondary threads.
void startThread(std::function<void()> task);
// Whether the calling thread is inside an event tap's callback right now.
bool inTapCallback();
// Runs a task as the platform runs a block: an exception it throws ends at this boundary (the
// task is over) instead of reaching the loop, queue or thread that ran it.
void runGuarded(const std::function<void()>& task);

}  // namespace sim
