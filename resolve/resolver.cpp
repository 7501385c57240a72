// The item resolver: from the element under the pointer up to the file it stands for, by a file
// URL or by names looked up in the window's folder, ending in one report or one miss.
#include "resolve/resolver.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <variant>

#include "app/state.h"
#include "capture/report.h"
#include "channel/channel.h"
#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "resolve/preview.h"
#include "resolve/readers.h"
#include "resolve/text.h"
#include "trigger/hit_test.h"

namespace vennick {
namespace {

using platform::AXUIElement;
using platform::Point;
using platform::Rect;

// Accessibility calls that start later than this after the resolution's first end it in the
// miss "unknown": a busy Finder holds a gesture for at most this and one more call.
constexpr double kResolutionBudget = 3.0;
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
  send(missMessage(reason), WhenFull::wait);
}

// What every element of the upward walk is read for, in one round trip: the preview check (its
// identifier), the walk (role, URL, names, parent), the look inside an item (a cell's title
// element) and the report, should it be the target (its window and frame).
const std::vector<std::string> kWalkAttributes = {
    "AXRole",   "AXIdentifier",     "AXURL",    "AXFilename", "AXValue", "AXTitle",
    "AXParent", "AXTitleUIElement", "AXWindow", "AXPosition", "AXSize"};
// What the look inside an item reads of each element it visits.
const std::vector<std::string> kInsideAttributes = {"AXRole", "AXURL", "AXValue",
                                                    "AXTitleUIElement", "AXChildren"};
// How far up from the element at the point a preview pane is looked for when the walk gives no
// bound (the hit element is itself a container, or the walk ran out of steps).
constexpr int kPaneSearchElements = 12;

std::string roleOf(const Attributes& read) {
  return str(read, "AXRole").value_or("");
}

bool isFileURL(const std::optional<platform::Url>& u) {
  return u && platform::isFileURL(*u);
}

// What the upward walk gathered. Every element it read is kept with what was read of it, so
// that nothing is asked twice; every candidate name keeps the element that supplied it: an
// "AXFilename" entry its own element, a shown text the lowest element that showed it.
struct Walk {
  std::vector<Attributes> reads;  // the walk's elements from the hit element up, then the container
  std::optional<size_t> row;      // indices into reads
  std::optional<size_t> last;
  std::optional<size_t> container;
  std::string containerRole;
  std::optional<platform::Url> fileURL;
  // Whether the URL was found below the row or item group (which stays the target).
  bool foundInside = false;
  std::vector<std::string> names;
  std::vector<size_t> suppliers;  // one per name, same order
  // The preview pane met on the way (the first only), and whether its window search answered.
  bool paneSeen = false;
  bool ended = false;  // the resolution ended in the preview pane's answer

  const Attributes& at(size_t index) const { return reads[index]; }
  std::optional<AXUIElement> containerParent() const {
    if (!container) return std::nullopt;
    return element(reads[*container], "AXParent");
  }
  // What was read of the element, when the walk read it.
  const Attributes* known(const AXUIElement& e) const {
    for (const Attributes& read : reads) {
      if (platform::CFEqual(read.element, e)) return &read;
    }
    return nullptr;
  }
};

// The preview pane gets the first chance: its file, reported or missed, ends the resolution.
// False when there is no answer (nothing selected, or the file is gone): the walk goes on.
bool answeredByPane(const Attributes& pane, Point point);

// Checks `read` for a preview pane (the first one met only).
void checkPane(Walk& walk, const Attributes& read, Point point) {
  if (walk.paneSeen || walk.ended || !isPreviewPane(read)) return;
  walk.paneSeen = true;
  walk.ended = answeredByPane(read, point);
}

// Goes on looking for a preview pane above `from` where the walk gave no bound: up to the window,
// at most kPaneSearchElements elements from the hit element.
void searchPaneAbove(Walk& walk, std::optional<AXUIElement> from, int examined, Point point) {
  for (std::optional<AXUIElement> current = std::move(from);
       current && examined < kPaneSearchElements && !walk.paneSeen && !walk.ended; ++examined) {
    const Attributes read =
        attrs(*current, {"AXIdentifier", "AXRole", "AXParent", "AXWindow", "AXPosition", "AXSize"});
    checkPane(walk, read, point);
    if (walk.paneSeen || canonicallyEqual(roleOf(read), "AXWindow")) return;
    current = element(read, "AXParent");
  }
}

Walk walkUp(const AXUIElement& hit, Point point) {
  Walk walk;
  std::optional<AXUIElement> current = hit;
  int steps = 0;
  while (current && steps < kWalkElements) {
    // A cell's parent is a row in Finder's list view: its cells come in the same round trip, for
    // the look inside the row.
    std::vector<std::string> names = kWalkAttributes;
    if (!walk.reads.empty() && canonicallyEqual(roleOf(walk.reads.back()), "AXCell")) {
      names.emplace_back("AXChildren");
    }
    walk.reads.push_back(attrs(*current, std::move(names)));
    const size_t index = walk.reads.size() - 1;
    const Attributes& read = walk.reads.back();
    // A pane can lie only above the element under the pointer, and below the file view's
    // container: the container itself is checked, nothing above it.
    checkPane(walk, read, point);
    if (walk.ended) return walk;
    const std::string role = roleOf(read);
    if (isContainer(role)) {
      walk.container = index;
      walk.containerRole = role;
      // Under the pointer there is only a container: the pane may still lie above it.
      if (index == 0) searchPaneAbove(walk, element(read, "AXParent"), 1, point);
      return walk;
    }
    if (canonicallyEqual(role, "AXRow")) walk.row = index;
    if (auto u = url(read, "AXURL"); isFileURL(u)) {
      // An element carrying a file URL names its file: neither the walk nor the pane search goes
      // on above it.
      walk.fileURL = std::move(u);
      walk.last = index;
      return walk;
    }
    if (auto filename = str(read, "AXFilename")) {
      walk.names.insert(walk.names.begin(), std::move(*filename));
      walk.suppliers.insert(walk.suppliers.begin(), index);
    }
    ++steps;
    for (const char* shown : {"AXValue", "AXTitle"}) {
      if (auto text = str(read, shown); text && !holds(walk.names, *text)) {
        walk.names.push_back(std::move(*text));
        walk.suppliers.push_back(index);
      }
    }
    walk.last = index;
    current = element(read, "AXParent");
  }
  // Out of steps below any container: the pane may lie above the last element.
  if (current) searchPaneAbove(walk, std::move(current), steps, point);
  return walk;
}

// Whether the element read is a text that names an item (a row's Name cell holds one).
bool isText(const Attributes& read) {
  const std::string role = roleOf(read);
  return canonicallyEqual(role, "AXTextField") || canonicallyEqual(role, "AXStaticText");
}

// What the look below a row or an item group found.
struct Inside {
  std::optional<platform::Url> fileURL;
  // A row's: the text of the first text element at most two levels below it, in child order.
  std::optional<std::string> nameCellText;
};

std::vector<AXUIElement> membersOf(const std::optional<platform::AXValue>& value) {
  const auto* members = value ? std::get_if<std::vector<AXUIElement>>(&*value) : nullptr;
  return members ? *members : std::vector<AXUIElement>{};
}

// Looks below the item (a row, or an item group in a list) for the file URL of its text or
// image: at most two levels, in child order, one round trip per element read; a cell's title
// element names its text field in one read. Below a row, the first text element ends the look
// (the Name cell's text carries the row's URL; the other cells show a date, a size, a kind).
Inside lookInside(Walk& walk, size_t item) {
  Inside inside;
  const bool row = walk.row && *walk.row == item;
  std::deque<Attributes> local;  // stays where it is as it grows
  // What is known of an element or read now; the reference stays valid until the next call.
  const auto readOf = [&](const AXUIElement& e) -> const Attributes& {
    if (const Attributes* seen = walk.known(e)) return *seen;
    for (const Attributes& read : local) {
      if (platform::CFEqual(read.element, e)) return read;
    }
    local.push_back(attrs(e, kInsideAttributes));
    return local.back();
  };
  const auto urlOf = [](const Attributes& read) -> std::optional<platform::Url> {
    auto u = url(read, "AXURL");
    if (!isFileURL(u)) return std::nullopt;
    return u;
  };
  // First the title element of the element the walk came up through (the Name cell under the
  // pointer names its text field), then the item's own (a column item names its text field).
  std::vector<size_t> holders;
  if (item > 0) holders.push_back(item - 1);
  holders.push_back(item);
  for (const size_t holder : holders) {
    if (auto title = element(walk.at(holder), "AXTitleUIElement")) {
      if (auto u = urlOf(readOf(*title))) {
        inside.fileURL = std::move(u);
        return inside;
      }
    }
  }
  const std::vector<AXUIElement> children = membersOf(attr(walk.at(item), "AXChildren"));
  for (const AXUIElement& child : children) {
    const Attributes& childRead = readOf(child);
    if (auto u = urlOf(childRead)) {
      inside.fileURL = std::move(u);
      return inside;
    }
    if (row && isText(childRead)) {
      inside.nameCellText = str(childRead, "AXValue");
      return inside;
    }
    if (auto title = element(childRead, "AXTitleUIElement")) {
      if (auto u = urlOf(readOf(*title))) {
        inside.fileURL = std::move(u);
        return inside;
      }
    }
    const std::vector<AXUIElement> grandchildren = membersOf(attr(childRead, "AXChildren"));
    for (const AXUIElement& grandchild : grandchildren) {
      const Attributes& grandchildRead = readOf(grandchild);
      if (auto u = urlOf(grandchildRead)) {
        inside.fileURL = std::move(u);
        return inside;
      }
      if (row && isText(grandchildRead)) {
        inside.nameCellText = str(grandchildRead, "AXValue");
        return inside;
      }
    }
  }
  return inside;
}

// Whether a name shown by another application can stand as one path component: text that is
// empty, "." or "..", or holds a "/" (or a NUL, which ends a path early) would name another
// place than an entry of the folder.
bool isSafeComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// The folder a Finder window shows: its "AXDocument" file URL, else its title when that is the
// full path of an existing folder (Finder's setting to show the full path in the title). An
// element on the Desktop lies in the user's Desktop folder: one with no window above it, or whose
// window is the Desktop (an element of subrole "AXDesktop", or one that is no "AXWindow"). A
// window whose folder cannot be told has none: a same-named file elsewhere is another file.
std::optional<platform::Url> folderOf(const Attributes& item) {
  const auto desktopFolder = []() -> std::optional<platform::Url> {
    auto desktop =
        platform::URLsForDirectory(platform::NSDesktopDirectory, platform::NSUserDomainMask);
    if (desktop.empty()) return std::nullopt;
    return std::move(desktop.front());
  };
  const auto windowElement = element(item, "AXWindow");
  if (!windowElement) return desktopFolder();
  const Attributes window = attrs(*windowElement, {"AXDocument", "AXRole", "AXSubrole", "AXTitle"});
  // A window's document names its folder (the Desktop has none); read first, so that an
  // application that answers attribute by attribute is asked nothing more of a window that has
  // one.
  if (auto document = url(window, "AXDocument"); isFileURL(document)) {
    if (auto folder = platform::filePathURL(*document)) return folder;
  }
  const auto role = str(window, "AXRole");
  // A window whose role cannot be read may be a real one: its folder is not known.
  if (!role) return std::nullopt;
  if (!canonicallyEqual(*role, "AXWindow") ||
      canonicallyEqual(str(window, "AXSubrole").value_or(""), "AXDesktop")) {
    return desktopFolder();
  }
  // The title is used only when the document gives no folder.
  if (const auto title = str(window, "AXTitle"); title && title->front() == '/') {
    bool isDirectory = false;
    if (platform::fileExistsAtPath(*title, &isDirectory) && isDirectory) {
      return platform::fileURLWithPath(*title);
    }
  }
  return std::nullopt;
}

// The children, then the members of "AXContents" that are not among them (a scroll area may list
// its document view, a column's list, only there).
std::vector<AXUIElement> childrenAndContents(const Attributes& read) {
  std::vector<AXUIElement> members = membersOf(attr(read, "AXChildren"));
  const size_t children = members.size();
  for (AXUIElement& content : membersOf(attr(read, "AXContents"))) {
    const auto end = members.begin() + static_cast<std::ptrdiff_t>(children);
    if (std::none_of(members.begin(), end,
                     [&](const AXUIElement& child) { return platform::CFEqual(child, content); })) {
      members.push_back(std::move(content));
    }
  }
  return members;
}

// How many folders above the window's folder the item's column lists, in column view. The
// browser (AXBrowser › a strip AXScrollArea › one AXScrollArea per column) lists the window's
// folder in its last column of items and each folder above it one column further left: the
// column of the item, found from the container the walk stopped at (the column's AXList, or the
// column itself), counts the columns of items to its right. 0 outside a browser (a list view's
// outline costs no read at all); nothing when the browser does not say.
std::optional<int> columnsToTheRight(const Walk& walk) {
  const bool inList = canonicallyEqual(walk.containerRole, "AXList");
  const std::optional<AXUIElement> containerParent = walk.containerParent();
  if (!walk.container || !containerParent ||
      (!inList && !canonicallyEqual(walk.containerRole, "AXScrollArea"))) {
    return 0;
  }
  // The column, and the strip of columns above it.
  AXUIElement column = walk.at(*walk.container).element;
  std::optional<AXUIElement> strip = containerParent;
  if (inList) {
    column = *containerParent;
    const Attributes read = attrs(column, {"AXRole", "AXParent"});
    if (!canonicallyEqual(roleOf(read), "AXScrollArea")) return 0;
    strip = element(read, "AXParent");
    if (!strip) return 0;
  }
  const Attributes stripRead = attrs(*strip, {"AXRole", "AXParent", "AXChildren", "AXContents"});
  const auto browser = element(stripRead, "AXParent");
  if (!canonicallyEqual(roleOf(stripRead), "AXScrollArea") || !browser ||
      !canonicallyEqual(roleOf(attrs(*browser, {"AXRole"})), "AXBrowser")) {
    return 0;
  }
  const std::vector<AXUIElement> columns = childrenAndContents(stripRead);
  const auto at = std::find_if(columns.begin(), columns.end(),
                               [&](const AXUIElement& c) { return platform::CFEqual(c, column); });
  if (at == columns.end()) return std::nullopt;
  int right = 0;
  for (auto later = at + 1; later != columns.end(); ++later) {
    // A column of items is a scroll area holding a list (or, in older releases, the items' texts
    // themselves); the preview of a selected file is not.
    const Attributes read = attrs(*later, {"AXRole", "AXChildren", "AXContents"});
    if (!canonicallyEqual(roleOf(read), "AXScrollArea")) continue;
    for (const AXUIElement& child : childrenAndContents(read)) {
      const std::string role = roleOf(attrs(child, {"AXRole"}));
      if (canonicallyEqual(role, "AXList") || canonicallyEqual(role, "AXStaticText")) {
        ++right;
        break;
      }
    }
  }
  return right;
}

// A name found in a folder: the index of the name in the list, and the path.
struct Found {
  size_t name = 0;
  std::string path;
};

std::optional<Found> findName(const std::vector<std::string>& names, const platform::Url& folder) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (!isSafeComponent(names[i])) continue;
    std::string path = platform::urlPath(platform::urlByAppendingPathComponent(folder, names[i]));
    if (platform::fileExistsAtPath(path)) return Found{i, std::move(path)};
  }
  const auto entries = platform::contentsOfDirectoryAtPath(platform::urlPath(folder));
  if (!entries) return std::nullopt;
  for (size_t i = 0; i < names.size(); ++i) {
    for (const auto& entry : *entries) {
      std::string path = platform::urlPath(platform::urlByAppendingPathComponent(folder, entry));
      if (canonicallyEqual(platform::displayNameAtPath(path), names[i])) {
        return Found{i, std::move(path)};
      }
    }
  }
  return std::nullopt;
}

// The item's frame, made non-negative, or the default box when it is absent or too small.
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

}  // namespace

std::optional<std::string> find(const std::vector<std::string>& names,
                                const platform::Url& folder) {
  auto found = findName(names, folder);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

namespace {

// Reports the file a preview pane shows, or the miss "folder"; false when its window search finds
// no file that exists.
bool answeredByPane(const Attributes& pane, Point point) {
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

// The element at the point. The system-wide query gives up after the process-wide timeout (the
// event tap's 0.3 s): when it does, the application that owns the window under the point is asked
// through its own element, which waits the resolution's timeout and leaves the process-wide one
// as it is.
platform::AXError elementAt(Point point, AXUIElement* hit) {
  const float x = platform::toFloat(point.x), y = platform::toFloat(point.y);
  const platform::AXError code = platform::AXUIElementCopyElementAtPosition(systemWide, x, y, hit);
  if (code != platform::kAXErrorCannotComplete) return code;
  const int32_t owner = windowOwnerAt(point);
  if (owner == 0) return code;
  const AXUIElement application = platform::AXUIElementCreateApplication(owner);
  if (!application) return code;
  allowResolutionTime(application);
  return platform::AXUIElementCopyElementAtPosition(application, x, y, hit);
}

}  // namespace

void resolve(Point point) {
  // systemWide's own timeout is not set here: where the platform keeps one timeout for the whole
  // process, that would stretch the event tap's hit tests too. The elements get 1.5 s each.
  const ReadBudget budget(kResolutionBudget);
  AXUIElement hit;
  if (elementAt(point, &hit) != platform::kAXErrorSuccess || !hit) return miss("nothing");
  allowResolutionTime(hit);

  // One walk up serves the preview pane, which gets the first chance, and the item.
  Walk walk = walkUp(hit, point);
  if (walk.ended) return;
  if (budget.spent()) return miss("unknown");
  if (!walk.row && !walk.last) return miss("nothing");

  // A row, or an item group in a list, holds the item's URL below it: on the Name cell's text,
  // on the item's image or text. The walk up from the cell or the group the pointer is over never
  // meets it.
  Inside inside;
  if (!walk.fileURL) {
    std::optional<size_t> item = walk.row;
    if (!item && walk.last && walk.container && canonicallyEqual(walk.containerRole, "AXList") &&
        canonicallyEqual(roleOf(walk.at(*walk.last)), "AXGroup")) {
      item = walk.last;
    }
    if (item) {
      inside = lookInside(walk, *item);
      if (budget.spent()) return miss("unknown");
      if (inside.fileURL) {
        walk.fileURL = std::move(inside.fileURL);
        walk.foundInside = true;
        walk.last = item;
      }
    }
  }

  // The element that stands for the item: the row when the walk met one, else the element that
  // supplied the path (the one carrying the file URL, the item it was found in, or the one that
  // showed the name found). Its window and frame were read on the walk.
  size_t target = walk.row ? *walk.row : *walk.last;
  std::string path;
  if (walk.fileURL) {
    // A file-reference URL names its file by number: its path names no file. A reference to a
    // file that is gone gives no path URL, as a path URL to a missing file names nothing.
    const auto pathURL = platform::filePathURL(*walk.fileURL);
    if (!pathURL) return miss("virtual");
    path = platform::urlPath(*pathURL);
  } else {
    if (walk.names.empty() && !walk.row) return miss("unknown");
    auto folder = folderOf(walk.at(target));
    if (budget.spent()) return miss("unknown");
    if (!folder) return miss("unknown");
    // In column view an item left of the last column lies in a folder above the window's.
    {
      const auto right = columnsToTheRight(walk);
      if (budget.spent() || !right) return miss("unknown");
      for (int up = 0; up < *right; ++up)
        folder = platform::urlByDeletingLastPathComponent(*folder);
    }
    auto found = findName(walk.names, *folder);
    if (found) {
      if (!walk.row) target = walk.suppliers[found->name];
    } else if (inside.nameCellText && !holds(walk.names, *inside.nameCellText)) {
      // The pointer is on a row's icon or another column: the row's Name cell names the item.
      found = findName({*inside.nameCellText}, *folder);
    }
    if (!found) return miss("unknown");
    path = std::move(found->path);
  }

  bool isDirectory = false;
  if (!platform::fileExistsAtPath(path, &isDirectory)) return miss("virtual");
  if (isDirectory) return miss("folder");

  if (budget.spent()) return miss("unknown");
  const Attributes& targetRead = walk.at(target);
  const Rect rect = itemFrame(targetRead, point);
  const Point reported = reportedPoint(rect, point);
  if (!fitsOnTheWire(reported, rect)) return miss("unknown");
  // Selected only once a report follows: a miss leaves Finder's selection as it was.
  platform::AXUIElementSetAttributeValue(targetRead.element, "AXSelected", platform::AXValue{true});
  report(path, reported, rect);
}

}  // namespace vennick
