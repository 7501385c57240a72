// The preview pane: the file selected in the window of a pane under the pointer, and the
// breadth-first search for a file URL a few levels below an element. Each element visited costs
// one round trip: the attributes read of it are read together.
#include "resolve/preview.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/unicode.h"
#include "resolve/readers.h"
#include "resolve/text.h"

namespace vennick {
namespace {

using platform::AXUIElement;

// How far up from the element at the point a pane is looked for.
constexpr int kPaneSearchElements = 12;
// The window search's visits, and the deepest level whose children it still queues.
constexpr int kWindowSearchVisits = 800;
constexpr int kWindowSearchChildDepth = 7;
// The deepest level whose children fileURLInside still queues.
constexpr int kInsideSearchChildDepth = 2;

struct Queued {
  AXUIElement element;
  int depth = 0;
};

// The members of an attribute whose value is an array of elements; nothing for any other kind.
std::optional<std::vector<AXUIElement>> elements(const Attributes& e, std::string_view name) {
  auto value = attr(e, name);
  if (!value) return std::nullopt;
  auto* members = std::get_if<std::vector<AXUIElement>>(&*value);
  if (!members) return std::nullopt;
  return std::move(*members);
}

void queueChildren(std::deque<Queued>& queue, const Attributes& e, int depth) {
  if (auto children = elements(e, "AXChildren")) {
    for (auto& child : *children) queue.push_back(Queued{std::move(child), depth + 1});
  }
}

// The children and, after them, the members of "AXContents" that are not among the children (a
// scroll area may list its document view, a column's list, only there).
void queueChildrenAndContents(std::deque<Queued>& queue, const Attributes& e, int depth) {
  const auto children = elements(e, "AXChildren").value_or(std::vector<AXUIElement>{});
  for (const auto& child : children) queue.push_back(Queued{child, depth + 1});
  if (auto contents = elements(e, "AXContents")) {
    for (auto& member : *contents) {
      const bool listed =
          std::any_of(children.begin(), children.end(),
                      [&](const AXUIElement& child) { return platform::CFEqual(child, member); });
      if (!listed) queue.push_back(Queued{std::move(member), depth + 1});
    }
  }
}

bool isWindow(const Attributes& e) {
  const auto role = attr(e, "AXRole");
  if (!role) return false;
  const auto* text = std::get_if<std::string>(&*role);
  return text && !text->empty() && canonicallyEqual(*text, "AXWindow");
}

}  // namespace

bool isPreviewPane(const Attributes& e) {
  const auto identifier = attr(e, "AXIdentifier");
  if (!identifier) return false;
  const auto* text = std::get_if<std::string>(&*identifier);
  if (!text || text->empty()) return false;
  const std::optional<std::string> lower = platform::CFStringLowercase(platform::decodeUTF8(*text));
  return lower && lower->find("preview") != std::string::npos;
}

namespace {

// The breadth-first search of the window for a selected file; the pane's frame is asked for only
// when one is found.
std::optional<PreviewedFile> searchWindow(
    const std::optional<AXUIElement>& window,
    const std::function<std::optional<platform::Rect>()>& paneFrame) {
  if (!window) return std::nullopt;
  std::deque<Queued> queue;
  queue.push_back(Queued{*window, 0});
  for (int visits = 0; !queue.empty() && visits < kWindowSearchVisits; ++visits) {
    const Queued next = std::move(queue.front());
    queue.pop_front();
    // Children are asked for only where they would still be queued.
    const bool deeper = next.depth <= kWindowSearchChildDepth;
    const Attributes read =
        attrs(next.element,
              deeper ? std::vector<std::string>{"AXSelectedChildren", "AXChildren", "AXContents"}
                     : std::vector<std::string>{"AXSelectedChildren"});
    if (auto selected = elements(read, "AXSelectedChildren"); selected && !selected->empty()) {
      if (auto found = fileURLInside(selected->front())) {
        // A reference to a file that is gone names no path: nothing is previewed.
        const auto path = platform::filePathURL(*found);
        if (!path) return std::nullopt;
        return PreviewedFile{platform::urlPath(*path), paneFrame()};
      }
    }
    if (deeper) queueChildrenAndContents(queue, read, next.depth);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PreviewedFile> selectedFileInWindow(const AXUIElement& pane) {
  return searchWindow(element(pane, "AXWindow"), [&] {
    return frame(attrs(pane, {"AXPosition", "AXSize"}));
  });
}

std::optional<PreviewedFile> selectedFileInWindow(const Attributes& pane) {
  return searchWindow(element(pane, "AXWindow"), [&] { return frame(pane); });
}

std::optional<PreviewedFile> previewedFile(const AXUIElement& start) {
  std::optional<AXUIElement> current = start;
  for (int budget = kPaneSearchElements; current;) {
    // A pane's window and frame come in the same round trip.
    const Attributes read =
        attrs(*current, {"AXIdentifier", "AXRole", "AXParent", "AXWindow", "AXPosition", "AXSize"});
    if (isPreviewPane(read)) return selectedFileInWindow(read);
    if (isWindow(read)) return std::nullopt;
    current = element(read, "AXParent");
    if (--budget == 0) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<platform::Url> fileURLInside(const AXUIElement& start) {
  std::deque<Queued> queue;
  queue.push_back(Queued{start, 0});
  while (!queue.empty()) {
    const Queued next = std::move(queue.front());
    queue.pop_front();
    const bool deeper = next.depth <= kInsideSearchChildDepth;
    const Attributes read =
        attrs(next.element, deeper ? std::vector<std::string>{"AXURL", "AXChildren"}
                                   : std::vector<std::string>{"AXURL"});
    if (auto found = url(read, "AXURL"); found && platform::isFileURL(*found)) return found;
    if (deeper) queueChildren(queue, read, next.depth);
  }
  return std::nullopt;
}

}  // namespace vennick
