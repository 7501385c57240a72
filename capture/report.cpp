// The trigger report: the backdrop square around the pointer, written to one of four rotating
// PNG files in the temporary directory, the timing line and the "trigger" message.
#include "capture/report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/state.h"
#include "capture/capture.h"
#include "capture/display.h"
#include "capture/shot_folder.h"
#include "channel/channel.h"
#include "channel/message.h"
#include "platform/desktop.h"

namespace vennick {

namespace {

// The directory and the file name joined with exactly one separator.
std::string joinPath(std::string directory, const std::string& name) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.empty()) return name;
  if (directory == "/") return "/" + name;
  return directory + "/" + name;
}

}  // namespace

bool fitsOnTheWire(platform::Point point, const platform::Rect& rect) {
  const platform::Rect item = platform::standardized(rect);
  for (double value : {point.x, point.y, item.x, item.y, item.width, item.height}) {
    if (!roundForWire(value)) return false;
  }
  return true;
}

void report(const std::string& path, platform::Point point, const platform::Rect& rect) {
  const Display display = displayAt(point);
  const double side = OVERLAY_PT;
  const double half = 0.5 * side;
  const platform::Rect& b = display.bounds;
  // Centred on the pointer, pushed back inside at the right and bottom, then at the left and top
  // (which wins on a display smaller than the square).
  const double ox = std::round(std::max(b.minX(), std::min(b.maxX() - side, point.x - half)));
  const double oy = std::round(std::max(b.minY(), std::min(b.maxY() - side, point.y - half)));
  const platform::Rect shot{ox, oy, side, side};

  // In this helper's own slot folder (or private folder), where no other helper of the user
  // writes; only when not even a private folder can be made there, in the temporary directory
  // itself, where the write then most likely fails too.
  const std::string temporary = platform::NSTemporaryDirectory();
  const std::string shotPath = joinPath(shotFolder(temporary).value_or(temporary),
                                        "vennick-shot-" + std::to_string(shotCounter % 4) + ".png");
  ++shotCounter;

  const auto start = std::chrono::steady_clock::now();
  const char* label = "screen grab";
  platform::CGImage backdrop = grab(shot, display);
  if (!backdrop) {
    backdrop = plainTint({side, side}, display.scale);
    label = "plain tint";
  }
  if (!writePNG(backdrop, shotPath)) {
    // The message names this path: it must not lead the host to an earlier report's image. Only
    // a file or a link can be such an image; a folder standing there is none of the helper's.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(shotPath, error);
    if (!error &&
        (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))) {
      std::filesystem::remove(shotPath, error);
    }
  }
  backdrop = nullptr;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char line[64];
  std::snprintf(line, sizeof line, "backdrop: %s in %.2f s", label, seconds);
  log(line, WhenFull::wait);

  const platform::Rect item = platform::standardized(rect);
  const auto cx = roundForWire(point.x), cy = roundForWire(point.y);
  const auto ix = roundForWire(item.x), iy = roundForWire(item.y);
  const auto iw = roundForWire(item.width), ih = roundForWire(item.height);
  const auto sx = roundForWire(ox), sy = roundForWire(oy);
  // Coordinates without a whole-number form cannot go on the wire; callers pass finite ones.
  if (!cx || !cy || !ix || !iy || !iw || !ih || !sx || !sy || !std::isfinite(side)) return;
  const auto whole = static_cast<int64_t>(side);  // the fraction is cut off
  send(triggerMessage(path, {*cx, *cy}, {*ix, *iy, *iw, *ih}, shotPath, {*sx, *sy, whole, whole}),
       WhenFull::wait);
}

}  // namespace vennick
