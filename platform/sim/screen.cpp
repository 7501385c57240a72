// The simulated screen and its capture: the world's windows drawn as filled rectangles over the
// desktop colour, the modern asynchronous capture (shareable content, content filter, still
// image) delivered on threads of its own, the legacy capture call found by name, and the
// screen-recording permission.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/sim/image.h"
#include "platform/sim/main_loop.h"
#include "platform/sim/object.h"
#include "platform/sim/screen.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"

namespace platform {

struct SCDisplayObject : sim::Object {
  CGDirectDisplayID id = 0;
};

// A window of the world as the content listed it: its place in the window list and its number
// tell it apart from the others when a filter leaves it out.
struct SCWindowObject : sim::Object {
  size_t index = 0;
  int number = 0;
  int32_t ownerPid = 0;
  bool hasOwningApplication = true;
};

struct SCRunningApplicationObject : sim::Object {
  int32_t pid = 0;
};

struct SCContentFilterObject : sim::Object {
  CGDirectDisplayID display = 0;
  std::vector<std::pair<size_t, int>> excluded;  // (index, number) of each left-out window
};

}  // namespace platform

namespace sim {
namespace {

using platform::CGDirectDisplayID;
using platform::CGImage;

// Captures larger than this are refused, as the platform refuses what it cannot allocate.
constexpr size_t kLargestCaptureBytes = size_t{1} << 31;

std::array<uint8_t, 4> premultiplied(uint32_t rgba, double opacity) {
  const double a = ((rgba & 0xFF) / 255.0) * std::clamp(opacity, 0.0, 1.0);
  auto channel = [&](int shift) {
    return static_cast<uint8_t>(std::lround(((rgba >> shift) & 0xFF) * a));
  };
  return {channel(24), channel(16), channel(8), static_cast<uint8_t>(std::lround(a * 255.0))};
}

// The pixel columns (or rows) whose centres lie in [from, to): the half-open range of indices.
std::pair<size_t, size_t> pixelSpan(double from, double to, double origin, double step,
                                    size_t count) {
  auto index = [&](double v) {
    const double i = std::ceil((v - origin) / step - 0.5);
    if (!(i > 0)) return size_t{0};
    return i >= double(count) ? count : static_cast<size_t>(i);
  };
  return {index(from), index(to)};
}

void blendOnto(uint8_t* pixel, const std::array<uint8_t, 4>& colour) {
  const unsigned keep = 255u - colour[3];
  for (int k = 0; k < 4; ++k) {
    pixel[k] = static_cast<uint8_t>(colour[k] + (pixel[k] * keep + 127u) / 255u);
  }
}

// Paints pixels [x0, x1) of a row: copied when the colour is opaque, blended otherwise.
void paintSpan(uint8_t* row, size_t x0, size_t x1, const std::array<uint8_t, 4>& colour) {
  if (colour[3] == 255) {
    for (size_t x = x0; x < x1; ++x) std::memcpy(row + x * 4, colour.data(), 4);
  } else {
    for (size_t x = x0; x < x1; ++x) blendOnto(row + x * 4, colour);
  }
}

struct PixelRect {
  size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Draws the region at width × height pixels: the desktop colour on the shown displays (only
// `onlyDisplay` when set), then every on-screen window back to front, except the left-out ones.
// A pixel shows what lies under its centre; where no shown display is, it stays transparent.
CGImage render(const World& w, const Rect& region, size_t width, size_t height,
               std::optional<CGDirectDisplayID> onlyDisplay,
               const std::vector<std::pair<size_t, int>>& excluded,
               const std::vector<uint32_t>* onlyWindows = nullptr) {
  if (width == 0 || height == 0 || width > kLargestCaptureBytes / 4 / height) return {};
  std::vector<uint8_t> pixels;
  try {
    pixels.assign(width * height * 4, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  const double stepX = region.width / double(width);
  const double stepY = region.height / double(height);
  auto pixelRect = [&](const Rect& r) {
    const Rect s = platform::standardized(r);
    const auto [x0, x1] = pixelSpan(s.x, s.x + s.width, region.x, stepX, width);
    const auto [y0, y1] = pixelSpan(s.y, s.y + s.height, region.y, stepY, height);
    return PixelRect{x0, x1, y0, y1};
  };
  std::vector<PixelRect> shown;
  for (const Display& d : w.displays) {
    if (!onlyDisplay || d.id == *onlyDisplay) shown.push_back(pixelRect(d.bounds));
  }
  // Per row, the columns that lie on a shown display, as sorted disjoint spans (displays may
  // overlap: a translucent window over a mirrored display is still blended once).
  std::vector<std::vector<std::pair<size_t, size_t>>> onDisplay(height);
  for (size_t y = 0; y < height; ++y) {
    auto& spans = onDisplay[y];
    for (const PixelRect& r : shown) {
      if (y >= r.y0 && y < r.y1 && r.x0 < r.x1) spans.emplace_back(r.x0, r.x1);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<size_t, size_t>> merged;
    for (const auto& s : spans) {
      if (!merged.empty() && s.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, s.second);
      } else {
        merged.push_back(s);
      }
    }
    spans = std::move(merged);
  }
  auto paint = [&](const PixelRect& r, const std::array<uint8_t, 4>& colour) {
    for (size_t y = r.y0; y < r.y1; ++y) {
      uint8_t* row = pixels.data() + y * width * 4;
      for (const auto& [a, b] : onDisplay[y]) {
        const size_t x0 = std::max(a, r.x0), x1 = std::min(b, r.x1);
        if (x0 < x1) paintSpan(row, x0, x1, colour);
      }
    }
  };
  paint(PixelRect{0, width, 0, height}, premultiplied(w.desktopColor, 1.0));
  // With a list of windows: exactly those, in the list's order (frontmost first), the ones not
  // on screen left out.
  std::vector<size_t> drawn;
  if (onlyWindows) {
    for (uint32_t number : *onlyWindows) {
      for (size_t k = 0; k < w.windows.size(); ++k) {
        if (uint32_t(w.windows[k].number) == number) {
          drawn.push_back(k);
          break;
        }
      }
    }
  } else {
    for (size_t k = 0; k < w.windows.size(); ++k) drawn.push_back(k);
  }
  for (size_t i = drawn.size(); i-- > 0;) {
    const size_t k = drawn[i];
    const Window& window = w.windows[k];
    if (!window.onScreen || !window.bounds) continue;
    if (std::find(excluded.begin(), excluded.end(), std::pair<size_t, int>{k, window.number}) !=
        excluded.end()) {
      continue;
    }
    const auto colour = premultiplied(window.color, window.alpha.value_or(1.0));
    if (colour[3] != 0) paint(pixelRect(*window.bounds), colour);
  }
  return makeImage(width, height, std::move(pixels));
}

double displayScale(const Display& d) {
  if (!d.mode || d.mode->width == 0) return 1.0;
  return std::max(1.0, double(d.mode->pixelWidth) / double(d.mode->width));
}

std::atomic<int> contentRequests{0};
std::atomic<int> imageRequests{0};
std::atomic<int> legacyLookups{0};
std::atomic<int> legacyCalls{0};

// ---- Delivery threads --------------------------------------------------------------------------

// Completion handlers run on threads of their own after their delay. The registry is never
// destroyed, so a thread still winding down while the process exits touches valid memory; at
// exit, sleeping deliveries are dropped and the exit waits for running ones.
struct Deliveries {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  size_t pending = 0;
};

Deliveries& deliveries() {
  static auto* registry = new Deliveries;
  return *registry;
}

void stopDeliveriesAtExit() {
  Deliveries& d = deliveries();
  std::unique_lock lock(d.mutex);
  d.stopping = true;
  d.changed.notify_all();
  // A handler that is running finishes first; one that cannot (it waits on something the
  // exiting thread holds) is not waited for beyond a second.
  d.changed.wait_for(lock, std::chrono::seconds(1), [&] { return d.pending == 0; });
}

void deliverLater(double simulatedDelay, std::function<void()> task) {
  Deliveries& d = deliveries();
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(stopDeliveriesAtExit); });
  {
    std::lock_guard lock(d.mutex);
    if (d.stopping) return;
    ++d.pending;
  }
  const auto delay = std::chrono::duration<double>(std::max(0.0, simulatedDelay) * timeScale());
  startThread([&d, delay, task = std::move(task)]() mutable {
    bool run = false;
    {
      std::unique_lock lock(d.mutex);
      run = !d.changed.wait_for(lock, delay, [&] { return d.stopping; });
    }
    if (run) task();
    task = nullptr;
    std::lock_guard lock(d.mutex);
    --d.pending;
    d.changed.notify_all();
  });
}

// ---- Legacy capture ----------------------------------------------------------------------------

// One window alone (kCGWindowListOptionIncludingWindow): its own pixels over transparency, in
// the null rectangle's case over the window's bounds, at nominal resolution when asked.
CGImage windowImage(const World& w, Rect screenBounds, uint32_t windowID, uint32_t imageOption) {
  const auto it = std::find_if(w.windows.begin(), w.windows.end(), [&](const Window& window) {
    return window.number == int(windowID);
  });
  if (it == w.windows.end() || !it->onScreen || !it->bounds) return {};
  const Rect r = std::isinf(screenBounds.x) ? platform::standardized(*it->bounds)
                                            : platform::standardized(screenBounds);
  double scale = 1.0;
  if (!(imageOption & platform::kCGWindowImageNominalResolution)) {
    for (const Display& d : w.displays) {
      if (platform::CGRectContainsPoint(d.bounds, {r.x, r.y})) scale = displayScale(d);
    }
  }
  const double pw = std::trunc(r.width * scale);
  const double ph = std::trunc(r.height * scale);
  if (!(pw >= 1 && ph >= 1 && pw * ph * 4 < double(kLargestCaptureBytes))) return {};
  const size_t width = size_t(pw), height = size_t(ph);
  std::vector<uint8_t> pixels(width * height * 4, 0);
  const Rect b = platform::standardized(*it->bounds);
  const auto [x0, x1] = pixelSpan(b.x, b.x + b.width, r.x, r.width / pw, width);
  const auto [y0, y1] = pixelSpan(b.y, b.y + b.height, r.y, r.height / ph, height);
  const auto colour = premultiplied(it->color, it->alpha.value_or(1.0));
  for (size_t y = y0; y < y1; ++y) paintSpan(pixels.data() + y * width * 4, x0, x1, colour);
  return makeImage(width, height, std::move(pixels));
}

// The legacy capture of the screen's rectangle, drawn at the scale of the display that holds the
// rectangle's origin, else the main one; with `only`, exactly those windows over the desktop
// picture. The caller owns the image.
platform::CGImageObject* legacyScreenImage(Rect screenBounds, const std::vector<uint32_t>* only) {
  CGImage image = readWorld([&](World& w) -> CGImage {
    if (w.capture.legacyFails || !w.screenRecording) return {};
    const Rect r = platform::standardized(screenBounds);
    const Display* chosen = nullptr;
    for (const Display& d : w.displays) {
      if (platform::CGRectContainsPoint(d.bounds, {r.x, r.y})) {
        chosen = &d;
        break;
      }
    }
    for (const Display& d : w.displays) {
      if (chosen == nullptr && d.id == w.mainDisplay) chosen = &d;
    }
    const double scale = chosen ? displayScale(*chosen) : 1.0;
    const double pw = std::trunc(r.width * scale);
    const double ph = std::trunc(r.height * scale);
    if (!(pw >= 1 && ph >= 1 && pw < 1e9 && ph < 1e9)) return {};
    return render(w, r, size_t(pw), size_t(ph), std::nullopt, {}, only);
  });
  if (!image) return nullptr;
  // The caller owns the image: hand over this handle's reference.
  platform::CGImageObject* raw = image.get();
  platform::retainObject(raw);
  return raw;
}

platform::CGImageObject* windowListCreateImage(Rect screenBounds, uint32_t listOption,
                                               uint32_t windowID, uint32_t imageOption) {
  ++legacyCalls;
  if (listOption & platform::kCGWindowListOptionIncludingWindow) {
    CGImage image = readWorld([&](World& w) -> CGImage {
      if (w.capture.legacyFails || !w.screenRecording) return {};
      return windowImage(w, screenBounds, windowID, imageOption);
    });
    if (!image) return nullptr;
    platform::CGImageObject* raw = image.get();
    platform::retainObject(raw);
    return raw;
  }
  return legacyScreenImage(screenBounds, nullptr);
}

// The legacy capture of a list of windows: what windowListCreateImage draws, with exactly the
// listed windows over the desktop picture (which the on-screen list always holds on the platform;
// the simulated list has no entry for it).
platform::CGImageObject* windowListCreateImageFromArray(Rect screenBounds,
                                                        const std::vector<uint32_t>& windowIDs) {
  ++legacyCalls;
  return legacyScreenImage(screenBounds, &windowIDs);
}

}  // namespace

platform::CGImage renderScreen(const Rect& region, size_t width, size_t height) {
  return readWorld([&](World& w) { return render(w, region, width, height, std::nullopt, {}); });
}

CaptureCounts captureCounts() {
  return CaptureCounts{contentRequests.load(), imageRequests.load(), legacyLookups.load(),
                       legacyCalls.load()};
}

void resetCaptureCounts() {
  contentRequests = 0;
  imageRequests = 0;
  legacyLookups = 0;
  legacyCalls = 0;
}

void waitForCaptureDeliveries() {
  Deliveries& d = deliveries();
  std::unique_lock lock(d.mutex);
  d.changed.wait(lock, [&] { return d.pending == 0; });
}

}  // namespace sim

namespace platform {

// The first answer holds for the process's life: a grant made later is seen only by a process
// started after it.
bool CGPreflightScreenCaptureAccess() {
  return sim::readWorld([](sim::World& w) {
    if (w.screenRecordingLive) return w.screenRecording;
    if (!w.screenRecordingLatched) w.screenRecordingLatched = w.screenRecording;
    return *w.screenRecordingLatched;
  });
}

bool CGRequestScreenCaptureAccess() {
  sim::requireMainThread("CGRequestScreenCaptureAccess");
  return sim::readWorld([](sim::World& w) {
    ++w.screenRecordingRequests;
    return w.screenRecording;
  });
}

void SCShareableContentGet(bool, bool onScreenWindowsOnly,
                           std::function<void(std::optional<SCShareableContent>)> handler) {
  ++sim::contentRequests;
  const double delay = sim::readWorld([](sim::World& w) { return w.capture.contentDelay; });
  // The content is what the world holds when it is delivered (a display may have gone by then).
  sim::deliverLater(delay, [handler = std::move(handler), onScreenWindowsOnly] {
    std::optional<SCShareableContent> content;
    sim::withWorld([&](sim::World& w) {
      // Without the permission (as it is now, not as the preflight said) the request fails.
      if (w.capture.contentFails || !w.screenRecording) return;
      content.emplace();
      for (const sim::Display& d : w.displays) {
        if (w.capture.displaysMissingFromContent.count(d.id)) continue;
        auto* display = sim::create<SCDisplayObject>();
        display->id = d.id;
        content->displays.push_back(SCDisplay::adopt(display));
      }
      for (size_t i = 0; i < w.windows.size(); ++i) {
        const sim::Window& window = w.windows[i];
        if (onScreenWindowsOnly && !window.onScreen) continue;
        auto* entry = sim::create<SCWindowObject>();
        entry->index = i;
        entry->number = window.number;
        entry->ownerPid = window.ownerPid;
        entry->hasOwningApplication = window.hasOwningApplication;
        content->windows.push_back(SCWindow::adopt(entry));
      }
    });
    handler(std::move(content));
  });
}

CGDirectDisplayID SCDisplayGetDisplayID(const SCDisplay& display) {
  return display ? display.get()->id : 0;
}

SCRunningApplication SCWindowGetOwningApplication(const SCWindow& window) {
  if (!window || !window.get()->hasOwningApplication) return {};
  auto* application = sim::create<SCRunningApplicationObject>();
  application->pid = window.get()->ownerPid;
  return SCRunningApplication::adopt(application);
}

int32_t SCRunningApplicationGetProcessID(const SCRunningApplication& application) {
  return application ? application.get()->pid : 0;
}

SCContentFilter SCContentFilterCreate(const SCDisplay& display,
                                      const std::vector<SCWindow>& excludingWindows) {
  if (!display) return {};
  auto* filter = sim::create<SCContentFilterObject>();
  filter->display = display.get()->id;
  for (const SCWindow& window : excludingWindows) {
    if (window) filter->excluded.emplace_back(window.get()->index, window.get()->number);
  }
  return SCContentFilter::adopt(filter);
}

void SCScreenshotManagerCaptureImage(const SCContentFilter& filter,
                                     const SCStreamConfiguration& configuration,
                                     std::function<void(CGImage)> handler) {
  ++sim::imageRequests;
  const double delay = sim::readWorld([](sim::World& w) { return w.capture.captureDelay; });
  sim::deliverLater(delay, [filter, configuration, handler = std::move(handler)] {
    CGImage image = sim::readWorld([&](sim::World& w) -> CGImage {
      if (w.capture.captureFails || !filter || !w.screenRecording) return {};
      const SCContentFilterObject& f = *filter.get();
      for (const sim::Display& d : w.displays) {
        if (d.id != f.display) continue;
        // The source rectangle is in the display's own coordinates.
        const Rect region{d.bounds.minX() + configuration.sourceRect.x,
                          d.bounds.minY() + configuration.sourceRect.y,
                          configuration.sourceRect.width, configuration.sourceRect.height};
        return sim::render(w, region, configuration.width, configuration.height, d.id, f.excluded);
      }
      return {};
    });
    handler(std::move(image));
  });
}

CGImage CGWindowListCreateImageLookedUp(Rect screenBounds, uint32_t listOption, uint32_t windowID,
                                        uint32_t imageOption) {
  ++sim::legacyLookups;
  const bool available = sim::readWorld([](sim::World& w) { return w.capture.legacyAvailable; });
  if (!available) return {};
  return CGImage::adopt(
      sim::windowListCreateImage(screenBounds, listOption, windowID, imageOption));
}

CGImage CGWindowListCreateImageFromArrayLookedUp(Rect screenBounds,
                                                 const std::vector<uint32_t>& windowIDs, uint32_t) {
  ++sim::legacyLookups;
  const bool available = sim::readWorld([](sim::World& w) { return w.capture.legacyAvailable; });
  if (!available) return {};
  return CGImage::adopt(sim::windowListCreateImageFromArray(screenBounds, windowIDs));
}

}  // namespace platform
