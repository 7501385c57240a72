// The global event tap: installing it on the run loop of the tap's own thread, watching it
// (switched back on, re-created, or removed while the Accessibility permission is withdrawn), and
// the callback that hands every event to onEvent on that thread.
#pragma once

#include <cstdint>

#include "platform/window_server.h"

namespace vennick {

// The longest a caller on another thread waits for the work it hands to the tap's thread, in
// seconds: longer than any callback takes (a hit test gives up after 0.3 s).
inline constexpr double kTapThreadWait = 2.0;

// True when the tap is installed (by this call or an earlier one). The caller asks for the
// Accessibility permission (a question to the system's privacy service, never asked on the tap's
// thread); the rest runs on the tap's thread, and the caller waits for it at most kTapThreadWait,
// taking a wait that runs out for false: the attempt then completes on the tap's thread later,
// and an installed hook says so itself. No second attempt is queued while one waits there.
bool startTap();

// How often the tap watch runs, in seconds.
inline constexpr double kTapWatchInterval = 1.0;

// One check of the tap, run by a repeating timer: a tap the system switched off is switched on
// again, one that stays off is re-created; without the Accessibility permission the tap is
// removed at once (input must never wait on it) and the host is told; when the permission
// returns the hook is installed again as at start-up. A tap that was off, removed or made anew
// starts with no release pending. The work runs on the tap's thread; the caller waits for it at
// most kTapThreadWait (the work then runs later, whole) and queues no second check while one waits
// there.
void watchTap();

// The tap's callback, as given to CGEventTapCreate.
platform::CGEventObject* tapCallback(void* proxy, uint32_t type, platform::CGEventObject* event,
                                     void* userInfo);

}  // namespace vennick
