// The folder of an item's window: the window's document, else a full-path title, else the Desktop
// for the Desktop's own items; only on positive evidence, since a name looked up in the wrong
// folder finds another file.
#include "resolve/folder.h"

#include <utility>

#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "resolve/text.h"
#include "resolve/walk.h"

namespace vennick {
namespace {

std::optional<platform::Url> desktopFolder() {
  auto desktop =
      platform::URLsForDirectory(platform::NSDesktopDirectory, platform::NSUserDomainMask);
  if (desktop.empty()) return std::nullopt;
  return std::move(desktop.front());
}

}  // namespace

// The folder a Finder window shows: its "AXDocument" file URL, else its title when that is the
// full path of an existing folder (Finder's setting to show the full path in the title). The
// Desktop folder only for the Desktop's items: the walk met the Desktop element itself, or the
// item names as its window an element of subrole "AXDesktop" (read directly: the Desktop does not
// list its subrole among its attribute names). An item with no window (a menu, the menu bar) or
// with a window of another role (a sheet, a popover) has no folder that can be told, and neither
// has one whose window, or whose window's role, subrole or document, could not be read: a
// same-named file elsewhere is another file.
std::optional<platform::Url> folderOf(const Attributes& item, bool desktopMet) {
  if (desktopMet) return desktopFolder();
  // No window: none could be read, or the item has none.
  const auto windowElement = element(item, "AXWindow");
  if (!windowElement) return std::nullopt;
  const Attributes window = attrs(*windowElement, {"AXDocument", "AXRole", "AXSubrole", "AXTitle"});
  // A window's document names its folder (the Desktop has none); read first, so that an
  // application that answers attribute by attribute is asked nothing more of a window that has
  // one. A reference URL is turned into a path URL first: its own path names no folder.
  if (failed(window, "AXDocument")) return std::nullopt;
  if (auto document = url(window, "AXDocument"); isFileURL(document)) {
    if (auto folder = platform::filePathURL(*document)) return folder;
  }
  if (failed(window, "AXSubrole")) return std::nullopt;
  if (canonicallyEqual(str(window, "AXSubrole").value_or(""), "AXDesktop")) return desktopFolder();
  // Not a window, or its role could not be read.
  if (!canonicallyEqual(str(window, "AXRole").value_or(""), "AXWindow")) return std::nullopt;
  // The title is used only when the document gives no folder.
  if (const auto title = str(window, "AXTitle"); title && title->front() == '/') {
    bool isDirectory = false;
    if (platform::fileExistsAtPath(*title, &isDirectory) && isDirectory) {
      return platform::fileURLWithPath(*title);
    }
  }
  return std::nullopt;
}

}  // namespace vennick
