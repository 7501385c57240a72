// What names a file, and what never does, through the real walk over Finder-shaped worlds: only a
// row's Name cell; only items below a list (icon views plain, grouped into sections, freely
// arranged, with a section subrole missing or unknown); Desktop labels, whose icon is told by the
// picture right above; the Quick Look panel, which answers with the one item selected in Finder's
// main window; URLs given as text in either form; and the scenes that show these.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/state.h"
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"
#include "platform/url.h"
#include "resolve/desktop_label.h"
#include "tests/support/finder_world_test.h"
#include "tests/support/finder_worlds.h"

namespace {

using finderworlds::Item;
using finderworlds::kFinderPid;
using finderworlds::middle;
using finderworlds::Outcome;
using finderworlds::resolveAt;
using platform::Point;
using platform::Rect;
using sim::addElement;

const Rect kWindowBounds{100, 100, 780, 400};  // its view: x 280 to 880, y 152 to 500

std::vector<int64_t> wire(const Rect& r) {
  return {std::llround(r.x), std::llround(r.y), std::llround(r.width), std::llround(r.height)};
}

sim::AXAttribute pathURLOf(const std::string& path) {
  return sim::AXUrlObject{platform::fileURLWithPath(path)->text};
}

class ItemsTest : public finderworlds::FinderWorldTest {
 protected:
  std::vector<int> selectedWrites() {
    return sim::readWorld([](sim::World& w) { return w.selectedWrites; });
  }
  int64_t roundTrips() {
    return sim::readWorld([](sim::World& w) { return w.axRoundTrips; });
  }
  Rect frameOf(int node) const { return world_.nodes.at(node).frame.value(); }
  void freshWorld() {
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
  }

  // Expects exactly one trigger for the path, reporting `item` at `center`, or the miss.
  void expectAnswer(const Outcome& outcome, const std::string& pathOrMiss, Point center,
                    Rect item) {
    if (pathOrMiss.front() != '/') {
      EXPECT_EQ(outcome.missReason(), pathOrMiss)
          << "messages: " << nlohmann::json(outcome.messages).dump();
      return;
    }
    const auto trigger = outcome.trigger();
    ASSERT_TRUE(trigger) << "messages: " << nlohmann::json(outcome.messages).dump();
    EXPECT_EQ((*trigger)["path"], pathOrMiss);
    EXPECT_EQ((*trigger)["center"],
              nlohmann::json(std::vector<int64_t>{std::llround(center.x), std::llround(center.y)}));
    EXPECT_EQ((*trigger)["item"], nlohmann::json(wire(item)));
  }
};

// Moves a node to the front of its parent's children.
void toFront(sim::World& w, int node) {
  auto& siblings = w.nodes[w.nodes.at(node).parent].children;
  std::erase(siblings, node);
  siblings.insert(siblings.begin(), node);
}

// ---- A row: only its Name cell names the file ---------------------------------------------------

// A list view over a folder that holds the item and, beside it, files named as the texts of other
// cells: a text that is not the Name cell's must never name a file. The row is the target.
TEST_F(ItemsTest, OnlyTheNameCellOfARowNamesItsFile) {
  const std::string notes = folder_.file("notes.txt");
  const std::string report = folder_.file("report.pdf");
  for (const char* decoy : {"Yesterday", "Draft", "Shared"}) folder_.file(decoy);
  using View = finderworlds::ListView;
  // A cell ahead of the Name cell (no frame: it takes no hit) showing "Draft".
  const auto leadingCell = [](sim::World& w, const View& v) {
    const int cell = addElement(w, v.rows[0], kFinderPid, "AXCell");
    const int text = addElement(w, cell, kFinderPid, "AXStaticText");
    w.nodes[text].attributes["AXValue"] = std::string("Draft");
    toFront(w, cell);
  };
  const auto onDateCell = [](const sim::World& w, const View& v) {
    const Rect cell = w.nodes.at(w.nodes.at(v.dateFields[0]).parent).frame.value();
    return Point{cell.x + cell.width - 2, cell.y + 10};
  };
  const struct {
    const char* what;
    std::function<Point(sim::World&, const View&)> build;
    std::string expected;
  } cases[] = {
      {"the Name cell's field under the pointer",
       [](sim::World& w, const View& v) { return middle(w, v.nameFields[0]); }, notes},
      {"the date under the pointer, a file named as it",
       [](sim::World& w, const View& v) {
         w.nodes[v.dateFields[0]].attributes["AXValue"] = std::string("Yesterday");
         return middle(w, v.dateFields[0]);
       },
       notes},
      {"a comment's static text under the pointer, a file named as it",
       [](sim::World& w, const View& v) {
         w.nodes[v.dateFields[0]].role = "AXStaticText";
         w.nodes[v.dateFields[0]].attributes["AXValue"] = std::string("Draft");
         return middle(w, v.dateFields[0]);
       },
       notes},
      {"a badge in the Name cell under the pointer, beside the field its title element names",
       [](sim::World& w, const View& v) {
         const Rect field = w.nodes.at(v.nameFields[0]).frame.value();
         const int badge = addElement(w, v.nameCells[0], kFinderPid, "AXStaticText",
                                      Rect{field.x + field.width - 20, field.y, 18, field.height});
         w.nodes[badge].attributes["AXValue"] = std::string("Shared");
         w.nodes[v.nameCells[0]].attributes["AXTitleUIElement"] = sim::AXNodeRef{v.nameFields[0]};
         return middle(w, badge);
       },
       notes},
      {"a cell ahead of the Name cell, whose title element names its field",
       [&](sim::World& w, const View& v) {
         leadingCell(w, v);
         w.nodes[v.nameCells[0]].attributes["AXTitleUIElement"] = sim::AXNodeRef{v.nameFields[0]};
         return onDateCell(w, v);
       },
       notes},
      {"a cell ahead of the Name cell, the row's title element naming the field",
       [&](sim::World& w, const View& v) {
         leadingCell(w, v);
         w.nodes[v.rows[0]].attributes["AXTitleUIElement"] = sim::AXNodeRef{v.nameFields[0]};
         return onDateCell(w, v);
       },
       notes},
      {"a text ahead of the icon that carries the URL in the Name cell",
       [&](sim::World& w, const View& v) {
         const int icon = w.nodes.at(v.nameCells[0]).children.front();
         w.nodes[v.nameFields[0]].role = "AXStaticText";
         w.nodes[v.nameFields[0]].attributes["AXValue"] = std::string("Draft");
         toFront(w, v.nameFields[0]);
         w.nodes[icon].attributes["AXURL"] = pathURLOf(report);
         return onDateCell(w, v);
       },
       report},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freshWorld();
    const auto view =
        finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"notes.txt"}});
    const Point pointer = c.build(world_, view);
    const Rect row = frameOf(view.rows[0]);
    expectAnswer(resolve(pointer), c.expected, Point{pointer.x, row.y + row.height / 2}, row);
  }
}

// ---- Below a list: only items -------------------------------------------------------------------

enum class Layout {
  plain,
  grouped,
  sectionAsGroup,
  behindTheIcons,
  holdingTheIcons,
  noSubrole,
  unknownSubrole
};

// An icon view as Finder shows it, in one of its layouts: AXList (subrole AXCollectionList) ›
// sections › AXGroup items (with AXIndex) › AXImage (64 × 64, carrying AXURL, AXFilename and
// AXTitle). Items a and b lie in the first section, c in the second when grouped, else beside them.
// Grouped ("Group by"): one AXSectionList per group, each led by a header group holding its title
// and a button. As Finder's issue showed it: each section an AXGroup holding its title and its
// items. Freely arranged: a picture-less group the size of the section behind the icons, or
// holding them. A section subrole missing, or AXUnknown.
struct IconWorld {
  std::vector<int> items, images;
  std::vector<int> headerTexts, headerButtons;
  Rect firstSection;
};

IconWorld addIcons(sim::World& w, Layout layout, const std::vector<Item>& items,
                   const std::string& folder) {
  IconWorld out;
  const auto window = finderworlds::addFinderWindow(w, kWindowBounds, std::nullopt);
  const Rect c = window.content;
  const int scroll = addElement(w, window.innerSplit, kFinderPid, "AXScrollArea", c);
  const int collection = addElement(w, scroll, kFinderPid, "AXList", c);
  w.nodes[collection].attributes["AXSubrole"] = std::string("AXCollectionList");
  w.nodes[collection].attributes["AXIdentifier"] = std::string("IconView");
  const bool sections = layout == Layout::grouped || layout == Layout::sectionAsGroup;
  const auto addSection = [&](Rect frame, const std::string& title) {
    const int section = addElement(w, collection, kFinderPid,
                                   layout == Layout::sectionAsGroup ? "AXGroup" : "AXList", frame);
    if (layout == Layout::unknownSubrole) {
      w.nodes[section].attributes["AXSubrole"] = std::string("AXUnknown");
    } else if (layout != Layout::noSubrole && layout != Layout::sectionAsGroup) {
      w.nodes[section].attributes["AXSubrole"] = std::string("AXSectionList");
    }
    if (!sections) return section;
    int holder = section;
    if (layout == Layout::grouped) {
      holder =
          addElement(w, section, kFinderPid, "AXGroup", Rect{frame.x, frame.y, frame.width, 24});
      const int button = addElement(w, holder, kFinderPid, "AXButton",
                                    Rect{frame.x + frame.width - 60, frame.y + 2, 52, 20});
      w.nodes[button].attributes["AXTitle"] = std::string("Show Less");
      out.headerButtons.push_back(button);
    }
    const int text =
        addElement(w, holder, kFinderPid, "AXStaticText", Rect{frame.x + 8, frame.y + 4, 80, 16});
    w.nodes[text].attributes["AXValue"] = title;
    if (holder != section) toFront(w, holder);
    out.headerTexts.push_back(text);
    return section;
  };
  std::vector<int> parents;
  if (sections) {
    const int first = addSection(Rect{c.x, c.y, c.width, 150}, "Today");
    const int second = addSection(Rect{c.x, c.y + 150, c.width, c.height - 150}, "Earlier");
    parents = {first, first, second};
    out.firstSection = w.nodes.at(first).frame.value();
  } else {
    int section = addSection(c, "");
    out.firstSection = c;
    if (layout == Layout::behindTheIcons) addElement(w, section, kFinderPid, "AXGroup", c);
    if (layout == Layout::holdingTheIcons)
      section = addElement(w, section, kFinderPid, "AXGroup", c);
    parents.assign(items.size(), section);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const bool second = sections && i == 2;
    const Rect frame{c.x + 20 + 100 * static_cast<double>(second ? 0 : i),
                     c.y + (second ? 180 : 30), 76, 96};
    const int item = addElement(w, parents[i], kFinderPid, "AXGroup", frame);
    w.nodes[item].attributes["AXIndex"] = static_cast<double>(i);
    const int image =
        addElement(w, item, kFinderPid, "AXImage", Rect{frame.x + 6, frame.y, 64, 64});
    w.nodes[image].attributes["AXTitle"] = items[i].shown;
    if (items[i].filename) w.nodes[image].attributes["AXFilename"] = *items[i].filename;
    if (items[i].url) w.nodes[image].attributes["AXURL"] = *items[i].url;
    out.items.push_back(item);
    out.images.push_back(image);
  }
  // The window's folder is known: a text shown there could name a file of it.
  w.nodes[window.window].attributes["AXDocument"] = folder;
  return out;
}

// Each layout resolves an item's picture, its label and the space between items as the plain view
// does. The space is no item's, neither the section's first; a section's header names no file,
// though one of the window's folder bears its title.
TEST_F(ItemsTest, BelowAListOnlyItemsAreLookedInto) {
  const std::string a = folder_.file("a.txt");
  const std::string b = folder_.file("b.txt");
  const std::string c = folder_.file("c.txt");
  folder_.file("Today");
  folder_.file("Show Less");
  const std::vector<Item> items{Item{"a.txt", "a.txt", pathURLOf(a)},
                                Item{"b.txt", "b.txt", pathURLOf(b)},
                                Item{"c.txt", "c.txt", pathURLOf(c)}};
  const struct {
    const char* what;
    Layout layout;
  } layouts[] = {
      {"plain", Layout::plain},
      {"grouped into sections", Layout::grouped},
      {"sections shown as groups", Layout::sectionAsGroup},
      {"freely arranged, a picture-less group behind the icons", Layout::behindTheIcons},
      {"freely arranged, a picture-less group holding the icons", Layout::holdingTheIcons},
      {"a section without a subrole", Layout::noSubrole},
      {"a section of subrole AXUnknown", Layout::unknownSubrole},
  };
  enum class Place { picture, label, between, sectionSpace, headerText, headerButton, lastLabel };
  const struct {
    const char* what;
    Place place;
  } places[] = {{"b's picture", Place::picture},
                {"b's label", Place::label},
                {"between a and b", Place::between},
                {"the section's space right of its icons", Place::sectionSpace},
                {"a header's title", Place::headerText},
                {"a header's button", Place::headerButton},
                {"c's label", Place::lastLabel}};
  for (const auto& layout : layouts) {
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(layout.what) + ", on " + place.what);
      freshWorld();
      const IconWorld view = addIcons(world_, layout.layout, items, folder_.url());
      if ((place.place == Place::headerText && view.headerTexts.empty()) ||
          (place.place == Place::headerButton && view.headerButtons.empty())) {
        continue;
      }
      const Rect item = frameOf(view.items[1]);
      const Rect last = frameOf(view.items[2]);
      switch (place.place) {
        case Place::picture:
          expectAnswer(resolve(middle(world_, view.images[1])), b, middle(world_, view.images[1]),
                       frameOf(view.images[1]));
          break;
        case Place::label:
          expectAnswer(resolve(Point{item.x + 38, item.y + 80}), b, middle(world_, view.items[1]),
                       item);
          break;
        case Place::lastLabel:
          expectAnswer(resolve(Point{last.x + 38, last.y + 80}), c, middle(world_, view.items[2]),
                       last);
          break;
        case Place::between:
          expectAnswer(resolve(Point{item.x - 12, item.y + 48}), "nothing", {}, {});
          break;
        case Place::sectionSpace:
          expectAnswer(
              resolve(Point{view.firstSection.x + view.firstSection.width - 40, item.y + 48}),
              "nothing", {}, {});
          break;
        case Place::headerText:
          expectAnswer(resolve(middle(world_, view.headerTexts[0])), "nothing", {}, {});
          break;
        case Place::headerButton:
          expectAnswer(resolve(middle(world_, view.headerButtons[0])), "nothing", {}, {});
          break;
      }
    }
  }
}

// ---- AXURL as text ------------------------------------------------------------------------------

// Finder may give an item's AXURL as a string, of a path URL or of a file reference: each view
// takes either, and a reference whose file is gone answers "virtual".
TEST_F(ItemsTest, URLsGivenAsTextInEitherForm) {
  const std::string plain = folder_.file("plain file.txt");
  const std::string referenced = folder_.file("referenced.txt");
  const std::string doomed = folder_.file("doomed.txt");
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } forms[] = {
      {"a path URL", platform::fileURLWithPath(plain)->text, plain},
      {"a file reference", sim::fileReferenceText(referenced).value(), referenced},
      {"a reference to a file deleted since", sim::fileReferenceText(doomed).value(), "virtual"},
  };
  std::filesystem::remove(doomed);
  enum class View { listDateCell, iconLabel, columnPadding, desktopIcon };
  const struct {
    const char* what;
    View view;
  } views[] = {{"a list row's date cell", View::listDateCell},
               {"an icon's label", View::iconLabel},
               {"a column item's padding", View::columnPadding},
               {"a Desktop icon", View::desktopIcon}};
  for (const auto& form : forms) {
    for (const auto& view : views) {
      SCOPED_TRACE(std::string(form.what) + " on " + view.what);
      freshWorld();
      const Item item{"shown", "shown", form.text};
      Point pointer;
      int target = 0;
      switch (view.view) {
        case View::listDateCell: {
          const auto v = finderworlds::addFinderListView(world_, kWindowBounds, {item});
          const Rect cell = frameOf(world_.nodes.at(v.dateFields[0]).parent);
          pointer = Point{cell.x + cell.width - 2, cell.y + 10};
          target = v.rows[0];
          break;
        }
        case View::iconLabel: {
          const auto v = finderworlds::addFinderIconView(world_, kWindowBounds, {item});
          const Rect group = frameOf(v.items[0]);
          pointer = Point{group.x + 38, group.y + 80};
          target = v.items[0];
          break;
        }
        case View::columnPadding: {
          const auto v = finderworlds::addFinderColumnView(world_, kWindowBounds, {item});
          const Rect group = frameOf(v.items[0]);
          pointer = Point{group.x + 1, group.y + 11};
          target = v.items[0];
          break;
        }
        case View::desktopIcon: {
          const auto d = finderworlds::addDesktop(world_, {item});
          pointer = middle(world_, d.icons[0]);
          target = d.icons[0];
          break;
        }
      }
      const Rect r = frameOf(target);
      const double x = r.width > 320 ? pointer.x : r.x + r.width / 2;
      expectAnswer(resolve(pointer), form.expected, Point{x, r.y + r.height / 2}, r);
    }
  }
}

// ---- Desktop labels -----------------------------------------------------------------------------

// The Desktop as Finder shows it: the icons' frames cover their 64-point pictures only, 110 points
// apart in a column at the right; a point on a label hits the Desktop's group.
struct PictureDesktop {
  finderworlds::Desktop desktop;
  std::vector<Rect> pictures;
};

PictureDesktop addPictureDesktop(sim::World& w, const std::vector<Item>& items) {
  PictureDesktop out{finderworlds::addDesktop(w, items), {}};
  for (const int icon : out.desktop.icons) {
    Rect& frame = *w.nodes[icon].frame;
    frame = Rect{frame.x + 6, frame.y, 64, 64};
    out.pictures.push_back(frame);
  }
  return out;
}

TEST_F(ItemsTest, ADesktopLabelStandsForTheOneIconRightAboveIt) {
  const std::string first = desktop_.file("first.txt");
  const std::string second = desktop_.file("second.txt");
  const std::string alias = desktop_.file("second alias");
  const std::string third = desktop_.file("third.txt");
  const std::vector<Item> items{Item{"first.txt", "first.txt", pathURLOf(first)},
                                Item{"second.txt", "second.txt", pathURLOf(second)},
                                Item{"second alias"},
                                Item{"third.txt", "third.txt", pathURLOf(third)}};
  const struct {
    const char* what;
    std::function<Point(sim::World&, const PictureDesktop&)> build;
    int icon;  // the icon reported, or -1: the miss of empty Desktop space
  } cases[] = {
      {"just below the picture",
       [](sim::World&, const PictureDesktop& d) {
         const Rect r = d.pictures[1];
         return Point{r.x + 32, r.y + r.height + 2};
       },
       1},
      {"at the label's reach, beside the picture's middle",
       [](sim::World&, const PictureDesktop& d) {
         const Rect r = d.pictures[1];
         return Point{r.x + 1, r.y + r.height + vennick::kDesktopLabelReach};
       },
       1},
      {"past the label's reach",
       [](sim::World&, const PictureDesktop& d) {
         const Rect r = d.pictures[1];
         return Point{r.x + 32, r.y + r.height + vennick::kDesktopLabelReach + 1};
       },
       -1},
      {"below the label, left of the picture",
       [](sim::World&, const PictureDesktop& d) {
         const Rect r = d.pictures[1];
         return Point{r.x - 1, r.y + r.height + 10};
       },
       -1},
      {"an icon without a URL: its name in the Desktop folder",
       [](sim::World&, const PictureDesktop& d) {
         const Rect r = d.pictures[2];
         return Point{r.x + 32, r.y + r.height + 10};
       },
       2},
      {"two pictures within reach in the column (small icons close together)",
       [](sim::World& w, const PictureDesktop& d) {
         const Rect r = d.pictures[0];
         *w.nodes[d.desktop.icons[0]].frame = Rect{r.x, r.y, 32, 32};
         *w.nodes[d.desktop.icons[1]].frame = Rect{r.x, r.y + 40, 32, 32};
         return Point{r.x + 16, r.y + 40 + 32 + 3};
       },
       -1},
      {"another icon whose place cannot be read",
       [](sim::World& w, const PictureDesktop& d) {
         w.nodes[d.desktop.icons[3]].attributes["AXPosition"] =
             sim::AXFailure{platform::kAXErrorCannotComplete};
         const Rect r = d.pictures[1];
         return Point{r.x + 32, r.y + r.height + 10};
       },
       -1},
      {"a group below a scroll area that is not the Desktop",
       [](sim::World& w, const PictureDesktop& d) {
         w.nodes[d.desktop.scrollArea].attributes.erase("AXSubrole");
         const Rect r = d.pictures[1];
         return Point{r.x + 32, r.y + r.height + 10};
       },
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freshWorld();
    const PictureDesktop d = addPictureDesktop(world_, items);
    const Point pointer = c.build(world_, d);
    const Outcome outcome = resolve(pointer);
    if (c.icon < 0) {
      EXPECT_EQ(outcome.missReason(), "unknown");
      EXPECT_TRUE(selectedWrites().empty());
      continue;
    }
    const std::string expected[] = {first, second, alias, third};
    const Rect picture = frameOf(d.desktop.icons[static_cast<size_t>(c.icon)]);
    expectAnswer(outcome, expected[c.icon], middle(world_, d.desktop.icons[c.icon]), picture);
  }
}

// ---- The Quick Look panel -----------------------------------------------------------------------

// Finder's Quick Look panel, frontmost: an AXWindow of subrole "Quick Look" titled "Quick Look",
// without a document or a URL, holding a close button and a scroll area with the preview. Finder
// lists it first among its windows and gives it the focus; `mainWindow` stays its main window.
struct Panel {
  int window = 0, page = 0;
  Rect bounds;
};

Panel addQuickLookPanel(sim::World& w, Rect bounds, std::optional<int> mainWindow) {
  const int app = finderworlds::finderApplication(w);
  Panel out;
  out.bounds = bounds;
  out.window = addElement(w, app, kFinderPid, "AXWindow", bounds);
  auto& attributes = w.nodes[out.window].attributes;
  attributes["AXSubrole"] = std::string("Quick Look");
  attributes["AXTitle"] = std::string("Quick Look");
  attributes["AXDocument"] = sim::AXNoValue{};
  addElement(w, out.window, kFinderPid, "AXButton", Rect{bounds.x + 6, bounds.y + 6, 14, 14});
  const Rect content{bounds.x, bounds.y + 28, bounds.width, bounds.height - 28};
  const int scroll = addElement(w, out.window, kFinderPid, "AXScrollArea", content);
  out.page = addElement(w, scroll, kFinderPid, "AXImage",
                        Rect{content.x + 10, content.y + 10, content.width - 20, 100});
  std::vector<sim::AXNodeRef> windows{{out.window}};
  for (const sim::Window& entry : w.windows) windows.push_back({entry.axNode});
  auto& application = w.nodes[app].attributes;
  application["AXWindows"] = windows;
  application["AXFocusedWindow"] = sim::AXNodeRef{out.window};
  if (mainWindow) application["AXMainWindow"] = sim::AXNodeRef{*mainWindow};
  sim::Window entry;
  entry.number = 1000;
  entry.ownerPid = kFinderPid;
  entry.bounds = bounds;
  entry.axNode = out.window;
  w.windows.insert(w.windows.begin(), entry);
  return out;
}

// The node of the world holding the attribute with this text value.
int nodeWith(const sim::World& w, const std::string& name, const std::string& value) {
  for (const auto& [id, node] : w.nodes) {
    const auto it = node.attributes.find(name);
    if (it != node.attributes.end()) {
      const auto* text = std::get_if<std::string>(&it->second);
      if (text && *text == value) return id;
    }
  }
  return 0;
}

// A gesture over the panel answers with the file of the one item selected in Finder's main window,
// at the pointer, with the panel's frame, selecting nothing; "unknown" when none or several are.
TEST_F(ItemsTest, TheQuickLookPanelAnswersWithTheMainWindowsOneSelectedItem) {
  const std::string a = folder_.file("a.txt");
  const std::string b = folder_.file("b.txt");
  const std::string decoy = folder_.file("sidebar pick.txt");
  const std::string doomed = folder_.file("doomed.txt");
  const std::string sub = folder_.folder("Sub");
  const std::string onDesktop = desktop_.file("desk.txt");
  const Rect panelBounds{900, 500, 300, 240};
  const sim::AXAttribute doomedReference = sim::AXUrlObject{sim::fileReferenceText(doomed).value()};
  const std::vector<Item> items{Item{"a", "a", pathURLOf(a)}, Item{"b", "b", pathURLOf(b)}};
  using Elements = std::vector<sim::AXNodeRef>;
  // Builds the windows behind the panel; gives the main window (nothing: none).
  using Build = std::function<std::optional<int>(sim::World&)>;
  const auto listView = [&](Elements selected) {
    return [=](sim::World& w) -> std::optional<int> {
      const auto v = finderworlds::addFinderListView(w, kWindowBounds, items);
      Elements rows;
      for (const auto& ref : selected) rows.push_back({v.rows[static_cast<size_t>(ref.id)]});
      w.nodes[v.outline].attributes["AXSelectedRows"] = rows;
      return v.window.window;
    };
  };
  const struct {
    const char* what;
    Build build;
    std::string expected;
  } cases[] = {
      {"list view, one row selected", listView({{1}}), b},
      {"list view, two rows selected", listView({{0}, {1}}), "unknown"},
      {"list view, nothing selected", listView({}), "unknown"},
      {"list view, a sidebar row selected as well, holding a URL",
       [&](sim::World& w) -> std::optional<int> {
         const auto main = listView({{0}})(w);
         const int sidebar = nodeWith(w, "AXDescription", "sidebar");
         const int place = w.nodes.at(sidebar).children.front();
         w.nodes[place].attributes["AXURL"] = pathURLOf(decoy);
         w.nodes[sidebar].attributes["AXSelectedRows"] = Elements{{place}};
         return main;
       },
       a},
      {"list view, only a sidebar row selected",
       [&](sim::World& w) -> std::optional<int> {
         const auto main = listView({})(w);
         const int sidebar = nodeWith(w, "AXDescription", "sidebar");
         const int place = w.nodes.at(sidebar).children.front();
         w.nodes[place].attributes["AXURL"] = pathURLOf(decoy);
         w.nodes[sidebar].attributes["AXSelectedRows"] = Elements{{place}};
         return main;
       },
       "unknown"},
      {"a window whose one split group holds the sidebar beside the view",
       [&](sim::World& w) -> std::optional<int> {
         const auto main = listView({{1}})(w);
         const int sidebar = nodeWith(w, "AXDescription", "sidebar");
         const int place = w.nodes.at(sidebar).children.front();
         w.nodes[place].attributes["AXURL"] = pathURLOf(decoy);
         w.nodes[sidebar].attributes["AXSelectedRows"] = Elements{{place}};
         const int outer = w.nodes.at(w.nodes.at(sidebar).parent).parent;
         const int inner = w.nodes.at(outer).children.back();
         for (const int child : w.nodes.at(inner).children) {
           w.nodes[child].parent = outer;
           w.nodes[outer].children.push_back(child);
         }
         std::erase(w.nodes[outer].children, inner);
         w.nodes.erase(inner);
         return main;
       },
       "unknown"},
      {"icon view, one item selected",
       [&](sim::World& w) -> std::optional<int> {
         const auto v = finderworlds::addFinderIconView(w, kWindowBounds, items);
         w.nodes[w.nodes.at(v.section).parent].attributes["AXSelectedChildren"] =
             Elements{{v.items[1]}};
         return v.window.window;
       },
       b},
      {"column view: a folder selected on the left, a file in the column right of it",
       [&](sim::World& w) -> std::optional<int> {
         const auto v = finderworlds::addFinderColumnView(w, kWindowBounds,
                                                          {Item{"Sub", "Sub", pathURLOf(sub)}});
         w.nodes[v.list].attributes["AXSelectedChildren"] = Elements{{v.items[0]}};
         const int strip = w.nodes.at(w.nodes.at(v.list).parent).parent;
         const Rect c = w.nodes.at(strip).frame.value();
         const Rect frame{c.x + 240, c.y, 240, c.height};
         const int column = addElement(w, strip, kFinderPid, "AXScrollArea", frame);
         const int list = addElement(w, column, kFinderPid, "AXList", frame);
         const int item = addElement(w, list, kFinderPid, "AXGroup", Rect{frame.x, c.y, 240, 22});
         w.nodes[item].attributes["AXIndex"] = 0.0;
         const int text =
             addElement(w, item, kFinderPid, "AXTextField", Rect{frame.x + 24, c.y + 3, 210, 16});
         w.nodes[text].attributes["AXURL"] = pathURLOf(b);
         w.nodes[item].attributes["AXTitleUIElement"] = sim::AXNodeRef{text};
         w.nodes[list].attributes["AXSelectedChildren"] = Elements{{item}};
         return v.window.window;
       },
       b},
      {"column view: only the folder selected",
       [&](sim::World& w) -> std::optional<int> {
         const auto v = finderworlds::addFinderColumnView(w, kWindowBounds,
                                                          {Item{"Sub", "Sub", pathURLOf(sub)}});
         w.nodes[v.list].attributes["AXSelectedChildren"] = Elements{{v.items[0]}};
         return v.window.window;
       },
       "folder"},
      {"the Desktop, one icon selected",
       [&](sim::World& w) -> std::optional<int> {
         const auto d = finderworlds::addDesktop(
             w, {Item{"desk.txt", "desk.txt", pathURLOf(onDesktop)}, Item{"a", "a", pathURLOf(a)}});
         w.nodes[d.group].attributes["AXSelectedChildren"] = Elements{{d.icons[0]}};
         return d.scrollArea;
       },
       onDesktop},
      {"a window listed right after the panel is not the main one",
       [&](sim::World& w) -> std::optional<int> {
         const auto main = listView({{1}})(w);
         const auto other = finderworlds::addFinderIconView(w, Rect{100, 520, 700, 300},
                                                            {Item{"x", "x", pathURLOf(decoy)}});
         w.nodes[w.nodes.at(other.section).parent].attributes["AXSelectedChildren"] =
             Elements{{other.items[0]}};
         return main;
       },
       b},
      {"no main window",
       [&](sim::World& w) -> std::optional<int> {
         listView({{1}})(w);
         return std::nullopt;
       },
       "unknown"},
      {"the selected item's file deleted since",
       [&](sim::World& w) -> std::optional<int> {
         const auto v = finderworlds::addFinderListView(
             w, kWindowBounds, {Item{"doomed", "doomed", doomedReference}});
         w.nodes[v.outline].attributes["AXSelectedRows"] = Elements{{v.rows[0]}};
         return v.window.window;
       },
       "virtual"},
  };
  for (const auto& c : cases) {
    for (const bool onTheWindow : {false, true}) {
      SCOPED_TRACE(std::string(c.what) +
                   (onTheWindow ? ", on the panel's title" : ", on the page"));
      freshWorld();
      const auto main = c.build(world_);
      const Panel panel = addQuickLookPanel(world_, panelBounds, main);
      if (c.expected == "virtual" && std::filesystem::exists(doomed))
        std::filesystem::remove(doomed);
      const Point pointer =
          onTheWindow ? Point{panelBounds.x + 150, panelBounds.y + 12} : middle(world_, panel.page);
      expectAnswer(resolve(pointer), c.expected, pointer, panelBounds);
      EXPECT_TRUE(selectedWrites().empty());
    }
  }
}

// ---- The scenes ---------------------------------------------------------------------------------

// Loads a scene in this process and probes points of it, as the helper would answer them.
class SceneProbeTest : public ItemsTest {
 protected:
  void load(std::string_view text, const std::string& name) {
    std::string error;
    auto world = sim::tryLoadScene(text, name, &error);
    ASSERT_TRUE(world.has_value()) << error;
    root_ = sim::sceneRoot();
    world_ = std::move(*world);
    sim::setWorld(world_);
  }
  void TearDown() override {
    if (!root_.empty()) std::filesystem::remove_all(root_);
    ItemsTest::TearDown();
  }
  // The answer at a point: the path under the root ("$ROOT/..."), or the miss reason.
  std::string answerAt(Point p) {
    sim::setWorld(world_);
    const Outcome outcome = resolveAt(p);
    if (const auto trigger = outcome.trigger()) {
      std::string path = (*trigger)["path"];
      if (path.rfind(root_, 0) == 0) path = "$ROOT" + path.substr(root_.size());
      return path;
    }
    return outcome.missReason();
  }
  std::string root_;
};

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The default scene's Desktop icons cover their pictures: the picture and the label below it
// answer the icon; past the label's reach, the Desktop's empty space.
TEST_F(SceneProbeTest, TheDefaultScenesDesktopIconsAndTheirLabels) {
  load(sim::defaultSceneText(), "default scene");
  const struct {
    Point point;
    std::string expected;
  } probes[] = {
      {{1378, 88}, "$ROOT/Desktop/Welcome.txt"},      // the picture
      {{1378, 120}, "$ROOT/Desktop/Welcome.txt"},     // its label
      {{1378, 149}, "unknown"},                       // past the label's reach
      {{1378, 230}, "$ROOT/Desktop/Screenshot.png"},  // a label, the extension hidden
      {{1378, 340}, "$ROOT/Desktop/Report alias"},    // an alias's label: its name
      {{1330, 120}, "unknown"},                       // beside the pictures' column
  };
  for (const auto& p : probes) {
    EXPECT_EQ(answerAt(p.point), p.expected) << p.point.x << " " << p.point.y;
  }
}

// tests/scenes/finder.json: its grouped icon view (two sections, each led by a header, the
// second's subrole AXUnknown, a file named as the first header's title in the window's folder) and
// its Quick Look panel over the icon view "Pics", whose scan is selected.
TEST_F(SceneProbeTest, TheFinderScenesGroupedIconViewAndQuickLookPanel) {
  load(readText(std::string(VENNICK_SOURCE_DIR) + "/tests/scenes/finder.json"), "finder.json");
  const struct {
    const char* what;
    Point point;
    std::string expected;
  } probes[] = {
      {"a picture", {878, 572}, "$ROOT/Grouped/Plan.txt"},
      {"a label", {878, 620}, "$ROOT/Grouped/Plan.txt"},
      {"between two icons", {828, 580}, "nothing"},
      {"a header's title", {768, 524}, "nothing"},
      {"a header's button", {956, 524}, "nothing"},
      {"a label in the section of subrole AXUnknown", {778, 770}, "$ROOT/Grouped/Old.txt"},
      {"the Quick Look panel's page", {1115, 744}, "$ROOT/Pics/Scan 1.pdf"},
      {"the Quick Look panel's title", {1115, 650}, "$ROOT/Pics/Scan 1.pdf"},
  };
  for (const auto& p : probes) {
    EXPECT_EQ(answerAt(p.point), p.expected) << p.what;
  }
  // Nothing selected in the main window: the panel cannot tell what it shows.
  world_.nodes[sim::sceneElementId("icon-view")].attributes["AXSelectedChildren"] =
      std::vector<sim::AXNodeRef>{};
  EXPECT_EQ(answerAt({1115, 744}), "unknown");
}

// ---- Round trips --------------------------------------------------------------------------------

// Round trips to Finder per road, the position query and the selection included.
TEST_F(ItemsTest, RoundTripsPerRoad) {
  const std::string a = folder_.file("a.txt");
  const std::string onDesktop = desktop_.file("d.txt");
  const Item item{"a", "a", pathURLOf(a)};
  const struct {
    const char* what;
    std::function<Point(sim::World&)> build;
    int64_t roundTrips;
  } cases[] = {
      {"a Desktop label, three icons",
       [&](sim::World& w) {
         const auto d = addPictureDesktop(
             w, {Item{"d.txt", "d.txt", pathURLOf(onDesktop)}, Item{"x"}, Item{"y"}});
         return Point{d.pictures[0].x + 32, d.pictures[0].y + 70};
       },
       13},
      {"a label in a grouped icon view",
       [&](sim::World& w) {
         const auto v = addIcons(w, Layout::grouped, {item, item, item}, folder_.url());
         const Rect group = w.nodes.at(v.items[1]).frame.value();
         return Point{group.x + 38, group.y + 80};
       },
       9},
      // The panel, Finder's main window, the window, its toolbar and split groups, the sidebar's
      // scroll area, the view's scroll area and outline, the row, its Name cell and field.
      {"the Quick Look panel over a list view",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderListView(w, kWindowBounds, {item});
         w.nodes[v.outline].attributes["AXSelectedRows"] = std::vector<sim::AXNodeRef>{{v.rows[0]}};
         return middle(w, addQuickLookPanel(w, Rect{900, 500, 300, 240}, v.window.window).page);
       },
       16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freshWorld();
    const Point pointer = c.build(world_);
    const Outcome outcome = resolve(pointer);
    ASSERT_TRUE(outcome.trigger()) << outcome.missReason();
    EXPECT_EQ(roundTrips(), c.roundTrips);
  }
}

}  // namespace
