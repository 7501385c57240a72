// The item resolver: from the element under the pointer up to the file it stands for, by a file
// URL or by names looked up in the window's folder, ending in one report or one miss.
#include "resolve/resolver.h"

#include <algorithm>
#include <utility>

#include "app/state.h"
#include "capture/report.h"
#include "channel/channel.h"
#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "resolve/preview.h"
#include "resolve/readers.h"
#include "resolve/text.h"

namespace vennick {
namespace {

using platform::AXUIElement;
using platform::Point;
using platform::Rect;

// The hit element and at most 7 ancestors.
constexpr int kWalkElements = 8;
// Frames smaller than this in either direction are not trusted.
constexpr double kSmallestFrame = 8;
// Frames wider than this (rows spanning a list) keep the pointer's x.
constexpr double kWideFrame = 320;

// A 76 × 96 box centred on the point, the size of an icon with its label.
Rect defaultItemBox(Point p) {
  return Rect{p.x - 38, p.y - 48, 76, 96};
}

bool isContainer(const std::string& role) {
  return std::any_of(CONTAINERS.begin(), CONTAINERS.end(), [&](const std::string& container) {
    return canonicallyEqual(role, container);
  });
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& held) { return canonicallyEqual(held, name); });
}

void miss(std::string_view reason) {
  send(missMessage(reason));
}

// What the upward walk gathered.
struct Walk {
  std::optional<AXUIElement> row;
  std::optional<AXUIElement> last;
  std::optional<platform::Url> fileURL;
  std::vector<std::string> names;
};

Walk walkUp(const AXUIElement& hit) {
  Walk walk;
  std::optional<AXUIElement> current = hit;
  for (int steps = 0; current && steps < kWalkElements;) {
    const std::string role = str(*current, "AXRole").value_or("");
    if (isContainer(role)) break;
    if (canonicallyEqual(role, "AXRow")) walk.row = current;
    if (auto u = url(*current, "AXURL"); u && platform::isFileURL(*u)) {
      walk.fileURL = std::move(u);
      walk.last = std::move(current);
      break;
    }
    if (auto filename = str(*current, "AXFilename")) {
      walk.names.insert(walk.names.begin(), std::move(*filename));
    }
    ++steps;
    for (const char* shown : {"AXValue", "AXTitle"}) {
      if (auto text = str(*current, shown); text && !holds(walk.names, *text)) {
        walk.names.push_back(std::move(*text));
      }
    }
    auto parent = element(*current, "AXParent");
    walk.last = std::move(current);
    current = std::move(parent);
  }
  return walk;
}

// The folder the window shows, else the user's Desktop folder.
std::optional<platform::Url> folderOf(const AXUIElement& target) {
  if (const auto window = element(target, "AXWindow")) {
    if (auto document = url(*window, "AXDocument"); document && platform::isFileURL(*document)) {
      return document;
    }
  }
  auto desktop =
      platform::URLsForDirectory(platform::NSDesktopDirectory, platform::NSUserDomainMask);
  if (desktop.empty()) return std::nullopt;
  return std::move(desktop.front());
}

// The item's frame, made non-negative, or the default box when it is absent or too small.
Rect itemFrame(const AXUIElement& target, Point p) {
  const Rect rect = platform::standardized(frame(target).value_or(defaultItemBox(p)));
  if (rect.width < kSmallestFrame || rect.height < kSmallestFrame) return defaultItemBox(p);
  return rect;
}

Point reportedPoint(const Rect& rect, Point p) {
  const double middleX = rect.x + rect.width / 2;
  const double middleY = rect.y + rect.height / 2;
  return Point{rect.width > kWideFrame ? p.x : middleX, middleY};
}

}  // namespace

std::optional<std::string> find(const std::vector<std::string>& names,
                                const platform::Url& folder) {
  for (const auto& name : names) {
    std::string path = platform::urlPath(platform::urlByAppendingPathComponent(folder, name));
    if (platform::fileExistsAtPath(path)) return path;
  }
  const auto entries = platform::contentsOfDirectoryAtPath(platform::urlPath(folder));
  if (!entries) return std::nullopt;
  for (const auto& name : names) {
    for (const auto& entry : *entries) {
      std::string path = platform::urlPath(platform::urlByAppendingPathComponent(folder, entry));
      if (canonicallyEqual(platform::displayNameAtPath(path), name)) return path;
    }
  }
  return std::nullopt;
}

void resolve(Point point) {
  // systemWide's own timeout is not set here: where the platform keeps one timeout for the whole
  // process, that would stretch the event tap's hit tests too. The elements get 1.5 s each.
  AXUIElement hit;
  if (platform::AXUIElementCopyElementAtPosition(systemWide, platform::toFloat(point.x),
                                                 platform::toFloat(point.y),
                                                 &hit) != platform::kAXErrorSuccess ||
      !hit) {
    return miss("nothing");
  }
  allowResolutionTime(hit);

  if (const auto preview = previewedFile(hit)) {
    bool isDirectory = false;
    if (platform::fileExistsAtPath(preview->path, &isDirectory)) {
      if (isDirectory) return miss("folder");
      const Rect pane = preview->pane.value_or(defaultItemBox(point));
      // A frame the message cannot carry would leave the resolution without an answer.
      if (!fitsOnTheWire(point, pane)) return miss("unknown");
      return report(preview->path, point, pane);
    }
  }

  Walk walk = walkUp(hit);
  const std::optional<AXUIElement> target = walk.row ? walk.row : walk.last;
  if (!target) return miss("nothing");

  std::string path;
  if (walk.fileURL) {
    path = platform::urlPath(*walk.fileURL);
  } else {
    if (walk.names.empty()) return miss("unknown");
    const auto folder = folderOf(*target);
    if (!folder) return miss("unknown");
    auto found = find(walk.names, *folder);
    if (!found) return miss("unknown");
    path = std::move(*found);
  }

  bool isDirectory = false;
  if (!platform::fileExistsAtPath(path, &isDirectory)) return miss("virtual");
  if (isDirectory) return miss("folder");

  platform::AXUIElementSetAttributeValue(*target, "AXSelected", platform::AXValue{true});

  const Rect rect = itemFrame(*target, point);
  const Point reported = reportedPoint(rect, point);
  if (!fitsOnTheWire(reported, rect)) return miss("unknown");
  report(path, reported, rect);
}

}  // namespace vennick
