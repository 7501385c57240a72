// The folder of an item's window and the names looked up in it: the window's document, else a
// full-path title, else the Desktop for the Desktop's own items; in column view the folder of the
// item's column; then the names, by exact name first and by display name after.
#include "resolve/folder.h"

#include <algorithm>
#include <utility>

#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "resolve/text.h"

namespace vennick {
namespace {

using platform::AXUIElement;

// Whether a name shown by another application can stand as one path component: text that is
// empty, "." or "..", or holds a "/" (or a NUL, which ends a path early) would name another
// place than an entry of the folder.
bool isSafeComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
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

}  // namespace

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

// The browser (AXBrowser › a strip AXScrollArea › one AXScrollArea per column) lists the window's
// folder in its last column of items and each folder above it one column further left: the
// column of the item, found from the container the walk stopped at (the column's AXList, or the
// column itself), counts the columns of items to its right. A list view's outline costs no read
// at all.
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

std::optional<std::string> find(const std::vector<std::string>& names,
                                const platform::Url& folder) {
  auto found = findName(names, folder);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

}  // namespace vennick
