// The global event tap: installing it once, and the callback that hands every event to onEvent.
#pragma once

#include <cstdint>

#include "platform/window_server.h"

namespace vennick {

// True when the tap is installed (by this call or an earlier one). Main thread only.
bool startTap();

// The tap's callback, as given to CGEventTapCreate.
platform::CGEventObject* tapCallback(void* proxy, uint32_t type, platform::CGEventObject* event,
                                     void* userInfo);

}  // namespace vennick
