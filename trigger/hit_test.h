// The Finder hit test: whether the element or window under a screen point belongs to Finder.
#pragma once

#include <cstdint>

#include "platform/geometry.h"

namespace vennick {

bool isFinderAt(platform::Point point);
// Finder's process id, cached in finderPid; 0 when no Finder is running.
int32_t currentFinderPid();
// Whether the frontmost sufficiently opaque on-screen window under the point is Finder's.
bool isFinderWindowAt(platform::Point point);
// The owner of the frontmost sufficiently opaque on-screen window under the point, from the
// window list; 0 when there is none or its owner cannot be told.
int32_t windowOwnerAt(platform::Point point);

}  // namespace vennick
