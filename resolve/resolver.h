// The item resolver: which file the user points at in Finder. Ends in exactly one "miss" message
// or one report.
#pragma once

#include "platform/geometry.h"

namespace vennick {

// Runs on the worker.
void resolve(platform::Point point);

}  // namespace vennick
