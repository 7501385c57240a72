// The item resolver: from the element under the pointer up to the file it stands for, by a file
// URL or by names looked up in the window's folder, ending in one report or one miss. Each step
// lies in its own file: the walk (walk.cpp), a Desktop icon's label (desktop_label.cpp), the Quick
// Look panel (quick_look.cpp), the window's folder (folder.cpp), the columns (columns.cpp), the
// names (names.cpp), the answers (answer.cpp), the selection (selection.cpp).
#include "resolve/resolver.h"

#include <optional>
#include <string_view>
#include <utility>

#include "app/state.h"
#include "capture/report.h"
#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "resolve/answer.h"
#include "resolve/desktop_label.h"
#include "resolve/folder.h"
#include "resolve/quick_look.h"
#include "resolve/readers.h"
#include "resolve/selection.h"
#include "resolve/walk.h"
#include "trigger/hit_test.h"

namespace vennick {
namespace {

using platform::AXUIElement;
using platform::Point;
using platform::Rect;

// Accessibility calls that start later than this after the resolution's first end it in the
// miss "unknown": a busy Finder holds a gesture for at most this and one more call.
constexpr double kResolutionBudget = 3.0;

// The element at the point. The system-wide query gives up after the process-wide timeout (the
// event tap's 0.3 s): when it does, Finder's own application element is asked, which answers for
// Finder's windows alone and waits the resolution's timeout (set on that element, leaving the
// process-wide one as it is). No other application is asked: the frontmost window the window list
// has under the point may be another's (an overlay, the Dock's full-screen window).
platform::AXError elementAt(Point point, AXUIElement* hit) {
  const float x = platform::toFloat(point.x), y = platform::toFloat(point.y);
  const platform::AXError code = platform::AXUIElementCopyElementAtPosition(systemWide, x, y, hit);
  if (code != platform::kAXErrorCannotComplete) return code;
  const int32_t finder = currentFinderPid();
  if (finder == 0) return code;
  const AXUIElement application = platform::AXUIElementCreateApplication(finder);
  if (!application) return code;
  allowResolutionTime(application);
  return platform::AXUIElementCopyElementAtPosition(application, x, y, hit);
}

// Only Finder's elements are read past the hit, and only Finder's are written: the miss for an
// element of another application (a window over Finder, the menu bar, the Dock), or of a process
// that cannot be told; nothing when the element is Finder's. Asking an element its process is
// answered by the element itself, with no round trip.
std::optional<std::string_view> refusalOf(const AXUIElement& hit) {
  int32_t pid = 0;
  if (platform::AXUIElementGetPid(hit, &pid) != platform::kAXErrorSuccess) return "unknown";
  if (pid == 0 || pid != currentFinderPid()) return "nothing";
  return std::nullopt;
}

// The path the walk's names give in the folder of the target's window: the name found, and with
// it the target when the walk met no row (the element that showed that name); nothing when the
// folder or the name cannot be told.
std::optional<std::string> pathFromNames(const Walk& walk, const Inside& inside, size_t& target,
                                         const ReadBudget& budget) {
  auto folder = folderOf(walk.at(target), walk.desktop);
  if (budget.spent() || !folder) return std::nullopt;
  // In column view an item left of the last column lies in a folder above the window's.
  const auto right = columnsToTheRight(walk);
  if (budget.spent() || !right) return std::nullopt;
  for (int up = 0; up < *right; ++up) folder = platform::urlByDeletingLastPathComponent(*folder);
  auto found = findName(walk.names, *folder);
  if (found) {
    if (!walk.row) target = walk.suppliers[found->name];
  } else if (inside.nameCellText && !holds(walk.names, *inside.nameCellText)) {
    // The pointer is on a row's icon or another column: the row's Name cell names the item.
    found = findName({*inside.nameCellText}, *folder);
  }
  if (!found) return std::nullopt;
  return std::move(found->path);
}

// Nothing the walk found names a file: a preview pane above the container it stopped at (the
// pane's image inside a scroll area or a list) may still answer, then the Quick Look panel; else
// the miss "unknown".
void unknownUnlessAPreviewAnswers(Walk& walk, const PaneAnswer& pane, const ReadBudget& budget,
                                  Point point) {
  if (!budget.spent() && paneAboveContainer(walk, pane)) return;
  if (answerFromQuickLook(walk, point)) return;
  miss("unknown");
}

}  // namespace

void resolve(Point point) {
  // systemWide's own timeout is not set here: where the platform keeps one timeout for the whole
  // process, that would stretch the event tap's hit tests too. The elements get 1.5 s each.
  const ReadBudget budget(kResolutionBudget);
  AXUIElement hit;
  if (elementAt(point, &hit) != platform::kAXErrorSuccess || !hit) return miss("nothing");
  if (const auto refusal = refusalOf(hit)) return miss(*refusal);
  allowResolutionTime(hit);

  // One walk up serves the preview pane, which gets the first chance, and the item.
  const PaneAnswer pane = [point](const Attributes& read) { return answerFromPane(read, point); };
  Walk walk = walkUp(hit, pane);
  // A point on a Desktop icon's label hits the Desktop's group: the icon right above it is the
  // item, as if its picture had been hit.
  if (!walk.ended && !walk.failed) {
    if (const auto icon = iconAboveLabel(walk, point)) walk = walkUp(*icon, pane);
  }
  if (walk.ended) return;
  if (walk.failed || budget.spent()) return miss("unknown");
  // The Quick Look panel names no file: where nothing under the pointer does, the file it
  // previews answers.
  const auto missUnlessQuickLook = [&](std::string_view reason) {
    if (!answerFromQuickLook(walk, point)) miss(reason);
  };
  if (!walk.row && !walk.last) return missUnlessQuickLook("nothing");
  // A list's own furniture holds no file; its texts are no file's names.
  switch (listGroupUnderThePointer(walk)) {
    case ListGroup::furniture:
      return miss("nothing");
    case ListGroup::unknown:
      return miss("unknown");
    case ListGroup::other:
      break;
  }

  // A row, or an item group in a list, holds the item's URL below it: on the Name cell's text,
  // on the item's image or text. The walk up from the cell or the group the pointer is over never
  // meets it.
  Inside inside;
  const std::optional<size_t> item = walk.fileURL ? std::nullopt : itemToLookInside(walk);
  if (item) {
    inside = lookInside(walk, *item);
    if (budget.spent()) return miss("unknown");
    if (inside.fileURL) {
      walk.fileURL = std::move(inside.fileURL);
      walk.foundInside = true;
      walk.last = item;
    } else {
      keepOnlyTheNameCellsText(walk, inside);
    }
  }

  // The element that stands for the item: the row when the walk met one, else the element that
  // supplied the path (the one carrying the file URL, the item it was found in, or the one that
  // showed the name found). Its window and frame were read on the walk.
  size_t target = walk.row ? *walk.row : *walk.last;
  std::string path;
  if (walk.fileURL) {
    // A file-reference URL names its file by number: its path names no file. A reference to a
    // file that is gone gives no path URL, as a path URL to a missing file names nothing.
    const auto pathURL = platform::filePathURL(*walk.fileURL);
    if (!pathURL) return miss("virtual");
    path = platform::urlPath(*pathURL);
  } else {
    if (walk.names.empty() && !walk.row) {
      return unknownUnlessAPreviewAnswers(walk, pane, budget, point);
    }
    auto named = pathFromNames(walk, inside, target, budget);
    if (!named) return unknownUnlessAPreviewAnswers(walk, pane, budget, point);
    path = std::move(*named);
  }

  bool isDirectory = false;
  if (!platform::fileExistsAtPath(path, &isDirectory)) return miss("virtual");
  if (isDirectory) return miss("folder");

  if (budget.spent()) return miss("unknown");
  const Rect rect = itemFrame(walk.at(target), point);
  const Point reported = reportedPoint(rect, point);
  if (!fitsOnTheWire(reported, rect)) return miss("unknown");
  // Selected only once a report follows: a miss leaves Finder's selection as it was.
  selectItem(walk, target, budget);
  report(path, reported, rect);
}

}  // namespace vennick
