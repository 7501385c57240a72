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
// inside an item (a cell's title element), the report, should it be the target (its window and
// frame), and which element is an item (its index in its list).
const std::vector<std::string> kWalkAttributes = {
    "AXRole",   "AXIdentifier",     "AXURL",    "AXFilename", "AXValue", "AXTitle",
    "AXParent", "AXTitleUIElement", "AXWindow", "AXPosition", "AXSize",  "AXIndex",
    "AXSubrole"};
// What the look inside an item reads of each element it visits.
const std::vector<std::string> kInsideAttributes = {
    "AXRole", "AXURL", "AXValue", "AXTitleUIElement", "AXChildren", "AXIndex", "AXParent"};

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

bool isContainer(const std::string& role) {
  return std::any_of(CONTAINERS.begin(), CONTAINERS.end(), [&](const std::string& container) {
    return canonicallyEqual(role, container);
  });
}

std::vector<AXUIElement> membersOf(const std::optional<platform::AXValue>& value) {
  const auto* members = value ? std::get_if<std::vector<AXUIElement>>(&*value) : nullptr;
  return members ? *members : std::vector<AXUIElement>{};
}

std::optional<std::vector<AXUIElement>> membersWithContents(const Attributes& read) {
  if (failed(read, "AXChildren") || failed(read, "AXContents")) return std::nullopt;
  int32_t owner = 0;
  if (platform::AXUIElementGetPid(read.element, &owner) != platform::kAXErrorSuccess) {
    return std::nullopt;
  }
  const auto sameProcess = [owner](const AXUIElement& member) {
    int32_t pid = 0;
    return platform::AXUIElementGetPid(member, &pid) == platform::kAXErrorSuccess && pid == owner;
  };
  std::vector<AXUIElement> members;
  for (AXUIElement& child : membersOf(attr(read, "AXChildren"))) {
    if (sameProcess(child)) members.push_back(std::move(child));
  }
  const size_t children = members.size();
  for (AXUIElement& content : membersOf(attr(read, "AXContents"))) {
    const auto end = members.begin() + static_cast<std::ptrdiff_t>(children);
    if (sameProcess(content) && std::none_of(members.begin(), end, [&](const AXUIElement& child) {
          return platform::CFEqual(child, content);
        })) {
      members.push_back(std::move(content));
    }
  }
  return members;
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

namespace {

bool isList(const std::string& role) {
  return canonicallyEqual(role, "AXList");
}

// An item of an icon view, a column view or a grouped section: a group with its index in the list.
bool isItemGroup(const Attributes& read) {
  if (!canonicallyEqual(roleOf(read), "AXGroup")) return false;
  const auto index = attr(read, "AXIndex");
  return index && std::holds_alternative<double>(*index);
}

// An item of its own, which the look below one item never enters: a row or an item group.
bool isItem(const Attributes& read) {
  return canonicallyEqual(roleOf(read), "AXRow") || isItemGroup(read);
}

// The element that names a row's file and shows its name: the Name cell's text field.
bool isTextField(const Attributes& read) {
  return canonicallyEqual(roleOf(read), "AXTextField");
}

std::optional<platform::Url> fileURLOf(const Attributes& read) {
  auto u = url(read, "AXURL");
  if (!isFileURL(u)) return std::nullopt;
  return u;
}

// The elements the look below visits, each read once, in one round trip: what the walk read
// already, else what is read now.
class Reads {
 public:
  explicit Reads(const Walk* walk) : walk_(walk) {}
  // The reference stays valid while the object lives.
  const Attributes& of(const AXUIElement& e) {
    if (walk_) {
      if (const Attributes* seen = walk_->known(e)) return *seen;
    }
    for (const Attributes& read : local_) {
      if (platform::CFEqual(read.element, e)) return read;
    }
    local_.push_back(attrs(e, kInsideAttributes));
    return local_.back();
  }

 private:
  const Walk* walk_;
  std::deque<Attributes> local_;  // stays where it is as it grows
};

// A row's Name cell and the text field that shows its name, as far as they can be told.
struct NameCell {
  std::optional<AXUIElement> cell;
  std::optional<AXUIElement> text;
  std::optional<std::vector<AXUIElement>> cellChildren;  // when read already
};

// The Name cell: the cell whose text field the row's title element names, else the first cell
// whose own title element names a text field, else the first cell (its text: the cell itself
// when it is a text, else its first text).
NameCell nameCellOf(const Attributes& row, Reads& reads) {
  const std::vector<AXUIElement> cells = membersOf(attr(row, "AXChildren"));
  const auto cellAmong = [&](const AXUIElement& e) -> std::optional<AXUIElement> {
    for (const AXUIElement& cell : cells) {
      if (platform::CFEqual(cell, e)) return cell;
    }
    return std::nullopt;
  };
  if (const auto title = element(row, "AXTitleUIElement")) {
    const Attributes& text = reads.of(*title);
    if (isTextField(text)) {
      if (auto cell = cellAmong(*title)) return {cell, title, std::nullopt};
      const auto parent = element(text, "AXParent");
      return {parent ? cellAmong(*parent) : std::nullopt, title, std::nullopt};
    }
  }
  for (const AXUIElement& cell : cells) {
    if (const auto title = element(reads.of(cell), "AXTitleUIElement")) {
      if (isTextField(reads.of(*title))) return {cell, title, std::nullopt};
    }
  }
  if (cells.empty()) return {};
  const AXUIElement& first = cells.front();
  const Attributes& firstRead = reads.of(first);
  if (isText(firstRead)) return {first, first, std::nullopt};
  std::vector<AXUIElement> children = membersOf(attr(firstRead, "AXChildren"));
  for (const AXUIElement& child : children) {
    if (isText(reads.of(child))) return {first, child, std::move(children)};
  }
  return {first, std::nullopt, std::move(children)};
}

// Below a row: the URL of the Name cell's text field, else one the Name cell or any of its
// children carries (its icon may carry it); else the Name cell's text.
Inside lookBelowRow(const Attributes& row, Reads& reads) {
  Inside inside;
  const NameCell name = nameCellOf(row, reads);
  if (name.text) {
    if (auto u = fileURLOf(reads.of(*name.text))) {
      inside.fileURL = std::move(u);
      return inside;
    }
  }
  if (name.cell) {
    const Attributes& cell = reads.of(*name.cell);
    if (auto u = fileURLOf(cell)) {
      inside.fileURL = std::move(u);
      return inside;
    }
    const std::vector<AXUIElement> children =
        name.cellChildren ? *name.cellChildren : membersOf(attr(cell, "AXChildren"));
    for (const AXUIElement& child : children) {
      if (auto u = fileURLOf(reads.of(child))) {
        inside.fileURL = std::move(u);
        return inside;
      }
    }
  }
  inside.nameCell = name.cell;
  if (name.text) {
    inside.nameText = name.text;
    inside.nameCellText = str(reads.of(*name.text), "AXValue");
  }
  return inside;
}

// Below an item group: the URL its own title element names (a column item names its text field),
// else one carried two levels below it, in child order, never inside another item.
Inside lookBelowGroup(const Attributes& group, const std::vector<const Attributes*>& holders,
                      Reads& reads) {
  Inside inside;
  const auto take = [&](std::optional<platform::Url> u) {
    if (u) inside.fileURL = std::move(u);
    return inside.fileURL.has_value();
  };
  for (const Attributes* holder : holders) {
    if (const auto title = element(*holder, "AXTitleUIElement")) {
      if (take(fileURLOf(reads.of(*title)))) return inside;
    }
  }
  for (const AXUIElement& child : membersOf(attr(group, "AXChildren"))) {
    const Attributes& childRead = reads.of(child);
    if (isItem(childRead)) continue;
    if (take(fileURLOf(childRead))) return inside;
    if (const auto title = element(childRead, "AXTitleUIElement")) {
      if (take(fileURLOf(reads.of(*title)))) return inside;
    }
    for (const AXUIElement& grandchild : membersOf(attr(childRead, "AXChildren"))) {
      const Attributes& grandchildRead = reads.of(grandchild);
      if (isItem(grandchildRead)) continue;
      if (take(fileURLOf(grandchildRead))) return inside;
    }
  }
  return inside;
}

}  // namespace

std::optional<size_t> itemToLookInside(const Walk& walk) {
  if (walk.row) return walk.row;
  if (!walk.container || !isList(walk.containerRole)) return std::nullopt;
  for (size_t i = 0; i < *walk.container; ++i) {
    if (isItemGroup(walk.at(i))) return i;
  }
  return std::nullopt;
}

// Each element read costs one round trip; what the walk read is not asked again.
Inside lookInside(const Walk& walk, size_t item) {
  Reads reads(&walk);
  const Attributes& read = walk.at(item);
  if (walk.row && *walk.row == item) return lookBelowRow(read, reads);
  // First the title element of the element the walk came up through, then the item's own.
  std::vector<const Attributes*> holders;
  if (item > 0) holders.push_back(&walk.at(item - 1));
  holders.push_back(&read);
  return lookBelowGroup(read, holders, reads);
}

void keepOnlyTheNameCellsText(Walk& walk, const Inside& inside) {
  if (!walk.row) return;
  // The walk came up through the cell just below the row.
  const bool throughTheNameCell =
      *walk.row > 0 && inside.nameCell &&
      platform::CFEqual(walk.at(*walk.row - 1).element, *inside.nameCell);
  for (size_t i = walk.names.size(); i-- > 0;) {
    const size_t supplier = walk.suppliers[i];
    if (supplier >= *walk.row) continue;
    const bool kept = inside.nameText
                          ? platform::CFEqual(walk.at(supplier).element, *inside.nameText)
                          : throughTheNameCell;
    if (kept) continue;
    walk.names.erase(walk.names.begin() + static_cast<std::ptrdiff_t>(i));
    walk.suppliers.erase(walk.suppliers.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

std::optional<platform::Url> fileURLOfItem(const AXUIElement& item) {
  Reads reads(nullptr);
  const Attributes& read = reads.of(item);
  if (auto u = fileURLOf(read)) return u;
  const std::string role = roleOf(read);
  if (canonicallyEqual(role, "AXRow")) return lookBelowRow(read, reads).fileURL;
  if (!canonicallyEqual(role, "AXGroup")) return std::nullopt;
  return lookBelowGroup(read, {&read}, reads).fileURL;
}

ListGroup listGroupUnderThePointer(const Walk& walk) {
  if (walk.row || walk.fileURL || !walk.last || !walk.container || !isList(walk.containerRole) ||
      itemToLookInside(walk)) {
    return ListGroup::other;
  }
  const Attributes& group = walk.at(*walk.last);
  if (!canonicallyEqual(roleOf(group), "AXGroup")) return ListGroup::other;
  const auto children = attr(group, "AXChildren");
  if (!children) return ListGroup::unknown;
  for (const AXUIElement& child : membersOf(children)) {
    const Attributes read = attrs(child, {"AXRole", "AXIndex"});
    const auto role = str(read, "AXRole");
    if (!role) return ListGroup::unknown;
    // An item of an older release shows its picture beside its name.
    if (canonicallyEqual(*role, "AXImage")) return ListGroup::other;
    // A section shown as a group holds items; a section's header, its title and a button.
    if (isItemGroup(read) || canonicallyEqual(*role, "AXButton")) return ListGroup::furniture;
  }
  // Nothing there shows a name: the list's own space.
  return walk.names.empty() ? ListGroup::furniture : ListGroup::other;
}

}  // namespace vennick
