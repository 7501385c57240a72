// The upward walk from the element under the pointer, with the preview pane's first chance, and
// the look below a row or an item group for the URL the walk up cannot meet.
#include "resolve/walk.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <variant>

#include "app/state.h"
#include "resolve/preview.h"
#include "resolve/text.h"

namespace vennick {
namespace {

using platform::AXUIElement;

// The hit element and at most 7 ancestors.
constexpr int kWalkElements = 8;
// How far up from the element at the point a preview pane is looked for when the walk gives no
// bound (the hit element is itself a container, or the walk ran out of steps).
constexpr int kPaneSearchElements = 12;

// What every element of the upward walk is read for, in one round trip: the preview check (its
// identifier), the walk (role, URL, names, parent), the Desktop (a container's subrole), the look
// inside an item (a cell's title element) and the report, should it be the target (its window
// and frame).
const std::vector<std::string> kWalkAttributes = {
    "AXRole",   "AXIdentifier",     "AXURL",    "AXFilename", "AXValue", "AXTitle",
    "AXParent", "AXTitleUIElement", "AXWindow", "AXPosition", "AXSize",  "AXSubrole"};
// What the look inside an item reads of each element it visits.
const std::vector<std::string> kInsideAttributes = {"AXRole", "AXURL", "AXValue",
                                                    "AXTitleUIElement", "AXChildren"};

bool isContainer(const std::string& role) {
  return std::any_of(CONTAINERS.begin(), CONTAINERS.end(), [&](const std::string& container) {
    return canonicallyEqual(role, container);
  });
}

// Checks `read` for a preview pane (the first one met only). An identifier that cannot be read
// cannot tell whether the element is the pane: the walk has failed.
void checkPane(Walk& walk, const Attributes& read, const PaneAnswer& answerFromPane) {
  if (walk.paneSeen || walk.ended) return;
  if (failed(read, "AXIdentifier")) {
    walk.failed = true;
    return;
  }
  if (!isPreviewPane(read)) return;
  walk.paneSeen = true;
  walk.ended = answerFromPane(read);
}

// Goes on looking for a preview pane above `from` where the walk gave no bound: up to the window,
// at most kPaneSearchElements elements from the hit element.
void searchPaneAbove(Walk& walk, std::optional<AXUIElement> from, int examined,
                     const PaneAnswer& answerFromPane) {
  for (std::optional<AXUIElement> current = std::move(from);
       current && examined < kPaneSearchElements && !walk.paneSeen && !walk.ended; ++examined) {
    const Attributes read =
        attrs(*current, {"AXIdentifier", "AXRole", "AXParent", "AXWindow", "AXPosition", "AXSize"});
    checkPane(walk, read, answerFromPane);
    if (walk.failed || walk.paneSeen) return;
    if (failed(read, "AXRole") || failed(read, "AXParent")) {
      walk.failed = true;
      return;
    }
    if (canonicallyEqual(roleOf(read), "AXWindow")) return;
    current = element(read, "AXParent");
  }
}

// Whether the element read is a text that names an item (a row's Name cell holds one).
bool isText(const Attributes& read) {
  const std::string role = roleOf(read);
  return canonicallyEqual(role, "AXTextField") || canonicallyEqual(role, "AXStaticText");
}

}  // namespace

std::string roleOf(const Attributes& read) {
  return str(read, "AXRole").value_or("");
}

bool isFileURL(const std::optional<platform::Url>& u) {
  return u && platform::isFileURL(*u);
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& held) { return canonicallyEqual(held, name); });
}

std::vector<AXUIElement> membersOf(const std::optional<platform::AXValue>& value) {
  const auto* members = value ? std::get_if<std::vector<AXUIElement>>(&*value) : nullptr;
  return members ? *members : std::vector<AXUIElement>{};
}

std::optional<AXUIElement> Walk::containerParent() const {
  if (!container) return std::nullopt;
  return element(reads[*container], "AXParent");
}

const Attributes* Walk::known(const AXUIElement& e) const {
  for (const Attributes& read : reads) {
    if (platform::CFEqual(read.element, e)) return &read;
  }
  return nullptr;
}

Walk walkUp(const AXUIElement& hit, const PaneAnswer& answerFromPane) {
  Walk walk;
  std::optional<AXUIElement> current = hit;
  int steps = 0;
  // A read the walk decides by that failed ends it (the role, the URL, the pane's identifier, the
  // parent): what the element is, which file it names, or what lies above it is not known.
  const auto fails = [&walk](const Attributes& read, const char* name) {
    if (failed(read, name)) walk.failed = true;
    return walk.failed;
  };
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
    checkPane(walk, read, answerFromPane);
    if (walk.ended || walk.failed || fails(read, "AXRole")) return walk;
    const std::string role = roleOf(read);
    if (isContainer(role)) {
      walk.container = index;
      walk.containerRole = role;
      walk.desktop = canonicallyEqual(str(read, "AXSubrole").value_or(""), "AXDesktop");
      // Under the pointer there is only a container: the pane may still lie above it.
      if (index == 0 && !fails(read, "AXParent")) {
        searchPaneAbove(walk, element(read, "AXParent"), 1, answerFromPane);
      }
      return walk;
    }
    if (canonicallyEqual(role, "AXRow")) walk.row = index;
    if (fails(read, "AXURL")) return walk;
    if (auto u = url(read, "AXURL"); isFileURL(u)) {
      // An element carrying a file URL names its file: neither the walk nor the pane search goes
      // on above it.
      walk.fileURL = std::move(u);
      walk.last = index;
      return walk;
    }
    // A name that cannot be read is not taken, as one not shown (Finder's list cells answer their
    // title so): the names that are, looked up in the folder, must still fit one entry alone.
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
    if (fails(read, "AXParent")) return walk;
    current = element(read, "AXParent");
  }
  // Out of steps below any container: the pane may lie above the last element.
  if (current) searchPaneAbove(walk, std::move(current), steps, answerFromPane);
  return walk;
}

bool paneAboveContainer(Walk& walk, const PaneAnswer& answerFromPane) {
  if (walk.paneSeen || walk.ended || !walk.container || *walk.container == 0 || walk.desktop) {
    return walk.ended;
  }
  // Nothing lies above a window that could be its pane.
  if (canonicallyEqual(walk.containerRole, "AXWindow") ||
      canonicallyEqual(walk.containerRole, "AXApplication")) {
    return false;
  }
  const Attributes& container = walk.at(*walk.container);
  if (failed(container, "AXParent")) {
    walk.failed = true;
    return false;
  }
  searchPaneAbove(walk, element(container, "AXParent"), static_cast<int>(*walk.container) + 1,
                  answerFromPane);
  return walk.ended;
}

std::optional<size_t> itemToLookInside(const Walk& walk) {
  if (walk.row) return walk.row;
  if (walk.last && walk.container && canonicallyEqual(walk.containerRole, "AXList") &&
      canonicallyEqual(roleOf(walk.at(*walk.last)), "AXGroup")) {
    return walk.last;
  }
  return std::nullopt;
}

// Looks below the item (a row, or an item group in a list) for the file URL of its text or
// image: at most two levels, in child order, one round trip per element read; a cell's title
// element names its text field in one read. Below a row, the first text element ends the look
// (the Name cell's text carries the row's URL; the other cells show a date, a size, a kind).
Inside lookInside(const Walk& walk, size_t item) {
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

}  // namespace vennick
