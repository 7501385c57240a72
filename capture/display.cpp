// Display geometry: which active display lies under a point, with its frame and pixel scale.
#include "capture/display.h"

#include <algorithm>

#include "platform/window_server.h"

namespace vennick {

Display displayAt(platform::Point point) {
  // Displays past the sixteenth are never considered.
  constexpr uint32_t kMaxDisplays = 16;
  platform::CGDirectDisplayID ids[kMaxDisplays] = {};
  uint32_t count = 0;
  platform::CGGetActiveDisplayList(kMaxDisplays, ids, &count);

  platform::CGDirectDisplayID chosen = platform::CGMainDisplayID();
  for (uint32_t i = 0; i < std::min(count, kMaxDisplays); ++i) {
    if (platform::CGRectContainsPoint(platform::CGDisplayBounds(ids[i]), point)) {
      chosen = ids[i];
      break;
    }
  }

  double scale = 1.0;
  if (const platform::CGDisplayMode mode = platform::CGDisplayCopyDisplayMode(chosen)) {
    const size_t points = platform::CGDisplayModeGetWidth(mode);
    if (points > 0) {
      scale = static_cast<double>(platform::CGDisplayModeGetPixelWidth(mode)) /
              static_cast<double>(points);
    }
  }
  return Display{chosen, platform::CGDisplayBounds(chosen), std::max(scale, 1.0)};
}

}  // namespace vennick
