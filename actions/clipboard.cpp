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
  // A path holding a NUL names no file, and the platform makes no file URL of an empty one:
  // there is nothing to offer.
  const std::optional<platform::Url> url = path ? platform::fileURLWithPath(*path) : std::nullopt;
  if (!url || !platform::pasteboardWriteObjects({*url})) {
    sendError("clip", "Could not write to the clipboard");
  }
}

void selectInFinder(const std::string& argument) {
  const std::optional<std::string> path = pathArgument(argument);
  const std::optional<platform::Url> url = path ? platform::fileURLWithPath(*path) : std::nullopt;
  if (!url) return;
  const platform::Url& item = *url;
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
