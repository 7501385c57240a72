// Finder-shaped simulated worlds for tests and benchmarks: list, icon and column views inside
// Finder windows, a preview pane, and the Desktop, laid out the way Finder's Accessibility trees
// are (window › split group › split group › view), with the names and URLs that Finder shows.
// Also a private temporary folder to hold the real files those views show, and a way to run one
// resolution and read back the messages it sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/accessibility.h"
#include "platform/geometry.h"
#include "platform/sim/world.h"
#include "resolve/resolver.h"
#include "tests/support/json_line.h"
#include "tests/support/output_capture.h"

namespace finderworlds {

using platform::Point;
using platform::Rect;

// Finder's process in sim::basicWorld().
constexpr int32_t kFinderPid = 100;

// A private folder made with mkdtemp under the system's temporary directory; removed with all it
// holds when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // Creates a file (and any missing folders above it) at the relative path; returns its path.
  std::string file(const std::string& relative, const std::string& contents = "x") const;
  // Creates a folder (and any missing folders above it); returns its path.
  std::string folder(const std::string& relative) const;
  // The folder's file URL text (with its trailing slash), as an "AXDocument" string holds it.
  std::string url() const;

 private:
  std::string path_;
};

// One item as a view shows it.
struct Item {
  std::string shown;                                   // the text drawn (AXValue or AXTitle)
  std::optional<std::string> filename = std::nullopt;  // "AXFilename", when the view gives one
  std::optional<sim::AXAttribute> url = std::nullopt;  // "AXURL" on the item (object or text)
};

// The window skeleton shared by every view.
struct FinderWindow {
  int window = 0;      // role AXWindow, identifier "FinderWindow"
  int innerSplit = 0;  // the split group that holds the view
  Rect content;        // the view's frame
};

// An entry of the window list for the element `axNode` (0 when none): frontmost when `front`,
// else behind every other. Finder's own window by default.
struct WindowEntryOf {
  int32_t owner = kFinderPid;
  bool ignoresPointer = false;
  int layer = 0;
};
void addWindowEntry(sim::World& world, int axNode, Rect bounds, bool front,
                    const WindowEntryOf& of = {});

// Finder's application element, made on first use (pid kFinderPid, role AXApplication).
int finderApplication(sim::World& world);

// A Finder window at `bounds`, frontmost. `document` is the AXDocument string; when nothing, the
// attribute is listed without a value, as real Finder windows leave it. The window has a toolbar
// and a sidebar (whose rows carry no URL) beside the view area.
FinderWindow addFinderWindow(sim::World& world, Rect bounds, std::optional<std::string> document);

// List view: scroll area › outline › a header group and one AXRow per item (20 points high, as
// wide as the view), each row holding a name cell (AXCell › AXImage + AXTextField whose AXValue
// is the shown name) and a date cell (AXCell › AXTextField "Today at 09:41").
struct ListView {
  FinderWindow window;
  int outline = 0;
  std::vector<int> rows, nameCells, nameFields, dateFields;
};
ListView addListView(sim::World& world, Rect bounds, std::optional<std::string> document,
                     const std::vector<Item>& items);

// Icon view: scroll area › view (AXDescription "icon view") › one AXImage per item, 76 × 96,
// five to a line. The image carries AXTitle = shown, AXFilename and AXURL when the item has them.
// The view's role is not known for Finder: as an AXList (a container role) the resolver's walk
// stops above the icon; as an AXGroup it walks on through the view, and the icon that showed the
// name is still the item.
struct IconView {
  FinderWindow window;
  int view = 0;
  std::vector<int> icons;
};
IconView addIconView(sim::World& world, Rect bounds, std::optional<std::string> document,
                     const std::vector<Item>& items, const std::string& viewRole = "AXList");

// Column view: browser › strip scroll area › one column (scroll area › AXList › AXGroup per item
// holding an AXImage and an AXStaticText with the shown name; the item's URL on the group). The
// list's AXSelectedChildren holds the selected item. With `paneIdentifier`, the rightmost column
// is a preview pane (AXGroup with that AXIdentifier) holding a large AXImage and a name text.
struct ColumnView {
  FinderWindow window;
  int browser = 0;
  int list = 0;
  std::vector<int> items, itemTexts;
  int pane = 0, paneImage = 0;  // 0 without a pane
};
ColumnView addColumnView(sim::World& world, Rect bounds, std::optional<std::string> document,
                         const std::vector<Item>& items, std::optional<size_t> selected,
                         std::optional<std::string> paneIdentifier);

// The Desktop as Finder shows it: a screen-sized AXScrollArea (subrole AXDesktop) directly under
// the application, › AXGroup › one AXImage per icon carrying AXFilename = shown (and AXURL when
// the item has one) and AXWindow = the scroll area, as Finder names the Desktop as their window;
// its window entry is the backmost one. No element of role AXWindow lies above the icons.
struct Desktop {
  int scrollArea = 0;
  int group = 0;
  std::vector<int> icons;
};
Desktop addDesktop(sim::World& world, const std::vector<Item>& items);

// ---- Finder as it answers on a default Mac ----------------------------------------------------
// The window's AXDocument has no value and its title is the folder's display name; items carry
// their AXURL (path or reference, as given) on the element Finder puts it on.

// List view: the row (subrole AXOutlineRow) and its cells carry no URL; the Name cell's
// AXTextField does (with AXFilename), and the cell's AXTitleUIElement names it; the date cell
// holds an AXStaticText.
ListView addFinderListView(sim::World& world, Rect bounds, const std::vector<Item>& items);

// Icon view: scroll area › AXList (subrole AXCollectionList, identifier "IconView") › AXList
// (subrole AXSectionList) › one AXGroup per item (76 × 96, no URL) › an AXImage (64 × 64 at the
// top, carrying AXURL, AXFilename and AXTitle). No element covers the label below the image.
struct FinderIconView {
  FinderWindow window;
  int section = 0;
  std::vector<int> items, images;
};
FinderIconView addFinderIconView(sim::World& world, Rect bounds, const std::vector<Item>& items);

// Column view: as addColumnView, but each item group (with its AXIndex) has an AXTitleUIElement
// that names its AXTextField, which carries AXURL, AXFilename and AXValue; the group and its image
// carry nothing.
ColumnView addFinderColumnView(sim::World& world, Rect bounds, const std::vector<Item>& items);

// Column view over several folders, as Finder shows it: browser › strip scroll area › one column
// per folder, left to right (scroll area › AXList › an AXGroup per item holding an AXImage and an
// AXTextField that shows the name and carries the item's AXFilename and AXURL, which the group's
// AXTitleUIElement names), each column's AXSelectedChildren holding its selected item. What
// stands right of the last column: nothing, a preview pane (an AXGroup with AXIdentifier
// "PreviewPane" holding an AXImage, inside a container of the role asked for), or a preview column
// (an AXScrollArea holding two AXStaticTexts). Without the strip the columns lie right under the
// browser; `contents` has the strip list its columns in AXContents as well as AXChildren.
struct ColumnsLayout {
  std::optional<std::string> document;          // the window's AXDocument
  std::vector<std::vector<Item>> columns;       // left to right
  std::vector<std::optional<size_t>> selected;  // per column
  enum class Right { none, pane, texts } right = Right::none;
  std::optional<std::string> paneWrapper;  // the role of a container around the image
  bool strip = true;
  bool contents = false;
};
struct Columns {
  FinderWindow window;
  int browser = 0, strip = 0;  // strip: 0 without one
  std::vector<int> columns, lists;
  std::vector<std::vector<int>> items, texts;
  int right = 0, paneImage = 0;  // 0 without them
};
Columns addFinderColumns(sim::World& world, Rect bounds, const ColumnsLayout& layout);

// The middle of a node's frame.
Point middle(const sim::World& world, int node);

// A handle to the node, obtained the way the platform hands them out: a hit test through a
// system-wide element with the given messaging timeout, on a one-point window entry placed over
// the node for the moment (far off screen, where no child of the node reaches). The calls it makes
// are counted in world.axCalls like any others.
platform::AXUIElement elementOf(int node, float timeout = 6.0f);

// What one resolution sent: every message line, parsed (a line that is no JSON becomes null).
struct Outcome {
  std::vector<nlohmann::json> messages;

  // The reason of the only message when it is a miss, else empty text.
  std::string missReason() const {
    if (messages.size() != 1 || !messages[0].is_object()) return {};
    if (messages[0].value("type", "") != "miss") return {};
    return messages[0].value("reason", "");
  }
  // The only message when it is a trigger.
  std::optional<nlohmann::json> trigger() const {
    if (messages.size() != 1 || !messages[0].is_object()) return std::nullopt;
    if (messages[0].value("type", "") != "trigger") return std::nullopt;
    return messages[0];
  }
};

// Runs vennick::resolve(point) on the calling thread with standard output captured. Inline so
// that the world builders can be used without the test support's capture (benchmarks).
inline Outcome resolveAt(Point point) {
  testsupport::OutputCapture capture;
  vennick::resolve(point);
  // resolve has written everything by now; the capture's reader only needs to catch up.
  Outcome outcome;
  for (const auto& line : capture.waitForOutLines(1, 5.0)) {
    outcome.messages.push_back(testsupport::parseJsonLine(line).value_or(nlohmann::json()));
  }
  return outcome;
}

}  // namespace finderworlds
