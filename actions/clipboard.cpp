// File references on the general clipboard, and files revealed selected in Finder.
#include "actions/clipboard.h"

#include "channel/channel.h"
#include "platform/desktop.h"
#include "platform/url.h"

namespace vennick {

void copyToClipboard(const std::string& path) {
  // Cleared first: after a refused write the clipboard is empty rather than stale.
  platform::pasteboardClearContents();
  // A path the platform makes no file URL of (the empty one) leaves nothing to offer.
  const std::optional<platform::Url> url = platform::fileURLWithPath(path);
  if (!url || !platform::pasteboardWriteObjects({*url})) {
    sendError("clip", "Could not write to the clipboard");
  }
}

void selectInFinder(const std::string& path) {
  const std::optional<platform::Url> url = platform::fileURLWithPath(path);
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
