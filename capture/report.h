// The trigger report: the backdrop file around the pointer, the timing line and the "trigger"
// message.
#pragma once

#include <string>

#include "platform/geometry.h"

namespace vennick {

// Whether the "trigger" message can carry the point and the item's frame: every coordinate,
// rounded, fits a signed 64-bit integer. A report for values that do not sends no message.
bool fitsOnTheWire(platform::Point point, const platform::Rect& rect);

// Runs on the worker.
void report(const std::string& path, platform::Point point, const platform::Rect& rect);

}  // namespace vennick
