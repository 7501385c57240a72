// Between the simulated main loop and the simulated event tap (internal to platform/sim/).
#pragma once

#include "platform/runtime.h"

namespace sim {

// Queues work for the main loop, behind the tasks queued before it.
void postToMainLoop(platform::Task task);
// Forgets every event tap added to the main run loop.
void resetEventTaps();

}  // namespace sim
