// The Quick Look panel shows a file without naming it: no document, no URL. It previews the item
// selected in Finder's main window (the panel takes the focus, the window stays main), so that
// selection is read, and taken only when it is one item.
#include "resolve/quick_look.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "capture/report.h"
#include "platform/desktop.h"
#include "resolve/answer.h"
#include "resolve/readers.h"
#include "resolve/text.h"

namespace vennick {
namespace {

using platform::AXUIElement;

// The panel's subrole, as Finder gives it.
constexpr const char* kQuickLookSubrole = "Quick Look";
// How many split groups deep the file view may lie (window › split group › split group, the
// sidebar one level deeper in some releases).
constexpr int kSplitGroupsDeep = 4;

bool hasRole(const Attributes& read, std::initializer_list<const char*> roles) {
  const std::string role = roleOf(read);
  for (const char* wanted : roles) {
    if (canonicallyEqual(role, wanted)) return true;
  }
  return false;
}

// The first of the elements whose role is one of `roles`, read with `names` (which hold "AXRole").
std::optional<Attributes> firstOfRole(const std::vector<AXUIElement>& elements,
                                      std::initializer_list<const char*> roles,
                                      const std::vector<std::string>& names) {
  for (const AXUIElement& e : elements) {
    Attributes read = attrs(e, names);
    if (hasRole(read, roles)) return read;
  }
  return std::nullopt;
}

// A scroll area's document view first ("AXContents"), then its children.
std::vector<AXUIElement> contentsThenChildren(const Attributes& read) {
  std::vector<AXUIElement> members = membersOf(attr(read, "AXContents"));
  for (AXUIElement& child : membersOf(attr(read, "AXChildren")))
    members.push_back(std::move(child));
  return members;
}

// The only member of a selection; nothing when it cannot be read, is empty or holds several.
std::optional<AXUIElement> onlyMember(const std::optional<platform::AXValue>& selection) {
  std::vector<AXUIElement> members = membersOf(selection);
  if (members.size() != 1) return std::nullopt;
  return std::move(members.front());
}

const std::vector<std::string> kHolderAttributes = {"AXRole", "AXChildren", "AXContents"};

// Column view: the rightmost column whose list has a selection holds the item previewed; the
// columns left of it show the folders above. A column whose selection cannot be read may be it.
std::optional<AXUIElement> selectionOfBrowser(const Attributes& browser) {
  const auto strip =
      firstOfRole(membersOf(attr(browser, "AXChildren")), {"AXScrollArea"}, kHolderAttributes);
  if (!strip) return std::nullopt;
  std::vector<AXUIElement> rightmost;
  for (const AXUIElement& column : contentsThenChildren(*strip)) {
    const Attributes columnRead = attrs(column, kHolderAttributes);
    if (!hasRole(columnRead, {"AXScrollArea"})) continue;
    const auto list =
        firstOfRole(contentsThenChildren(columnRead), {"AXList"}, {"AXRole", "AXSelectedChildren"});
    if (!list) continue;
    const auto selection = attr(*list, "AXSelectedChildren");
    if (!selection) return std::nullopt;
    std::vector<AXUIElement> members = membersOf(selection);
    if (!members.empty()) rightmost = std::move(members);
  }
  if (rightmost.size() != 1) return std::nullopt;
  return std::move(rightmost.front());
}

// A list view's outline answers with its selected rows, an icon view's collection with its
// selected children.
std::optional<AXUIElement> selectionOfView(const Attributes& view) {
  if (hasRole(view, {"AXOutline"})) {
    auto rows = attr(view, "AXSelectedRows");
    if (rows && std::holds_alternative<std::vector<AXUIElement>>(*rows)) return onlyMember(rows);
  }
  return onlyMember(attr(view, "AXSelectedChildren"));
}

// The one item selected in a Finder window's file view (a list view's row, an icon view's or a
// column view's item group, the Desktop's icon); nothing when none or several are, or the view
// cannot be told.
std::optional<AXUIElement> selectedItemIn(const AXUIElement& window) {
  const Attributes read = attrs(window, {"AXRole", "AXSubrole", "AXChildren"});
  const std::string subrole = str(read, "AXSubrole").value_or("");
  // The Desktop: its group's selected icons.
  if (canonicallyEqual(subrole, "AXDesktop")) {
    const auto group = firstOfRole(membersOf(attr(read, "AXChildren")), {"AXGroup"},
                                   {"AXRole", "AXSelectedChildren"});
    if (!group) return std::nullopt;
    return onlyMember(attr(*group, "AXSelectedChildren"));
  }
  if (!hasRole(read, {"AXWindow"}) || canonicallyEqual(subrole, kQuickLookSubrole)) {
    return std::nullopt;
  }
  // Down the split groups: the innermost holds the file view, the outer one the sidebar beside it.
  // Each level's children are read until a split group is met; the innermost's, all of them.
  std::vector<AXUIElement> children = membersOf(attr(read, "AXChildren"));
  std::vector<Attributes> innermost;
  int splits = 0;
  for (; splits < kSplitGroupsDeep; ++splits) {
    std::optional<Attributes> inner;
    std::vector<Attributes> level;
    for (const AXUIElement& child : children) {
      Attributes childRead = attrs(child, kHolderAttributes);
      if (hasRole(childRead, {"AXSplitGroup"})) {
        inner = std::move(childRead);
        break;
      }
      level.push_back(std::move(childRead));
    }
    if (!inner) {
      innermost = std::move(level);
      break;
    }
    children = membersOf(attr(*inner, "AXChildren"));
  }
  // A window of fewer split groups is not laid out as Finder's file windows are.
  if (splits < 2) return std::nullopt;
  // The innermost's first browser or scroll area is the file view's (a preview pane may follow).
  const auto holder = std::find_if(innermost.begin(), innermost.end(), [](const Attributes& r) {
    return hasRole(r, {"AXBrowser", "AXScrollArea"});
  });
  if (holder == innermost.end()) return std::nullopt;
  if (hasRole(*holder, {"AXBrowser"})) return selectionOfBrowser(*holder);
  const auto view = firstOfRole(contentsThenChildren(*holder), {"AXOutline", "AXList"},
                                {"AXRole", "AXSelectedRows", "AXSelectedChildren"});
  if (!view) return std::nullopt;
  return selectionOfView(*view);
}

// The file URL of the item the panel previews: the one selected in Finder's main window.
std::optional<platform::Url> previewedFileURL(const Attributes& panel) {
  const auto application = element(panel, "AXParent");
  if (!application) return std::nullopt;
  const auto mainWindow = element(*application, "AXMainWindow");
  if (!mainWindow) return std::nullopt;
  const auto item = selectedItemIn(*mainWindow);
  if (!item) return std::nullopt;
  return fileURLOfItem(*item);
}

}  // namespace

bool answerFromQuickLook(const Walk& walk, platform::Point point) {
  if (walk.reads.empty()) return false;
  // The window of the element under the pointer, or that element when it is a window.
  const Attributes& hit = walk.at(0);
  const std::optional<AXUIElement> window = hasRole(hit, {"AXWindow"})
                                                ? std::optional<AXUIElement>(hit.element)
                                                : element(hit, "AXWindow");
  if (!window) return false;
  const Attributes panel = attrs(*window, {"AXSubrole", "AXParent", "AXPosition", "AXSize"});
  const auto subrole = str(panel, "AXSubrole");
  if (!subrole || !canonicallyEqual(*subrole, kQuickLookSubrole)) return false;

  const auto fileURL = previewedFileURL(panel);
  if (!fileURL) {
    miss("unknown");
    return true;
  }
  // A reference to a file that is gone names no path.
  const auto pathURL = platform::filePathURL(*fileURL);
  bool isDirectory = false;
  if (!pathURL || !platform::fileExistsAtPath(platform::urlPath(*pathURL), &isDirectory)) {
    miss("virtual");
    return true;
  }
  if (isDirectory) {
    miss("folder");
    return true;
  }
  const platform::Rect rect = platform::standardized(frame(panel).value_or(defaultItemBox(point)));
  if (!fitsOnTheWire(point, rect)) {
    miss("unknown");
    return true;
  }
  report(platform::urlPath(*pathURL), point, rect);
  return true;
}

}  // namespace vennick
