// Simulated displays: the active display list in the system's order, the main display, display
// frames and current modes, all read from the world.
#include <algorithm>

#include "platform/sim/object.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"

namespace platform {

struct CGDisplayModeObject : sim::Object {
  size_t width = 0;       // points
  size_t pixelWidth = 0;  // pixels
};

int32_t CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* count) {
  if (count == nullptr) return 1001;  // kCGErrorIllegalArgument
  sim::withWorld([&](sim::World& w) {
    // Without a list the platform answers how many displays there are.
    if (displays == nullptr) {
      *count = static_cast<uint32_t>(w.displays.size());
      return;
    }
    const size_t n = std::min<size_t>(maxDisplays, w.displays.size());
    for (size_t i = 0; i < n; ++i) displays[i] = w.displays[i].id;
    *count = static_cast<uint32_t>(n);
  });
  return 0;
}

CGDirectDisplayID CGMainDisplayID() {
  return sim::readWorld([](sim::World& w) { return w.mainDisplay; });
}

Rect CGDisplayBounds(CGDirectDisplayID display) {
  return sim::readWorld([&](sim::World& w) {
    for (const sim::Display& d : w.displays) {
      if (d.id == display) return d.bounds;
    }
    return Rect{};
  });
}

CGDisplayMode CGDisplayCopyDisplayMode(CGDirectDisplayID display) {
  const auto mode = sim::readWorld([&](sim::World& w) -> std::optional<sim::DisplayMode> {
    for (const sim::Display& d : w.displays) {
      if (d.id == display) return d.mode;
    }
    return std::nullopt;
  });
  if (!mode) return {};
  auto* object = sim::create<CGDisplayModeObject>();
  object->width = mode->width;
  object->pixelWidth = mode->pixelWidth;
  return CGDisplayMode::adopt(object);
}

size_t CGDisplayModeGetWidth(const CGDisplayMode& mode) {
  return mode ? mode.get()->width : 0;
}
size_t CGDisplayModeGetPixelWidth(const CGDisplayMode& mode) {
  return mode ? mode.get()->pixelWidth : 0;
}

}  // namespace platform
