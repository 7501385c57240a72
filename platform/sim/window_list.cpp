// The simulated window server's on-screen window list, in the dictionary form the platform gives
// (frontmost first), whole or only the keys asked for, and rectangles read back from their
// dictionary form.
#include <algorithm>
#include <optional>

#include "platform/sim/sim.h"
#include "platform/window_server.h"

namespace platform {
namespace {

PlistValue number(double value) {
  return PlistValue{value};
}

// The window's entry; with `keys`, only those of its keys.
PlistValue entryOf(const sim::Window& window,
                   std::optional<std::initializer_list<std::string_view>> keys) {
  const auto wanted = [&](std::string_view key) {
    return !keys || std::find(keys->begin(), keys->end(), key) != keys->end();
  };
  if (window.rawEntry) {
    const auto* raw = std::get_if<PlistDictionary>(&window.rawEntry->value);
    if (!raw || !keys) return *window.rawEntry;
    PlistDictionary entry;
    for (const auto& [key, value] : *raw) {
      if (wanted(key)) entry.emplace(key, value);
    }
    return PlistValue{std::move(entry)};
  }
  PlistDictionary entry;
  if (window.bounds && wanted(kCGWindowBounds)) {
    const Rect& b = *window.bounds;
    entry.emplace(std::string(kCGWindowBounds),
                  PlistValue{PlistDictionary{{"X", number(b.x)},
                                             {"Y", number(b.y)},
                                             {"Width", number(b.width)},
                                             {"Height", number(b.height)}}});
  }
  if (window.alpha && wanted(kCGWindowAlpha)) {
    entry.emplace(std::string(kCGWindowAlpha), number(*window.alpha));
  }
  if (wanted(kCGWindowOwnerPID))
    entry.emplace(std::string(kCGWindowOwnerPID), number(window.ownerPid));
  if (wanted(kCGWindowNumber)) entry.emplace(std::string(kCGWindowNumber), number(window.number));
  if (wanted("kCGWindowLayer")) entry.emplace("kCGWindowLayer", number(window.layer));
  return PlistValue{std::move(entry)};
}

std::optional<PlistArray> windowList(uint32_t option,
                                     std::optional<std::initializer_list<std::string_view>> keys) {
  return sim::readWorld([&](sim::World& w) -> std::optional<PlistArray> {
    if (w.windowListFails) return std::nullopt;
    PlistArray list;
    for (const sim::Window& window : w.windows) {
      if ((option & kCGWindowListOptionOnScreenOnly) && !window.onScreen) continue;
      list.push_back(entryOf(window, keys));
    }
    return list;
  });
}

}  // namespace

std::optional<PlistArray> CGWindowListCopyWindowInfo(uint32_t option, uint32_t relativeToWindow) {
  (void)relativeToWindow;
  return windowList(option, std::nullopt);
}

std::optional<PlistArray> CGWindowListCopyWindowInfo(uint32_t option, uint32_t relativeToWindow,
                                                     std::initializer_list<std::string_view> keys) {
  (void)relativeToWindow;
  return windowList(option, keys);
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
