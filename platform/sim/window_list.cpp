// The simulated window server's on-screen window list, in the dictionary form the platform gives
// (frontmost first), and rectangles read back from their dictionary form.
#include <optional>

#include "platform/sim/sim.h"
#include "platform/window_server.h"

namespace platform {
namespace {

PlistValue number(double value) {
  return PlistValue{value};
}

PlistValue entryOf(const sim::Window& window) {
  if (window.rawEntry) return *window.rawEntry;
  PlistDictionary entry;
  if (window.bounds) {
    const Rect& b = *window.bounds;
    entry.emplace(std::string(kCGWindowBounds),
                  PlistValue{PlistDictionary{{"X", number(b.x)},
                                             {"Y", number(b.y)},
                                             {"Width", number(b.width)},
                                             {"Height", number(b.height)}}});
  }
  if (window.alpha) entry.emplace(std::string(kCGWindowAlpha), number(*window.alpha));
  entry.emplace(std::string(kCGWindowOwnerPID), number(window.ownerPid));
  entry.emplace("kCGWindowNumber", number(window.number));
  entry.emplace("kCGWindowLayer", number(window.layer));
  return PlistValue{std::move(entry)};
}

}  // namespace

std::optional<PlistArray> CGWindowListCopyWindowInfo(uint32_t option, uint32_t relativeToWindow) {
  (void)relativeToWindow;
  return sim::readWorld([&](sim::World& w) -> std::optional<PlistArray> {
    if (w.windowListFails) return std::nullopt;
    PlistArray list;
    for (const sim::Window& window : w.windows) {
      if ((option & kCGWindowListOptionOnScreenOnly) && !window.onScreen) continue;
      list.push_back(entryOf(window));
    }
    return list;
  });
}

std::optional<Rect> CGRectMakeWithDictionaryRepresentation(const PlistValue& dictionary) {
  const auto* d = std::get_if<PlistDictionary>(&dictionary.value);
  if (!d) return std::nullopt;
  double values[4];
  const char* keys[4] = {"X", "Y", "Width", "Height"};
  for (int i = 0; i < 4; ++i) {
    const auto it = d->find(keys[i]);
    if (it == d->end()) return std::nullopt;
    const double* n = std::get_if<double>(&it->second.value);
    if (!n) return std::nullopt;
    values[i] = *n;
  }
  return Rect{values[0], values[1], values[2], values[3]};
}

}  // namespace platform
