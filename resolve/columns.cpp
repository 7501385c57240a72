// Column view: the browser lists the window's folder in its last column of items and each folder
// above it one column further left, so an item's folder is the window's, one level up for each
// column of items to the right of the item's. Counted only in the shape Finder's browser has.
#include "resolve/columns.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility.h"
#include "resolve/preview.h"
#include "resolve/readers.h"
#include "resolve/text.h"
#include "resolve/walk.h"

namespace vennick {
namespace {

using platform::AXUIElement;

// How far up from the container the browser is looked for: the column's list, the column and the
// strip lie below it.
constexpr int kBrowserSearchElements = 3;

bool isRole(const std::string& role, const char* expected) {
  return canonicallyEqual(role, expected);
}

// Whether a member of the strip right of the item's column is a column of items: a scroll area
// that holds a list (a file's preview, or a scroll area holding texts, is none); nothing when a
// read failed.
std::optional<bool> holdsAList(const AXUIElement& member) {
  const Attributes read = attrs(member, {"AXRole", "AXChildren", "AXContents"});
  if (failed(read, "AXRole")) return std::nullopt;
  if (!isRole(roleOf(read), "AXScrollArea")) return false;
  const auto inside = membersWithContents(read);
  if (!inside) return std::nullopt;
  for (const AXUIElement& child : *inside) {
    const Attributes childRead = attrs(child, {"AXRole"});
    if (failed(childRead, "AXRole")) return std::nullopt;
    if (isRole(roleOf(childRead), "AXList")) return true;
  }
  return false;
}

}  // namespace

// The item's container is the list of its column (AXBrowser › strip AXScrollArea › column
// AXScrollArea › AXList). Above any other container no browser is looked for: a list view's
// outline, or the Desktop, costs no read at all. Above a list or a scroll area, the elements up to
// the first that is neither are read, at most three: a browser there makes it column view, and
// then only that shape says which folder the column lists (a column whose items lie right in it,
// or columns right under the browser with no strip, do not); the preview pane in the strip shows
// what lies in the window's folder. A read that fails says nothing.
std::optional<int> columnsToTheRight(const Walk& walk) {
  if (!walk.container || walk.desktop) return 0;
  const std::string& role = walk.containerRole;
  if (isRole(role, "AXBrowser")) return std::nullopt;
  if (!isRole(role, "AXList") && !isRole(role, "AXScrollArea")) return 0;
  const Attributes& container = walk.at(*walk.container);
  if (failed(container, "AXParent")) return std::nullopt;
  // The elements above the container up to the browser: the column and the strip, whose columns
  // are read with it.
  std::vector<Attributes> above;
  std::optional<AXUIElement> up = element(container, "AXParent");
  bool browser = false;
  for (int level = 0; up && level < kBrowserSearchElements; ++level) {
    std::vector<std::string> names = {"AXRole", "AXParent"};
    if (level == 1) names.insert(names.end(), {"AXChildren", "AXContents"});
    Attributes read = attrs(*up, std::move(names));
    if (failed(read, "AXRole")) return std::nullopt;
    const std::string upRole = roleOf(read);
    if (isRole(upRole, "AXBrowser")) {
      browser = true;
      break;
    }
    if (!isRole(upRole, "AXList") && !isRole(upRole, "AXScrollArea")) return 0;
    if (failed(read, "AXParent")) return std::nullopt;
    up = element(read, "AXParent");
    above.push_back(std::move(read));
  }
  // No parent left: no browser above. Lists and scroll areas further up than a browser's would
  // lie: a shape not known.
  if (!browser) return up ? std::nullopt : std::optional<int>(0);
  // A preview pane stands in the strip right of the last column of items, and previews the file
  // selected there: what it shows lies in the window's folder.
  if (above.empty() && isRole(role, "AXScrollArea") && *walk.container > 0 &&
      isPreviewPane(walk.at(*walk.container - 1))) {
    return 0;
  }
  if (!isRole(role, "AXList") || above.size() != 2 || !isRole(roleOf(above[0]), "AXScrollArea") ||
      !isRole(roleOf(above[1]), "AXScrollArea")) {
    return std::nullopt;
  }
  const AXUIElement& column = above[0].element;
  const auto columns = membersWithContents(above[1]);
  if (!columns) return std::nullopt;
  const auto at = std::find_if(columns->begin(), columns->end(),
                               [&](const AXUIElement& c) { return platform::CFEqual(c, column); });
  if (at == columns->end()) return std::nullopt;
  int right = 0;
  for (auto later = at + 1; later != columns->end(); ++later) {
    const auto counts = holdsAList(*later);
    if (!counts) return std::nullopt;
    if (*counts) ++right;
  }
  return right;
}

}  // namespace vennick
