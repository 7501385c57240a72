// Building Finder-shaped Accessibility trees in a simulated world, and private temporary folders
// for the files they show.
#include "tests/support/finder_worlds.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sim/sim.h"
#include "platform/url.h"

namespace finderworlds {
namespace fs = std::filesystem;

using sim::addElement;
using sim::World;

// ---- Temporary folders -----------------------------------------------------------------------

TempFolder::TempFolder() {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string,
  // and afterwards it holds the real folder name. A failure aborts, since every other method
  // relies on path_ naming an existing folder.
  std::string pattern = (fs::temp_directory_path() / "vennick-finder-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  // Symbolic links above the folder would make the paths Finder shows differ from ours.
  path_ = fs::canonical(pattern).string();
}

// Both filesystem calls take an error_code, so a failed check or removal does not throw out of the
// destructor. The loop ends once the folder is gone, once its existence cannot be determined, or
// after 20 seconds, in which case what remains is left behind without a report.
TempFolder::~TempFolder() {
  // A helper's scene root may lie inside (its TMPDIR), removed by its watcher at the same time:
  // a removal that meets entries vanishing under it stops with an error, so it is tried again.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code error;
  while (fs::exists(path_, error) && std::chrono::steady_clock::now() < giveUp) {
    fs::remove_all(path_, error);
    if (error) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The path must be relative: with a leading slash, operator/ drops path_ and the file lands
// outside the folder. An existing file of that name is replaced. The temporary stream closes at
// the end of its statement, so the contents are written out before the path is returned.
std::string TempFolder::file(const std::string& relative, const std::string& contents) const {
  const fs::path path = fs::path(path_) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path.string();
}

// Calling this for a folder that already exists changes nothing and returns the same path, so
// tests can name one folder repeatedly. As with file(), a leading slash would lead outside path_.
std::string TempFolder::folder(const std::string& relative) const {
  const fs::path path = fs::path(path_) / relative;
  fs::create_directories(path);
  return path.string();
}

std::string TempFolder::url() const {
  return platform::fileURLWithPath(path_)->text;
}

// ---- Windows ---------------------------------------------------------------------------------

namespace {

// The view's frame is derived from these two: a window at (0, 0) of 900 × 600 leaves a view at
// (180, 52) of 720 × 548. Tests that use fixed points instead of middle() depend on them.
constexpr double kToolbarHeight = 52;
constexpr double kSidebarWidth = 180;

// The text goes into AXValue, whereas icons carry theirs in AXTitle. The returned node number lets
// a caller add attributes or change the role later, as the addFinder… builders do.
int addText(World& world, int parent, const std::string& role, Rect frame,
            const std::string& text) {
  const int id = addElement(world, parent, kFinderPid, role, frame);
  world.nodes[id].attributes["AXValue"] = text;
  return id;
}

// An absent filename or URL leaves the attribute off the node altogether, which differs from
// listing it without a value. Each builder chooses the node: the icon's image, the column item's
// group, or the text field in the views modelled on a default Mac.
void setItemAttributes(World& world, int node, const Item& item) {
  if (item.filename) world.nodes[node].attributes["AXFilename"] = *item.filename;
  if (item.url) world.nodes[node].attributes["AXURL"] = *item.url;
}

}  // namespace

// The number is one above the highest in use, so gaps are not refilled: windows 1, 2 and 5 give 6.
// Counting starts from 0, so negative numbers are ignored and the first window of an empty list
// gets 1.
void addWindowEntry(World& world, int axNode, Rect bounds, bool front, const WindowEntryOf& of) {
  sim::Window entry;
  int highest = 0;
  for (const auto& w : world.windows) highest = std::max(highest, w.number);
  entry.number = highest + 1;
  entry.ownerPid = of.owner;
  entry.bounds = bounds;
  entry.axNode = axNode;
  entry.ignoresPointer = of.ignoresPointer;
  entry.layer = of.layer;
  // The list runs from front to back, and stacking follows position alone, not the window number.
  // A window added later with front set therefore covers those added before it.
  if (front) {
    world.windows.insert(world.windows.begin(), entry);
  } else {
    world.windows.push_back(entry);
  }
}

// An axRoot of 0 means the application has no tree yet. The new root is stored in the world's own
// app entry, so every later window and the Desktop hang under the same application element. A
// world without a kFinderPid process aborts the test.
int finderApplication(World& world) {
  for (auto& app : world.apps) {
    if (app.pid != kFinderPid) continue;
    if (app.axRoot == 0) {
      app.axRoot = addElement(world, 0, kFinderPid, "AXApplication");
      world.nodes[app.axRoot].attributes["AXTitle"] = std::string("Finder");
    }
    return app.axRoot;
  }
  std::abort();  // the world has no Finder
}

FinderWindow addFinderWindow(World& world, Rect bounds, std::optional<std::string> document) {
  const int app = finderApplication(world);
  FinderWindow out;
  out.window = addElement(world, app, kFinderPid, "AXWindow", bounds);
  // This reference is last used before the next addElement call, so nothing depends on it staying
  // valid while the world gains nodes. Keep new uses of it above the toolbar.
  auto& attributes = world.nodes[out.window].attributes;
  attributes["AXSubrole"] = std::string("AXStandardWindow");
  attributes["AXIdentifier"] = std::string("FinderWindow");
  attributes["AXTitle"] = std::string("Documents");
  if (document) {
    attributes["AXDocument"] = *document;
  } else {
    attributes["AXDocument"] = sim::AXNoValue{};
  }
  const double x = bounds.x, y = bounds.y, w = bounds.width, h = bounds.height;

  const int toolbar =
      addElement(world, out.window, kFinderPid, "AXToolbar", Rect{x, y, w, kToolbarHeight});
  const int buttons =
      addElement(world, toolbar, kFinderPid, "AXGroup", Rect{x + 80, y + 12, 60, 28});
  addElement(world, buttons, kFinderPid, "AXButton", Rect{x + 80, y + 12, 30, 28});
  addElement(world, buttons, kFinderPid, "AXButton", Rect{x + 110, y + 12, 30, 28});

  const Rect below{x, y + kToolbarHeight, w, h - kToolbarHeight};
  const int outer = addElement(world, out.window, kFinderPid, "AXSplitGroup", below);
  const Rect sidebarFrame{x, below.y, kSidebarWidth, below.height};
  const int sidebarScroll = addElement(world, outer, kFinderPid, "AXScrollArea", sidebarFrame);
  const int sidebar = addElement(world, sidebarScroll, kFinderPid, "AXOutline", sidebarFrame);
  // The list view's outline has this same role, so the description is what tells the two apart.
  world.nodes[sidebar].attributes["AXDescription"] = std::string("sidebar");
  const char* places[] = {"Favorites", "Desktop", "Documents", "Downloads"};
  for (int i = 0; i < 4; ++i) {
    // Rows have a fixed height and start 8 points below the toolbar; the fourth ends at 8 + 24 × 4
    // = 104. A window less than 156 points high has sidebar rows reaching past its bottom edge.
    const Rect rowFrame{x, below.y + 8 + 24 * i, kSidebarWidth, 24};
    const int row = addElement(world, sidebar, kFinderPid, "AXRow", rowFrame);
    const int cell = addElement(world, row, kFinderPid, "AXCell", rowFrame);
    addText(world, cell, "AXStaticText", Rect{x + 30, rowFrame.y + 4, 140, 16}, places[i]);
  }

  out.content = Rect{x + kSidebarWidth, below.y, w - kSidebarWidth, below.height};
  // This split group is left empty; each view builder hangs its scroll area or browser under it
  // and fills exactly out.content.
  out.innerSplit = addElement(world, outer, kFinderPid, "AXSplitGroup", out.content);
  addWindowEntry(world, out.window, bounds, true);
  return out;
}

// ---- Views -----------------------------------------------------------------------------------

ListView addListView(World& world, Rect bounds, std::optional<std::string> document,
                     const std::vector<Item>& items) {
  ListView out;
  out.window = addFinderWindow(world, bounds, std::move(document));
  const Rect c = out.window.content;
  const int scroll = addElement(world, out.window.innerSplit, kFinderPid, "AXScrollArea", c);
  out.outline = addElement(world, scroll, kFinderPid, "AXOutline", c);
  world.nodes[out.outline].attributes["AXDescription"] = std::string("list view");
  const int header =
      addElement(world, out.outline, kFinderPid, "AXGroup", Rect{c.x, c.y, c.width, 24});
  const int nameButton = addElement(world, header, kFinderPid, "AXButton", Rect{c.x, c.y, 300, 24});
  world.nodes[nameButton].attributes["AXTitle"] = std::string("Name");
  for (size_t i = 0; i < items.size(); ++i) {
    // The header takes the first 24 points. In a view starting at y = 52, the third item (i = 2)
    // lies at 52 + 24 + 40 = 116. Rows are not clipped, so many items run on below the view.
    const double rowY = c.y + 24 + 20 * static_cast<double>(i);
    const int row =
        addElement(world, out.outline, kFinderPid, "AXRow", Rect{c.x, rowY, c.width, 20});
    // The URL goes on the row but the filename on the text field below, so setItemAttributes,
    // which puts both on one node, does not fit here.
    if (items[i].url) world.nodes[row].attributes["AXURL"] = *items[i].url;
    const int nameCell = addElement(world, row, kFinderPid, "AXCell", Rect{c.x, rowY, 300, 20});
    addElement(world, nameCell, kFinderPid, "AXImage", Rect{c.x + 4, rowY + 2, 16, 16});
    const int field =
        addText(world, nameCell, "AXTextField", Rect{c.x + 24, rowY + 2, 276, 16}, items[i].shown);
    if (items[i].filename) world.nodes[field].attributes["AXFilename"] = *items[i].filename;
    // The name column has a fixed 300 points, and the clamp keeps a narrower view from giving the
    // date column a negative width. A view 304 wide leaves a date cell of 4 points and a text of
    // 0.
    const int dateCell = addElement(world, row, kFinderPid, "AXCell",
                                    Rect{c.x + 300, rowY, std::max(0.0, c.width - 300), 20});
    const int date =
        addText(world, dateCell, "AXTextField",
                Rect{c.x + 304, rowY + 2, std::max(0.0, c.width - 308), 16}, "Today at 09:41");
    // The four vectors grow together, so index i means the same item in each; addFinderListView
    // relies on this when it changes the nodes afterwards.
    out.rows.push_back(row);
    out.nameCells.push_back(nameCell);
    out.nameFields.push_back(field);
    out.dateFields.push_back(date);
  }
  return out;
}

IconView addIconView(World& world, Rect bounds, std::optional<std::string> document,
                     const std::vector<Item>& items, const std::string& viewRole) {
  IconView out;
  out.window = addFinderWindow(world, bounds, std::move(document));
  const Rect c = out.window.content;
  const int scroll = addElement(world, out.window.innerSplit, kFinderPid, "AXScrollArea", c);
  out.view = addElement(world, scroll, kFinderPid, viewRole, c);
  world.nodes[out.view].attributes["AXDescription"] = std::string("icon view");
  for (size_t i = 0; i < items.size(); ++i) {
    const Rect frame{c.x + 20 + 100 * static_cast<double>(i % 5),
                     c.y + 20 + 120 * static_cast<double>(i / 5), 76, 96};
    const int icon = addElement(world, out.view, kFinderPid, "AXImage", frame);
    world.nodes[icon].attributes["AXTitle"] = items[i].shown;
    setItemAttributes(world, icon, items[i]);
    out.icons.push_back(icon);
  }
  return out;
}

ColumnView addColumnView(World& world, Rect bounds, std::optional<std::string> document,
                         const std::vector<Item>& items, std::optional<size_t> selected,
                         std::optional<std::string> paneIdentifier) {
  ColumnView out;
  out.window = addFinderWindow(world, bounds, std::move(document));
  const Rect c = out.window.content;
  out.browser = addElement(world, out.window.innerSplit, kFinderPid, "AXBrowser", c);
  world.nodes[out.browser].attributes["AXDescription"] = std::string("column view");
  const int strip = addElement(world, out.browser, kFinderPid, "AXScrollArea", c);
  const Rect columnFrame{c.x, c.y, 240, c.height};
  const int column = addElement(world, strip, kFinderPid, "AXScrollArea", columnFrame);
  out.list = addElement(world, column, kFinderPid, "AXList", columnFrame);
  std::vector<sim::AXNodeRef> selection;
  for (size_t i = 0; i < items.size(); ++i) {
    const double itemY = c.y + 22 * static_cast<double>(i);
    const int item = addElement(world, out.list, kFinderPid, "AXGroup", Rect{c.x, itemY, 240, 22});
    setItemAttributes(world, item, items[i]);
    addElement(world, item, kFinderPid, "AXImage", Rect{c.x + 4, itemY + 3, 16, 16});
    out.itemTexts.push_back(
        addText(world, item, "AXStaticText", Rect{c.x + 24, itemY + 3, 210, 16}, items[i].shown));
    out.items.push_back(item);
    // An index past the last item matches nothing. The list then still gets AXSelectedChildren,
    // holding an empty selection, just as when nothing is selected.
    if (selected && *selected == i) selection.push_back(sim::AXNodeRef{item});
  }
  world.nodes[out.list].attributes["AXSelectedChildren"] = selection;
  if (paneIdentifier) {
    const Rect paneFrame{c.x + 240, c.y, c.width - 240, c.height};
    out.pane = addElement(world, strip, kFinderPid, "AXGroup", paneFrame);
    world.nodes[out.pane].attributes["AXIdentifier"] = *paneIdentifier;
    // The image is centred across the pane: a pane at x = 420 and 480 wide puts it at 420 + (480 -
    // 128) / 2 = 596.
    out.paneImage = addElement(world, out.pane, kFinderPid, "AXImage",
                               Rect{paneFrame.x + (paneFrame.width - 128) / 2, c.y + 40, 128, 128});
    // The range check comes before the lookup, so a selection past the end does not index items.
    const std::string shown = selected && *selected < items.size() ? items[*selected].shown : "";
    addText(world, out.pane, "AXStaticText",
            Rect{paneFrame.x + 10, c.y + 180, paneFrame.width - 20, 20}, shown);
  }
  return out;
}

Desktop addDesktop(World& world, const std::vector<Item>& items) {
  const int app = finderApplication(world);
  Rect screen{0, 0, 1440, 900};
  // The first display sets the Desktop's size and origin; the 1440 × 900 default serves only a
  // world that lists no displays.
  if (!world.displays.empty()) screen = world.displays.front().bounds;
  Desktop out;
  out.scrollArea = addElement(world, app, kFinderPid, "AXScrollArea", screen);
  world.nodes[out.scrollArea].attributes["AXSubrole"] = std::string("AXDesktop");
  out.group = addElement(world, out.scrollArea, kFinderPid, "AXGroup", screen);
  for (size_t i = 0; i < items.size(); ++i) {
    // Icons form one column near the right edge: on a 1440-point screen they start at x = 1330, at
    // y = 40, 150, 260. The eighth would end at 906, below a 900-point screen.
    const Rect frame{screen.x + screen.width - 110, screen.y + 40 + 110 * static_cast<double>(i),
                     76, 96};
    const int icon = addElement(world, out.group, kFinderPid, "AXImage", frame);
    // Unlike the window views, an icon here always has AXFilename, falling back to the shown name,
    // and it gets no AXTitle.
    world.nodes[icon].attributes["AXFilename"] = items[i].filename.value_or(items[i].shown);
    // Finder names the Desktop as its icons' window.
    world.nodes[icon].attributes["AXWindow"] = sim::AXNodeRef{out.scrollArea};
    if (items[i].url) world.nodes[icon].attributes["AXURL"] = *items[i].url;
    out.icons.push_back(icon);
  }
  addWindowEntry(world, out.scrollArea, screen, false);
  return out;
}

// The items are first reduced to their shown names, so that addListView puts no URL on the rows.
// The filename and URL are then set on the name fields, matched by index.
ListView addFinderListView(World& world, Rect bounds, const std::vector<Item>& items) {
  std::vector<Item> shown;
  for (const Item& item : items) shown.push_back(Item{item.shown});
  ListView out = addListView(world, bounds, std::nullopt, shown);
  for (size_t i = 0; i < items.size(); ++i) {
    world.nodes[out.rows[i]].attributes["AXSubrole"] = std::string("AXOutlineRow");
    world.nodes[out.nameCells[i]].attributes["AXTitleUIElement"] =
        sim::AXNodeRef{out.nameFields[i]};
    setItemAttributes(world, out.nameFields[i], items[i]);
    world.nodes[out.dateFields[i]].role = "AXStaticText";
  }
  return out;
}

FinderIconView addFinderIconView(World& world, Rect bounds, const std::vector<Item>& items) {
  FinderIconView out;
  out.window = addFinderWindow(world, bounds, std::nullopt);
  const Rect c = out.window.content;
  const int scroll = addElement(world, out.window.innerSplit, kFinderPid, "AXScrollArea", c);
  const int collection = addElement(world, scroll, kFinderPid, "AXList", c);
  world.nodes[collection].attributes["AXSubrole"] = std::string("AXCollectionList");
  world.nodes[collection].attributes["AXIdentifier"] = std::string("IconView");
  out.section = addElement(world, collection, kFinderPid, "AXList", c);
  world.nodes[out.section].attributes["AXSubrole"] = std::string("AXSectionList");
  for (size_t i = 0; i < items.size(); ++i) {
    const Rect frame{c.x + 20 + 100 * static_cast<double>(i % 5),
                     c.y + 20 + 120 * static_cast<double>(i / 5), 76, 96};
    const int group = addElement(world, out.section, kFinderPid, "AXGroup", frame);
    world.nodes[group].attributes["AXIndex"] = static_cast<double>(i);
    // The image is centred across its group (6 + 64 + 6 = 76) and leaves the lowest 32 points to
    // the group. The group's middle, 48 points down, still falls on the image, so a test of the
    // label must aim lower than middle().
    const int image =
        addElement(world, group, kFinderPid, "AXImage", Rect{frame.x + 6, frame.y, 64, 64});
    world.nodes[image].attributes["AXTitle"] = items[i].shown;
    setItemAttributes(world, image, items[i]);
    out.items.push_back(group);
    out.images.push_back(image);
  }
  return out;
}

// This takes the same route as addFinderListView: build with bare names, then change the text role
// and move the attributes onto it. No selection is passed, so the list's AXSelectedChildren is
// empty.
ColumnView addFinderColumnView(World& world, Rect bounds, const std::vector<Item>& items) {
  std::vector<Item> shown;
  for (const Item& item : items) shown.push_back(Item{item.shown});
  ColumnView out = addColumnView(world, bounds, std::nullopt, shown, std::nullopt, std::nullopt);
  for (size_t i = 0; i < items.size(); ++i) {
    world.nodes[out.itemTexts[i]].role = "AXTextField";
    setItemAttributes(world, out.itemTexts[i], items[i]);
    world.nodes[out.items[i]].attributes["AXTitleUIElement"] = sim::AXNodeRef{out.itemTexts[i]};
    world.nodes[out.items[i]].attributes["AXIndex"] = static_cast<double>(i);
  }
  return out;
}

Columns addFinderColumns(World& world, Rect bounds, const ColumnsLayout& layout) {
  constexpr double kColumnWidth = 200;
  Columns out;
  out.window = addFinderWindow(world, bounds, layout.document);
  const Rect c = out.window.content;
  out.browser = addElement(world, out.window.innerSplit, kFinderPid, "AXBrowser", c);
  world.nodes[out.browser].attributes["AXDescription"] = std::string("column view");
  // Columns and whatever stands right of them are attached to holder, which is the strip if there
  // is one and otherwise the browser. Without a strip, out.strip stays 0, which the AXContents
  // step below checks.
  int holder = out.browser;
  if (layout.strip)
    holder = out.strip = addElement(world, out.browser, kFinderPid, "AXScrollArea", c);
  std::vector<sim::AXNodeRef> columnRefs;
  for (size_t k = 0; k < layout.columns.size(); ++k) {
    const Rect frame{c.x + kColumnWidth * static_cast<double>(k), c.y, kColumnWidth, c.height};
    const int column = addElement(world, holder, kFinderPid, "AXScrollArea", frame);
    const int list = addElement(world, column, kFinderPid, "AXList", frame);
    std::vector<int> items, texts;
    std::vector<sim::AXNodeRef> selection;
    for (size_t i = 0; i < layout.columns[k].size(); ++i) {
      const Item& shown = layout.columns[k][i];
      const double y = c.y + 22 * static_cast<double>(i);
      const int item = addElement(world, list, kFinderPid, "AXGroup", Rect{frame.x, y, 200, 22});
      world.nodes[item].attributes["AXIndex"] = static_cast<double>(i);
      addElement(world, item, kFinderPid, "AXImage", Rect{frame.x + 4, y + 3, 16, 16});
      const int text =
          addText(world, item, "AXTextField", Rect{frame.x + 24, y + 3, 170, 16}, shown.shown);
      setItemAttributes(world, text, shown);
      world.nodes[item].attributes["AXTitleUIElement"] = sim::AXNodeRef{text};
      // The selected list may be shorter than the columns; the size check leaves the remaining
      // columns unselected. An empty optional equals no index, so it selects nothing either.
      if (k < layout.selected.size() && layout.selected[k] == i) selection.push_back({item});
      items.push_back(item);
      texts.push_back(text);
    }
    world.nodes[list].attributes["AXSelectedChildren"] = selection;
    columnRefs.push_back({column});
    out.columns.push_back(column);
    out.lists.push_back(list);
    out.items.push_back(std::move(items));
    out.texts.push_back(std::move(texts));
  }
  // Columns are not clipped to the view. With a view at x = 180 and 720 wide, three columns leave
  // a right part at 780, 120 wide; four would give -80, which the clamp turns into 0.
  const double rightX = c.x + kColumnWidth * static_cast<double>(layout.columns.size());
  const Rect rightFrame{rightX, c.y, std::max(0.0, c.x + c.width - rightX), c.height};
  if (layout.right == ColumnsLayout::Right::pane) {
    out.right = addElement(world, holder, kFinderPid, "AXGroup", rightFrame);
    world.nodes[out.right].attributes["AXIdentifier"] = std::string("PreviewPane");
    int imageHolder = out.right;
    // The wrapper has the pane's own frame, so it adds one level between image and pane without
    // moving anything.
    if (layout.paneWrapper) {
      imageHolder = addElement(world, out.right, kFinderPid, *layout.paneWrapper, rightFrame);
    }
    out.paneImage = addElement(world, imageHolder, kFinderPid, "AXImage",
                               Rect{rightFrame.x + 10, c.y + 40, 128, 128});
  } else if (layout.right == ColumnsLayout::Right::texts) {
    out.right = addElement(world, holder, kFinderPid, "AXScrollArea", rightFrame);
    addText(world, out.right, "AXStaticText", Rect{rightFrame.x + 10, c.y + 40, 150, 16},
            "Kind: Document");
    addText(world, out.right, "AXStaticText", Rect{rightFrame.x + 10, c.y + 60, 150, 16},
            "Size: 1 KB");
  }
  // The right part is added last to keep the references in left-to-right order; a value of 0 means
  // there is none.
  if (out.right != 0) columnRefs.push_back({out.right});
  if (layout.contents && out.strip != 0) {
    world.nodes[out.strip].attributes["AXContents"] = columnRefs;
  }
  return out;
}

// An unknown node, or one without a frame, throws here rather than yielding a made-up point. An
// icon at (200, 72) of 76 × 96 gives (238, 120).
Point middle(const World& world, int node) {
  const Rect r = world.nodes.at(node).frame.value();
  return Point{r.x + r.width / 2, r.y + r.height / 2};
}

// This works on the installed world, not on one still being built, so sim::setWorld must come
// first and the node number must belong to that world. The number -1 cannot clash with
// addWindowEntry, whose numbers start at 1.
platform::AXUIElement elementOf(int node, float timeout) {
  const Rect spot{-100000, -100000, 1, 1};
  sim::withWorld([&](World& w) {
    sim::Window entry;
    entry.number = -1;
    entry.ownerPid = kFinderPid;
    entry.bounds = spot;
    entry.axNode = node;
    w.windows.insert(w.windows.begin(), entry);
  });
  const platform::AXUIElement systemWide = platform::AXUIElementCreateSystemWide();
  platform::AXUIElementSetMessagingTimeout(systemWide, timeout);
  platform::AXUIElement found;
  // The hit point is the corner of a one-point square, and -100000 is exact as a float, so the
  // cast does not shift it off the entry.
  platform::AXUIElementCopyElementAtPosition(systemWide, static_cast<float>(spot.x),
                                             static_cast<float>(spot.y), &found);
  sim::withWorld([&](World& w) {
    // The entry is found by its number rather than its position, and it must go so that tests see
    // the same window list as before the call.
    std::erase_if(w.windows, [](const sim::Window& entry) { return entry.number == -1; });
  });
  return found;
}

}  // namespace finderworlds
