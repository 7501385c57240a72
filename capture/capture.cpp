// Screen capture of the backdrop (the modern asynchronous capture on macOS 14 and later, the
// legacy call before), the placeholder gradient drawn when there is no capture, and PNG output.
#include "capture/capture.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "platform/desktop.h"
#include "platform/runtime.h"
#include "platform/url.h"

namespace vennick {

using platform::CGImage;
using platform::Rect;

CGImage grab(const Rect& rect, const Display& display) {
  if (!platform::CGPreflightScreenCaptureAccess()) return {};
  if (platform::isOperatingSystemAtLeastVersion(14, 0, 0)) return grabSCK(rect, display);
  return grabLegacy(rect);
}

namespace {

// What one capture shares with its completion handlers. Held by shared ownership, so a handler
// that runs after grabSCK stopped waiting still writes into a live slot and signals a live
// semaphore.
struct CaptureExchange {
  platform::DispatchSemaphore done = platform::dispatchSemaphoreCreate(0);
  std::mutex lock;
  CGImage image;
};

// One wait covers both the content query and the capture.
constexpr double kCaptureTimeoutSeconds = 3.0;

size_t pixels(double points, double scale) {
  const double n = std::trunc(points * scale);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

CGImage grabSCK(const Rect& rect, const Display& display) {
  auto exchange = std::make_shared<CaptureExchange>();
  // parentPid is fixed after start-up; the handlers get their own copy of it.
  const int32_t host = parentPid;
  platform::SCShareableContentGet(
      false, true,
      [exchange, rect, display, host](std::optional<platform::SCShareableContent> content) {
        if (!content) {
          platform::dispatchSemaphoreSignal(exchange->done);
          return;
        }
        platform::SCDisplay target;
        for (const platform::SCDisplay& d : content->displays) {
          if (platform::SCDisplayGetDisplayID(d) == display.id) {
            target = d;
            break;
          }
        }
        if (!target) {
          platform::dispatchSemaphoreSignal(exchange->done);
          return;
        }
        std::vector<platform::SCWindow> excluded;
        for (const platform::SCWindow& window : content->windows) {
          const platform::SCRunningApplication owner =
              platform::SCWindowGetOwningApplication(window);
          if (owner && platform::SCRunningApplicationGetProcessID(owner) == host) {
            excluded.push_back(window);
          }
        }
        const platform::SCContentFilter filter = platform::SCContentFilterCreate(target, excluded);
        platform::SCStreamConfiguration configuration;
        configuration.sourceRect =
            Rect{rect.minX() - display.bounds.minX(), rect.minY() - display.bounds.minY(),
                 rect.width, rect.height};
        configuration.width = pixels(rect.width, display.scale);
        configuration.height = pixels(rect.height, display.scale);
        configuration.showsCursor = false;
        platform::SCScreenshotManagerCaptureImage(filter, configuration, [exchange](CGImage image) {
          {
            std::lock_guard lock(exchange->lock);
            exchange->image = std::move(image);
          }
          platform::dispatchSemaphoreSignal(exchange->done);
        });
      });
  platform::dispatchSemaphoreWait(exchange->done, kCaptureTimeoutSeconds);
  std::lock_guard lock(exchange->lock);
  return exchange->image;
}

namespace {

// A number stored under `key` in a window-list entry, or nothing.
std::optional<double> numberIn(const platform::PlistDictionary& window, std::string_view key) {
  const auto it = window.find(key);
  if (it == window.end()) return std::nullopt;
  const double* n = std::get_if<double>(&it->second.value);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return *n;
}

}  // namespace

CGImage grabLegacy(const Rect& rect) {
  // The on-screen windows, frontmost first, without the host's own (its overlay), as the modern
  // capture leaves them out. Without the list nothing can be left out, so nothing is captured.
  const auto list = platform::CGWindowListCopyWindowInfo(platform::kCGWindowListOptionOnScreenOnly,
                                                         platform::kCGNullWindowID);
  if (!list) return {};
  std::vector<uint32_t> shown;
  for (const platform::PlistValue& entry : *list) {
    const auto* window = std::get_if<platform::PlistDictionary>(&entry.value);
    if (!window) continue;
    const std::optional<double> number = numberIn(*window, platform::kCGWindowNumber);
    if (!number || !(*number >= 0 && *number <= std::numeric_limits<uint32_t>::max()) ||
        *number != std::trunc(*number)) {
      continue;  // a window that cannot be named cannot be listed
    }
    const std::optional<double> owner = numberIn(*window, platform::kCGWindowOwnerPID);
    if (owner && *owner == static_cast<double>(parentPid)) continue;
    shown.push_back(static_cast<uint32_t>(*number));
  }
  return platform::CGWindowListCreateImageFromArrayLookedUp(rect, shown,
                                                            platform::kCGWindowImageDefault);
}

namespace {

// The placeholder at one scale; empty when the graphics system refuses the bitmap.
CGImage drawTint(platform::Size size, double scale, bool dark) {
  const size_t width = pixels(size.width, scale);
  const size_t height = pixels(size.height, scale);
  const platform::CGColorSpace space = platform::CGColorSpaceCreateDeviceRGB();
  const platform::CGContext context = platform::CGBitmapContextCreate(
      nullptr, width, height, 8, 0, space, platform::kCGImageAlphaPremultipliedLast);
  if (!context) return {};
  static constexpr double kLight[] = {0.93, 0.94, 0.96, 1.0, 0.86, 0.88, 0.92, 1.0};
  static constexpr double kDark[] = {0.19, 0.20, 0.23, 1.0, 0.12, 0.13, 0.15, 1.0};
  static constexpr double kLocations[] = {0.0, 1.0};
  const platform::CGGradient gradient =
      platform::CGGradientCreateWithColorComponents(space, dark ? kDark : kLight, kLocations, 2);
  if (!gradient) return {};
  // Context coordinates start at the bottom-left: the first stop lies along the top edge.
  platform::CGContextDrawLinearGradient(context, gradient, {0, static_cast<double>(height)}, {0, 0},
                                        0);
  return platform::CGBitmapContextCreateImage(context);
}

}  // namespace

CGImage plainTint(platform::Size size, double scale) {
  const bool dark = platform::userDefaultsStringForKey("AppleInterfaceStyle") == "Dark";
  if (CGImage image = drawTint(size, scale, dark)) return image;
  // Without memory for the full-density bitmap, one pixel per point still gives the host a
  // backdrop of the right size and colours.
  if (scale > 1.0) return drawTint(size, 1.0, dark);
  return {};
}

namespace {

// A name for a new file beside the path, not yet taken.
std::filesystem::path siblingName(const std::filesystem::path& path) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  return path.parent_path() / ("." + path.filename().string() + suffix);
}

// How old a scratch file beside a target must be before it counts as abandoned. A write takes
// well under a second; one that is this old was cut off, by the end of the process in mid-write.
constexpr auto kAbandonedScratchAge = std::chrono::minutes(1);

// Removes the scratch files of earlier writes of this target that never finished, so that such
// leftovers cannot pile up beside the four shot files. Fresh ones are left to their writer, which
// may be another process of the same user.
void removeAbandonedScratchFiles(const std::filesystem::path& target) {
  const std::string prefix = "." + target.filename().string() + ".";
  const auto cutoff = std::filesystem::file_time_type::clock::now() - kAbandonedScratchAge;
  std::error_code error;
  for (std::filesystem::directory_iterator it(target.parent_path(), error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0) {
      continue;
    }
    std::error_code entryError;
    if (it->symlink_status(entryError).type() != std::filesystem::file_type::regular) continue;
    const auto written = it->last_write_time(entryError);
    if (!entryError && written < cutoff) std::filesystem::remove(it->path(), entryError);
  }
}

// Writes the PNG into the named file, which exists and is empty.
bool writePNGInto(const CGImage& image, const std::string& path) {
  const std::optional<platform::Url> url = platform::fileURLWithPath(path);
  if (!url) return false;
  const platform::CGImageDestination destination =
      platform::CGImageDestinationCreateWithURL(*url, platform::kUTTypePNG, 1);
  if (!destination) return false;
  platform::CGImageDestinationAddImage(destination, image);
  return platform::CGImageDestinationFinalize(destination);
}

}  // namespace

bool writePNG(const CGImage& image, const std::string& path) {
  if (!image) return false;
  // The image goes into a new file of our own, created exclusively (a link planted there is
  // never followed), and is renamed over the path only when complete: a reader of the path sees
  // the earlier file or the new one, never half of one.
  const std::filesystem::path target(path);
  removeAbandonedScratchFiles(target);
  std::filesystem::path scratch;
  for (int attempt = 0; attempt < 8 && scratch.empty(); ++attempt) {
    const std::filesystem::path candidate = siblingName(target);
    if (std::FILE* file = std::fopen(candidate.c_str(), "wbx")) {
      std::fclose(file);
      scratch = candidate;
    }
  }
  if (scratch.empty()) return false;
  std::error_code error;
  if (!writePNGInto(image, scratch.string())) {
    std::filesystem::remove(scratch, error);
    return false;
  }
  std::filesystem::rename(scratch, target, error);
  if (error) {
    std::filesystem::remove(scratch, error);
    return false;
  }
  return true;
}

}  // namespace vennick
