// The answers of a resolution: the miss, the item's frame and reported point, and the preview
// pane's report of the file its window has selected.
#include "resolve/answer.h"

#include "capture/report.h"
#include "channel/channel.h"
#include "platform/desktop.h"
#include "resolve/preview.h"

namespace vennick {
namespace {

using platform::Point;
using platform::Rect;

// Frames smaller than this in either direction are not trusted.
constexpr double kSmallestFrame = 8;
// Frames wider than this (rows spanning a list) keep the pointer's x.
constexpr double kWideFrame = 320;

}  // namespace

void miss(std::string_view reason) {
  send(missMessage(reason), WhenFull::wait);
}

Rect defaultItemBox(Point p) {
  return Rect{p.x - 38, p.y - 48, 76, 96};
}

Rect itemFrame(const Attributes& target, Point p) {
  const Rect rect = platform::standardized(frame(target).value_or(defaultItemBox(p)));
  if (rect.width < kSmallestFrame || rect.height < kSmallestFrame) return defaultItemBox(p);
  return rect;
}

Point reportedPoint(const Rect& rect, Point p) {
  const double middleX = rect.x + rect.width / 2;
  const double middleY = rect.y + rect.height / 2;
  return Point{rect.width > kWideFrame ? p.x : middleX, middleY};
}

bool answerFromPane(const Attributes& pane, Point point) {
  // The pane's window and frame were read with it.
  const auto preview = selectedFileInWindow(pane);
  if (!preview) return false;
  bool isDirectory = false;
  if (!platform::fileExistsAtPath(preview->path, &isDirectory)) return false;
  if (isDirectory) {
    miss("folder");
    return true;
  }
  const Rect rect = preview->pane.value_or(defaultItemBox(point));
  // A frame the message cannot carry would leave the resolution without an answer.
  if (!fitsOnTheWire(point, rect)) {
    miss("unknown");
    return true;
  }
  report(preview->path, point, rect);
  return true;
}

}  // namespace vennick
