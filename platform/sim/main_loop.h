// Between the simulated main loop and the simulated event tap (internal to platform/sim/).
#pragma once

#include <functional>

#include "platform/runtime.h"

namespace sim {

// Queues work for the main loop, behind the tasks queued before it.
void postToMainLoop(platform::Task task);
// Forgets every event tap added to the main run loop.
void resetEventTaps();
// Simulated seconds the calling thread has slept through sleepSimulated so far.
double simulatedWaitsOnThisThread();
// Starts a detached thread with the platform's stack size for secondary threads.
void startThread(std::function<void()> task);

}  // namespace sim
