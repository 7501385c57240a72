// The Finder hit test: whether the element or window under a screen point belongs to Finder, and
// Finder's process, which the main thread keeps current so that the tap's thread never asks the
// system for it.
#pragma once

#include <cstdint>

#include "platform/geometry.h"

namespace vennick {

// Runs in the tap's callback: it reads Finder's process as kept, asks the Accessibility element
// under the point (0.3 s at most), else the window list, and waits on no other call.
bool isFinderAt(platform::Point point);
// Finder's process id as kept, or 0 when no Finder runs or the kept process has ended (told by its
// start time, so a later process given the same id is not taken for Finder). Any thread; never
// waits on another process.
int32_t currentFinderPid();
// Whether the frontmost sufficiently opaque on-screen window under the point is Finder's.
bool isFinderWindowAt(platform::Point point);
// The owner of the frontmost sufficiently opaque on-screen window under the point, from the
// window list; 0 when there is none or its owner cannot be told.
int32_t windowOwnerAt(platform::Point point);

// Finds Finder now and keeps it in finderProcess: the kept process while it still runs, else the
// first running application with Finder's bundle identifier, or none. It asks LaunchServices,
// which has no time limit: main thread only.
void findFinder();
// Finds Finder now, and again whenever the workspace tells of an application that launched or
// terminated (the notices come on the main thread). The notices are subscribed to once per
// process. Main thread only.
void followFinder();

}  // namespace vennick
