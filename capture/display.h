// The display under a point: its identifier, frame and pixels per point.
#pragma once

#include <cstdint>

#include "platform/geometry.h"

namespace vennick {

struct Display {
  uint32_t id = 0;
  platform::Rect bounds;
  double scale = 1.0;
};

Display displayAt(platform::Point point);

}  // namespace vennick
