// Trigger recognition: which tapped events belong to the configured gesture, which are deleted,
// the armed "mouse" notices, and handing the pointer's position to the worker.
#pragma once

#include <cstdint>

#include "platform/geometry.h"
#include "platform/window_server.h"

namespace vennick {

// The modifier bits (1 control, 2 option, 4 shift, 8 command) of an event's flag word.
int64_t modsOf(uint64_t flags);

// The event to let it pass, or nullptr to delete it. Called by the tap's callback, on the tap's
// thread, one event at a time.
platform::CGEventObject* onEvent(uint32_t type, platform::CGEventObject* event);

// The work handed to the worker for a trigger: resolves the item at the point.
void lookUp(platform::Point point);

}  // namespace vennick
