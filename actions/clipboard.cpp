// File references on the general clipboard, and files revealed selected in Finder: the path
// work on a queue of its own, the pasteboard and workspace calls on the main thread.
#include "actions/clipboard.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "actions/path_argument.h"
#include "channel/channel.h"
#include "channel/work_gate.h"
#include "platform/desktop.h"

namespace vennick {
namespace {

// The "clip" waiting for the path queue: at most one, since a later one replaces it.
struct WaitingClip {
  std::mutex mutex;
  std::optional<std::string> argument;
  WorkShare share;
};

WaitingClip& waitingClip() {
  static WaitingClip* instance = new WaitingClip;
  return *instance;
}

// The number of the last "clip" the path queue took: a clipboard write that finds a later one
// taken leaves the clipboard to it.
std::atomic<uint64_t> clipsTaken{0};

}  // namespace

const platform::DispatchQueue& pathQueue() {
  static const platform::DispatchQueue* queue =
      new platform::DispatchQueue(platform::dispatchQueueCreateSerial("vennick.paths"));
  return *queue;
}

std::optional<platform::Url> clipboardURL(std::string_view argument) {
  const std::optional<std::string> path = pathArgument(argument);
  // A path holding a NUL names no file, and the platform makes no file URL of an empty one.
  return path ? platform::fileURLWithPath(*path) : std::nullopt;
}

void writeToClipboard(const std::optional<platform::Url>& url) {
  // Cleared first: after a refused write the clipboard is empty rather than stale.
  platform::pasteboardClearContents();
  if (!url || !platform::pasteboardWriteObjects({*url})) {
    sendError("clip", "Could not write to the clipboard");
  }
}

std::optional<platform::Url> urlToReveal(std::string_view argument) {
  const std::optional<std::string> path = pathArgument(argument);
  std::optional<platform::Url> url = path ? platform::fileURLWithPath(*path) : std::nullopt;
  if (!url) return std::nullopt;
  const std::vector<platform::Url> desktops =
      platform::URLsForDirectory(platform::NSDesktopDirectory, platform::NSUserDomainMask);
  if (!desktops.empty()) {
    const std::string parent = platform::urlPath(
        platform::urlByStandardizingPath(platform::urlByDeletingLastPathComponent(*url)));
    const std::string desktop = platform::urlPath(platform::urlByStandardizingPath(desktops[0]));
    // Items lying directly on the Desktop are already in view: no Finder window is brought up.
    if (parent == desktop) return std::nullopt;
  }
  return url;
}

void revealInFinder(const platform::Url& url) {
  platform::activateFileViewerSelectingURLs({url});
}

void copyToClipboard(const std::string& argument) {
  writeToClipboard(clipboardURL(argument));
}

void selectInFinder(const std::string& argument) {
  if (const std::optional<platform::Url> url = urlToReveal(argument)) revealInFinder(*url);
}

void clipCommand(std::string_view argument) {
  WorkShare share = admitWork(kWorkTaskBytes + argument.size());
  WaitingClip& waiting = waitingClip();
  {
    std::lock_guard lock(waiting.mutex);
    const bool queued = waiting.argument.has_value();
    waiting.argument = std::string(argument);
    // The replaced clip's share goes back as `share` ends, after the lock.
    std::swap(waiting.share, share);
    if (queued) return;
  }
  platform::dispatchAsync(pathQueue(), [] {
    std::string argument;
    WorkShare share;
    {
      WaitingClip& waiting = waitingClip();
      std::lock_guard lock(waiting.mutex);
      argument = std::move(*waiting.argument);
      waiting.argument.reset();
      std::swap(waiting.share, share);
    }
    const uint64_t number = ++clipsTaken;
    std::optional<platform::Url> url = clipboardURL(argument);
    argument = std::string();
    onMain([url = std::move(url), share, number] {
      if (number == clipsTaken.load()) writeToClipboard(url);
      share.giveBack();
    });
  });
}

void selectCommand(std::string_view argument) {
  const WorkShare share = admitWork(kWorkTaskBytes + argument.size());
  platform::dispatchAsync(pathQueue(), [argument = std::string(argument), share] {
    const std::optional<platform::Url> url = urlToReveal(argument);
    if (!url) return;
    onMain([url = *url, share] {
      revealInFinder(url);
      share.giveBack();
    });
  });
}

}  // namespace vennick
