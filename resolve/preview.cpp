// The preview pane: the file selected in the window of a pane under the pointer, searched from the
// pane outward, and the breadth-first search for a file URL a few levels below an element. Each
// element visited costs one round trip: the attributes read of it are read together.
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
#include "resolve/walk.h"

namespace vennick {
namespace {

using platform::AXUIElement;

// How far up from the element at the point a pane is looked for.
constexpr int kPaneSearchElements = 12;
// The window search's visits, and the deepest level below the element it came up to whose
// children it still queues.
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

// What the search for the previewed file has come to: still nothing; a selection, whose first
// member's file is the one previewed; or an end without one (the nearest selection names no file,
// a read failed, or the visits ran out).
struct Search {
  enum class State { searching, found, ended } state = State::searching;
  std::optional<platform::Url> file;
  int visits = 0;

  bool over() const { return state != State::searching; }
  void end() { state = State::ended; }
};

// What the search reads of every element it visits.
const std::vector<std::string> kVisitAttributes = {"AXSelectedChildren", "AXChildren",
                                                   "AXContents"};

// Takes the element's selection, when it has one: the first selected item's file URL is the file
// previewed; a selection without one ends the search, as a folder further from the pane may not
// stand in for an item selected nearer it.
void takeSelection(Search& search, const Attributes& read) {
  if (failed(read, "AXSelectedChildren")) return search.end();
  const auto selected = elements(read, "AXSelectedChildren");
  if (!selected || selected->empty()) return;
  search.file = fileURLInside(selected->front());
  search.state = search.file ? Search::State::found : Search::State::ended;
}

// Breadth-first through the subtree of `root`, which lies `depth` levels below the element the
// search came up to, for the first selection.
void searchSubtree(Search& search, const AXUIElement& root, int depth) {
  std::deque<Queued> queue;
  queue.push_back(Queued{root, depth});
  while (!queue.empty() && !search.over()) {
    if (search.visits++ == kWindowSearchVisits) return search.end();
    const Queued next = std::move(queue.front());
    queue.pop_front();
    // Children are asked for only where they would still be queued.
    const bool deeper = next.depth <= kWindowSearchChildDepth;
    const Attributes read = attrs(
        next.element, deeper ? kVisitAttributes : std::vector<std::string>{"AXSelectedChildren"});
    takeSelection(search, read);
    if (search.over() || !deeper) continue;
    const auto members = membersWithContents(read);
    if (!members) return search.end();
    for (const auto& member : *members) queue.push_back(Queued{member, next.depth + 1});
  }
}

// The members in the order of their distance from the one at `from` (nearest first; of two at the
// same distance, the one before it), without it. A position past the end puts them all before.
std::vector<AXUIElement> nearestFirst(const std::vector<AXUIElement>& members, size_t from) {
  std::vector<AXUIElement> ordered;
  const size_t count = members.size();
  for (size_t distance = 1; distance <= std::max(from, count); ++distance) {
    if (distance <= from && from - distance < count) ordered.push_back(members[from - distance]);
    if (from + distance < count) ordered.push_back(members[from + distance]);
  }
  return ordered;
}

// The file selected in the pane's window, searched from the pane outward: up from the pane to
// the window, at each element its own selection and then the subtrees of its other members,
// nearest the element the search came up through first, each breadth-first. So the file view
// beside the pane is searched before anything further away (the sidebar's selection), and in
// column view the column nearest the pane, the last one with a selection, before the folders to
// its left. The pane's frame is asked for only when a file is found.
std::optional<PreviewedFile> searchFromPane(
    const Attributes& pane, const std::function<std::optional<platform::Rect>()>& paneFrame) {
  if (failed(pane, "AXWindow")) return std::nullopt;
  const auto window = element(pane, "AXWindow");
  if (!window) return std::nullopt;
  Search search;
  if (platform::CFEqual(pane.element, *window)) {
    // The pane is the window itself: its own subtree holds the selection.
    searchSubtree(search, *window, 0);
  } else if (!failed(pane, "AXParent")) {
    AXUIElement from = pane.element;
    std::optional<AXUIElement> up = element(pane, "AXParent");
    for (int climbed = 0; up && !search.over() && climbed < kPaneSearchElements; ++climbed) {
      if (search.visits++ == kWindowSearchVisits) break;
      std::vector<std::string> names = kVisitAttributes;
      names.insert(names.end(), {"AXRole", "AXParent"});
      const Attributes read = attrs(*up, std::move(names));
      takeSelection(search, read);
      if (search.over()) break;
      const auto members = membersWithContents(read);
      if (!members) break;
      const auto at = std::find_if(members->begin(), members->end(), [&](const AXUIElement& m) {
        return platform::CFEqual(m, from);
      });
      for (const auto& member :
           nearestFirst(*members, static_cast<size_t>(at - members->begin()))) {
        searchSubtree(search, member, 1);
        if (search.over()) break;
      }
      if (search.over() || platform::CFEqual(*up, *window) || isWindow(read) ||
          failed(read, "AXParent")) {
        break;
      }
      from = std::move(*up);
      up = element(read, "AXParent");
    }
  }
  if (search.state != Search::State::found) return std::nullopt;
  // A reference to a file that is gone names no path: nothing is previewed.
  const auto path = platform::filePathURL(*search.file);
  if (!path) return std::nullopt;
  return PreviewedFile{platform::urlPath(*path), paneFrame()};
}

}  // namespace

std::optional<PreviewedFile> selectedFileInWindow(const Attributes& pane) {
  return searchFromPane(pane, [&] { return frame(pane); });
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
