// File references on the general clipboard, and files revealed selected in Finder.
#include "actions/clipboard.h"

#include <optional>

#include "actions/path_argument.h"
#include "channel/channel.h"
#include "platform/desktop.h"
#include "platform/url.h"

namespace vennick {

void copyToClipboard(const std::string& argument) {
  const std::optional<std::string> path = pathArgument(argument);
  // Cleared first: after a refused write the clipboard is empty rather than stale.
  platform::pasteboardClearContents();
  // An empty path, or one holding a NUL, names no file, so there is no file URL to offer.
  if (!path || path->empty() ||
      !platform::pasteboardWriteObjects({platform::fileURLWithPath(*path)})) {
    sendError("clip", "Could not write to the clipboard");
  }
}

void selectInFinder(const std::string& argument) {
  const std::optional<std::string> path = pathArgument(argument);
  if (!path || path->empty()) return;
  const platform::Url item = platform::fileURLWithPath(*path);
  const std::vector<platform::Url> desktops =
      platform::URLsForDirectory(platform::NSDesktopDirectory, platform::NSUserDomainMask);
  if (!desktops.empty()) {
    const std::string parent = platform::urlPath(
        platform::urlByStandardizingPath(platform::urlByDeletingLastPathComponent(item)));
    const std::string desktop = platform::urlPath(platform::urlByStandardizingPath(desktops[0]));
    // Items lying directly on the Desktop are already in view: no Finder window is brought up.
    if (parent == desktop) return;
  }
  platform::activateFileViewerSelectingURLs({item});
}

}  // namespace vennick
