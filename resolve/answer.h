// How a resolution answers: one miss with its reason, or the item's report with the frame and
// point the host gets; the preview pane's answer from the file its window has selected.
#pragma once

#include <string_view>

#include "platform/geometry.h"
#include "resolve/readers.h"

namespace vennick {

// Sends the miss with its reason.
void miss(std::string_view reason);

// A 76 × 96 box centred on the point, the size of an icon with its label.
platform::Rect defaultItemBox(platform::Point p);
// The item's frame, made non-negative, or the default box when it is absent or too small.
platform::Rect itemFrame(const Attributes& target, platform::Point p);
// The point reported with a frame: its middle, but the pointer's x for a wide frame (a row).
platform::Point reportedPoint(const platform::Rect& rect, platform::Point p);

// Reports the file a preview pane shows, or the miss "folder"; false when its window search finds
// no file that exists, and the resolution goes on without it.
bool answerFromPane(const Attributes& pane, platform::Point point);

}  // namespace vennick
