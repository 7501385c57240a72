// The trigger report: the backdrop file around the pointer, the timing line and the "trigger"
// message.
#pragma once

#include <string>

#include "platform/geometry.h"

namespace vennick {

// Runs on the worker.
void report(const std::string& path, platform::Point point, const platform::Rect& rect);

}  // namespace vennick
