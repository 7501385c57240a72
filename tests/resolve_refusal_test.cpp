// Roads on which Finder does not tell which file lies under the pointer, through the real walk:
// each world holds the decoy a wrong road would report (a same-named file on the Desktop, a file
// in another application's window, a twin name, the same name in another column's folder), and
// the resolution must end in the right file or in a miss. Every resolution here also checks that
// nothing outside Finder was read or written.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"
#include "resolve/folder.h"
#include "tests/support/finder_world_test.h"
#include "tests/support/finder_worlds.h"

namespace {

using finderworlds::addWindowEntry;
using finderworlds::callsOutsideFinder;
using finderworlds::ColumnsLayout;
using finderworlds::Item;
using finderworlds::kFinderPid;
using finderworlds::middle;
using finderworlds::Outcome;
using finderworlds::resolveAt;
using finderworlds::TempFolder;
using platform::Point;
using platform::Rect;

const Rect kWindowBounds{100, 100, 780, 400};
const Rect kWideWindowBounds{100, 100, 1180, 400};  // three columns and a pane
constexpr int32_t kOtherPid = 200;
constexpr int32_t kDockPid = 300;

sim::AXAttribute pathURLOf(const std::string& path) {
  return sim::AXUrlObject{platform::fileURLWithPath(path)->text};
}

// Where the calls of the last resolution went, apart from Finder.

std::vector<int> selectedWrites() {
  return sim::readWorld([](sim::World& w) { return w.selectedWrites; });
}

int64_t roundTrips() {
  return sim::readWorld([](sim::World& w) { return w.axRoundTrips; });
}

// A world-building case: what it builds returns the pointer; `expected` is a path, or the miss
// reason.
struct Road {
  const char* what;
  std::function<Point(sim::World&)> build;
  std::string expected;
};

class RefusalTest : public finderworlds::FinderWorldTest {
 protected:
  void SetUp() override {
    FinderWorldTest::SetUp();
    fresh();
  }
  void fresh() {
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
  }

  // Resolves at the point as Finder answers, several attributes in one round trip, and expects
  // nothing asked of another application. The world stays for the test to read.
  Outcome resolveOnce(Point p) {
    sim::setWorld(world_);
    const Outcome outcome = resolveAt(p);
    EXPECT_EQ(callsOutsideFinder(), std::vector<std::string>{});
    return outcome;
  }

  // Expects the outcome the road names: the file (and something selected), or the miss (and
  // nothing selected).
  void expectOutcome(const Outcome& outcome, const std::string& expected) {
    if (expected.empty() || expected.front() != '/') {
      EXPECT_EQ(outcome.missReason(), expected)
          << "messages: " << nlohmann::json(outcome.messages).dump();
      EXPECT_TRUE(selectedWrites().empty());
      return;
    }
    const auto trigger = outcome.trigger();
    ASSERT_TRUE(trigger) << "messages: " << nlohmann::json(outcome.messages).dump();
    EXPECT_EQ((*trigger)["path"], expected);
  }

  // `bothReadModes`: also with Finder answering attribute by attribute (a slow element then costs
  // its delay once per attribute, and a resolution may run out of time where the other does not).
  void runRoads(const std::vector<Road>& roads, bool bothReadModes = true) {
    for (const Road& road : roads) {
      SCOPED_TRACE(road.what);
      fresh();
      const Point pointer = road.build(world_);
      expectOutcome(bothReadModes ? resolve(pointer) : resolveOnce(pointer), road.expected);
    }
  }

  // Another application (kOtherPid) with an element tree of its own.
  int addOtherApplication(sim::World& w) {
    const int root = sim::addElement(w, 0, kOtherPid, "AXApplication");
    w.apps.push_back(sim::App{kOtherPid, "com.example.other", false, root});
    return root;
  }
};

// ---- The Desktop only when the Desktop is seen ------------------------------------------------

// The name shown is also a file's on the Desktop: a road that takes what it cannot tell for the
// Desktop reports that file. Only Finder's Desktop itself (met on the walk, or named as the item's
// window with subrole AXDesktop) sends a name there.
TEST_F(RefusalTest, TheDesktopFolderOnlyForTheDesktopsOwnItems) {
  const std::string onDesktop = desktop_.file("notes.txt");
  const std::string inFolder = folder_.file("notes.txt");
  const auto listView = [&](sim::World& w, std::optional<std::string> document) {
    return finderworlds::addListView(w, kWindowBounds, std::move(document), {Item{"notes.txt"}});
  };
  // A container in front of the list view, holding a text that shows the name: its elements
  // name `window` as their window (nothing: they name none).
  const auto textOver = [&](sim::World& w, int parent, const std::string& role,
                            std::optional<std::string> windowRole) {
    const Rect frame{300, 250, 300, 100};
    const int holder = sim::addElement(w, parent, kFinderPid, role, frame);
    const int group = sim::addElement(w, holder, kFinderPid, "AXGroup", frame);
    const int text = sim::addElement(w, group, kFinderPid, "AXStaticText", Rect{320, 270, 200, 20});
    w.nodes[text].attributes["AXValue"] = std::string("notes.txt");
    for (const int id : {holder, group, text}) {
      w.nodes[id].attributes["AXWindow"] = windowRole ? sim::AXAttribute{sim::AXNodeRef{holder}}
                                                      : sim::AXAttribute{sim::AXNoValue{}};
    }
    if (windowRole) w.nodes[holder].role = *windowRole;
    return text;
  };
  runRoads({
      // The Name cell does not answer within the timeout: the walk cannot tell what it is.
      {"a slow Name cell",
       [&](sim::World& w) {
         const auto view = listView(w, std::nullopt);
         w.nodes[view.nameCells[0]].delay = 1.6;
         return middle(w, view.nameFields[0]);
       },
       "unknown"},
      // Asked with the other attributes, the slow window makes the row's whole read time out;
      // asked alone, only the window's.
      {"the row's window timing out",
       [&](sim::World& w) {
         const auto view = listView(w, folder_.url());
         w.nodes[view.rows[0]].attributeDelays["AXWindow"] = 1.6;
         return middle(w, view.nameFields[0]);
       },
       "unknown"},
      {"the row's window failing",
       [&](sim::World& w) {
         const auto view = listView(w, folder_.url());
         w.nodes[view.rows[0]].attributes["AXWindow"] = sim::AXFailure{};
         return middle(w, view.nameFields[0]);
       },
       "unknown"},
      {"the window's role failing",
       [&](sim::World& w) {
         const auto view = listView(w, std::nullopt);
         w.nodes[view.window.window].attributes["AXRole"] =
             sim::AXFailure{platform::kAXErrorCannotComplete};
         return middle(w, view.nameFields[0]);
       },
       "unknown"},
      // The full-path title names a folder, but the window may be the Desktop.
      {"the window's subrole failing",
       [&](sim::World& w) {
         const auto view = listView(w, std::nullopt);
         w.nodes[view.window.window].attributes["AXSubrole"] = sim::AXFailure{};
         w.nodes[view.window.window].attributes["AXTitle"] = folder_.path();
         return middle(w, view.nameFields[0]);
       },
       "unknown"},
      {"a sheet: its items' window is the sheet",
       [&](sim::World& w) {
         const auto view = listView(w, folder_.url());
         return middle(w, textOver(w, view.window.window, "AXSheet", "AXSheet"));
       },
       "unknown"},
      {"a popover: its items name no window",
       [&](sim::World& w) {
         const auto view = listView(w, folder_.url());
         return middle(w, textOver(w, view.window.window, "AXPopover", std::nullopt));
       },
       "unknown"},
      {"a menu of Finder's menu bar",
       [&](sim::World& w) {
         const int app = finderworlds::finderApplication(w);
         const int bar = sim::addElement(w, app, kFinderPid, "AXMenuBar", Rect{0, 0, 1440, 24});
         const int file = sim::addElement(w, bar, kFinderPid, "AXMenuBarItem", Rect{60, 0, 40, 24});
         w.nodes[file].attributes["AXTitle"] = std::string("File");
         const int menu = sim::addElement(w, file, kFinderPid, "AXMenu", Rect{60, 24, 240, 60});
         const int item = sim::addElement(w, menu, kFinderPid, "AXMenuItem", Rect{60, 30, 240, 22});
         w.nodes[item].attributes["AXTitle"] = std::string("notes.txt");
         addWindowEntry(w, menu, Rect{60, 24, 240, 60}, true, {kFinderPid, false, 101});
         addWindowEntry(w, bar, Rect{0, 0, 1440, 24}, true, {kFinderPid, false, 24});
         return middle(w, item);
       },
       "unknown"},
      // Controls: the Desktop's own icons.
      {"a Desktop icon",
       [&](sim::World& w) {
         return middle(w, finderworlds::addDesktop(w, {Item{"notes.txt"}}).icons[0]);
       },
       onDesktop},
      // The icons lie in a collection list: the walk stops there and never meets the Desktop;
      // the icon names it as its window, read with its subrole.
      {"a Desktop icon in a collection list",
       [&](sim::World& w) {
         const auto desktop = finderworlds::addDesktop(w, {Item{"notes.txt"}});
         w.nodes[desktop.group].role = "AXList";
         w.nodes[desktop.group].attributes["AXSubrole"] = std::string("AXCollectionList");
         return middle(w, desktop.icons[0]);
       },
       onDesktop},
      {"an item whose window is an AXWindow of subrole AXDesktop",
       [&](sim::World& w) {
         const auto view = listView(w, std::nullopt);
         w.nodes[view.window.window].attributes["AXSubrole"] = std::string("AXDesktop");
         return middle(w, view.nameFields[0]);
       },
       onDesktop},
      // Some Finder releases give file-reference URLs: the document's own path names no folder.
      {"a window whose document is a file reference",
       [&](sim::World& w) {
         return middle(w,
                       listView(w, sim::fileReferenceText(folder_.path()).value()).nameFields[0]);
       },
       inFolder},
  });
}

// A read the walk decides by that fails says nothing of the element: what it is, whether it
// carries a URL or is a preview pane, or what lies above it. The resolution ends in unknown, though
// the name below would find a file; an attribute the element does not have is no such failure.
// A name that cannot be read is only not taken (Finder's list cells answer their title so).
TEST_F(RefusalTest, AFailedReadOnTheWalkIsUnknown) {
  const std::string file = folder_.file("notes.txt");
  const struct {
    const char* attribute;
    bool decides;
  } attributes[] = {{"AXRole", true},   {"AXIdentifier", true}, {"AXURL", true},
                    {"AXParent", true}, {"AXFilename", false},  {"AXValue", false},
                    {"AXTitle", false}};
  for (const auto& a : attributes) {
    for (const auto& [answer, failing] :
         {std::pair<sim::AXAttribute, bool>{sim::AXFailure{}, true},
          {sim::AXFailure{platform::kAXErrorCannotComplete}, true},
          {sim::AXFailure{platform::kAXErrorAttributeUnsupported}, false}}) {
      SCOPED_TRACE(std::string(a.attribute) + " answering " +
                   std::to_string(std::get<sim::AXFailure>(answer).code));
      fresh();
      const auto view =
          finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"notes.txt"}});
      // The Name cell, above the text that shows the name; its role stands when it is not read.
      const int cell = view.nameCells[0];
      world_.nodes[cell].attributes[a.attribute] = answer;
      if (std::string(a.attribute) == "AXRole") world_.nodes[cell].role = "AXCell";
      expectOutcome(resolve(middle(world_, view.nameFields[0])),
                    failing && a.decides ? "unknown" : file);
    }
  }
}

// ---- The second position query goes to Finder alone -----------------------------------------

// Finder's Name cell answers in 0.8 s: the system-wide query gives up after the event tap's
// 0.3 s, and Finder's own element is asked, whatever window the window list has frontmost under
// the point. Another application with a file of its own under the point is never asked.
TEST_F(RefusalTest, TheSecondPositionQueryGoesToFinderAlone) {
  const std::string file = folder_.file("notes.txt");
  const std::string decoy = desktop_.file("other.txt");
  // A list view as Finder shows it, the pointer on the Name cell, which answers slowly.
  const auto slowFinder = [&](sim::World& w) {
    const auto view = finderworlds::addFinderListView(w, kWindowBounds,
                                                      {Item{"notes", "notes", pathURLOf(file)}});
    const int cell = view.nameCells[0];
    w.nodes[cell].hitStops = true;
    w.nodes[cell].delay = 0.8;
    const Rect frame = w.nodes.at(cell).frame.value();
    return Point{frame.x + frame.width - 20, frame.y + frame.height / 2};
  };
  runRoads(
      {
          {"Finder's window frontmost under the point", slowFinder, file},
          {"the Dock's full-screen window frontmost in the list",
           [&](sim::World& w) {
             const Point p = slowFinder(w);
             const int dock = sim::addElement(w, 0, kDockPid, "AXApplication");
             w.apps.push_back(sim::App{kDockPid, "com.apple.dock", false, dock});
             addWindowEntry(w, dock, Rect{0, 0, 1440, 900}, true, {kDockPid, true, 20});
             return p;
           },
           file},
          // An overlay that takes no clicks lies in front; behind Finder's window the same
          // application has a window with a file under the point.
          {"another application's overlay in front",
           [&](sim::World& w) {
             const Point p = slowFinder(w);
             const int other = addOtherApplication(w);
             const int window =
                 sim::addElement(w, other, kOtherPid, "AXWindow", Rect{0, 0, 1440, 900});
             const int image =
                 sim::addElement(w, window, kOtherPid, "AXImage", Rect{0, 0, 1440, 900});
             w.nodes[image].attributes["AXURL"] = pathURLOf(decoy);
             addWindowEntry(w, 0, Rect{0, 0, 1440, 900}, true, {kOtherPid, true});
             addWindowEntry(w, window, Rect{0, 0, 1440, 900}, false, {kOtherPid});
             return p;
           },
           file},
          {"Finder answering too slowly even for its own element",
           [&](sim::World& w) {
             const Point p = slowFinder(w);
             for (auto& [id, node] : w.nodes) {
               if (node.hitStops) node.delay = 1.6;
             }
             return p;
           },
           "nothing"},
      },
      false);
  // The last world: Finder's own element was asked, once, with the resolution's timeout.
  const auto queries = sim::readWorld([](sim::World& w) { return w.applicationQueries; });
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].pid, kFinderPid);
  EXPECT_NEAR(queries[0].timeout, 1.5, 1e-6);
}

// The default scene: the Dock's full-screen window is first in the window list under every point
// below the menu bar.
TEST_F(RefusalTest, TheDefaultSceneWithASlowNameCell) {
  std::string error;
  auto scene = sim::tryLoadScene(sim::defaultSceneText(), "default scene", &error);
  ASSERT_TRUE(scene) << error;
  const std::string root = sim::sceneRoot();
  sim::setTimeScale(0.001);
  world_ = std::move(*scene);
  const int cell = sim::sceneElementId("cell-report");
  world_.nodes[cell].delay = 0.8;
  // On the Name cell, right of its text.
  expectOutcome(resolveOnce(Point{655, 214}), root + "/Documents/Report.pdf");
  std::filesystem::remove_all(root);
}

// Over another application's window the element under the pointer is that application's: it is
// not read, nothing is written into it, and the gesture finds nothing of Finder's there.
TEST_F(RefusalTest, AnElementOfAnotherApplicationIsNeitherReadNorWritten) {
  const std::string decoy = folder_.file("shown elsewhere.txt");
  const auto build = [&](sim::World& w) {
    finderworlds::addListView(w, kWindowBounds, folder_.url(), {Item{"shown elsewhere.txt"}});
    const int other = addOtherApplication(w);
    const Rect frame{300, 200, 300, 200};
    const int window = sim::addElement(w, other, kOtherPid, "AXWindow", frame);
    const int image = sim::addElement(w, window, kOtherPid, "AXImage", frame);
    w.nodes[image].attributes["AXURL"] = pathURLOf(decoy);
    w.nodes[image].attributes["AXTitle"] = std::string("shown elsewhere.txt");
    addWindowEntry(w, window, frame, true, {kOtherPid});
    return image;
  };
  const int image = build(world_);
  expectOutcome(resolve(middle(world_, image)), "nothing");
  // An element whose process cannot be told is not read either.
  world_.nodes[image].pidFails = true;
  expectOutcome(resolve(middle(world_, image)), "unknown");
  EXPECT_TRUE(sim::readWorld([](sim::World& w) { return w.axAccesses; }).empty());
}

// ---- The names road decides only when exactly one entry fits ---------------------------------

// Finder shows `Report` and `Report.pdf` (its extension hidden) alike, and `Notes.txt` and
// `Notes.rtf` (both hidden) alike: which one a row that shows the name stands for cannot be told.
TEST_F(RefusalTest, ANameTwoEntriesShowIsUnknown) {
  struct Twins {
    const char* what;
    std::vector<std::string> stored;  // the folder's entries
    std::vector<std::string> hidden;  // those whose extension is hidden
    std::string shown;
    std::string expected;  // the entry found, or the miss reason
  };
  const Twins cases[] = {
      {"an exact name and a hidden-extension twin",
       {"Report", "Report.pdf"},
       {"Report.pdf"},
       "Report",
       "unknown"},
      {"two hidden-extension twins",
       {"Notes.txt", "Notes.rtf"},
       {"Notes.txt", "Notes.rtf"},
       "Notes",
       "unknown"},
      {"one hidden twin, the other shown whole",
       {"Notes.txt", "Notes.rtf"},
       {"Notes.txt"},
       "Notes",
       "Notes.txt"},
      {"the whole name beside a hidden twin",
       {"Notes.txt", "Notes.rtf"},
       {"Notes.txt"},
       "Notes.rtf",
       "Notes.rtf"},
      {"an exact name alone", {"Report"}, {}, "Report", "Report"},
      {"a hidden extension alone", {"Report.pdf"}, {"Report.pdf"}, "Report", "Report.pdf"},
      // Finder shows names in their stored case: another case is another item's name.
      {"the name in another letter case", {"Report.pdf"}, {}, "report.pdf", "unknown"},
  };
  for (const Twins& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    fresh();
    for (const std::string& name : c.stored) folder.file(name);
    for (const std::string& name : c.hidden)
      world_.hiddenExtensions.insert(folder.path() + "/" + name);
    const auto view =
        finderworlds::addListView(world_, kWindowBounds, folder.url(), {Item{c.shown}});
    const std::string expected =
        c.expected == "unknown" ? c.expected : folder.path() + "/" + c.expected;
    expectOutcome(resolve(middle(world_, view.nameFields[0])), expected);
  }
}

// How the names a walk collected combine: names that are an entry's own name first, then those
// that are only a display name, each in list order; the first that fits decides, alone.
TEST(FindName, TheFirstNameThatFitsDecidesOnlyWhenItFitsOneEntry) {
  TempFolder folder;
  for (const char* name : {"Report", "Report.pdf", "Notes.txt", "Notes.rtf", "a.txt", "Solo.pdf"}) {
    folder.file(name);
  }
  sim::World world = sim::basicWorld();
  for (const char* name : {"Report.pdf", "Notes.txt", "Notes.rtf", "Solo.pdf"}) {
    world.hiddenExtensions.insert(folder.path() + "/" + name);
  }
  sim::setWorld(world);
  const platform::Url url = *platform::fileURLWithPath(folder.path());
  const struct {
    std::vector<std::string> names;
    std::optional<std::string> found;
  } cases[] = {
      {{"a.txt"}, "a.txt"},
      {{"Solo"}, "Solo.pdf"},
      // An own name that two entries show ends the lookup, whatever follows.
      {{"Report", "a.txt"}, std::nullopt},
      // A display name two entries show: the same.
      {{"Notes", "Solo"}, std::nullopt},
      // An own name later in the list goes before a display name earlier in it.
      {{"Notes", "a.txt"}, "a.txt"},
      {{"Solo", "a.txt"}, "a.txt"},
      {{"nothing", "Solo"}, "Solo.pdf"},
      {{"nothing"}, std::nullopt},
      {{"..", ".", "", "a.txt/"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nlohmann::json(c.names).dump());
    const auto found = vennick::find(c.names, url);
    if (c.found) {
      EXPECT_EQ(found, folder.path() + "/" + *c.found);
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

// ---- Column view: only columns that hold a list of items -------------------------------------

// Three columns list folder R, R/A and R/A/B (the window's folder); every one of these folders,
// and the folder above R, holds a "same.txt". The item "same.txt" in column k lies in column k's
// folder only when the browser has the shape Finder's has: a strip of columns, each a scroll area
// holding a list. A preview right of the columns (a pane, or a scroll area holding texts) is no
// column; without the strip the column's folder cannot be told.
TEST_F(RefusalTest, ColumnViewCountsOnlyColumnsOfItems) {
  const std::string r = folder_.folder("R");
  folder_.file("same.txt");  // above R: where an extra column would send the name
  const std::vector<std::string> folders = {r, r + "/A", r + "/A/B"};
  for (const std::string& f : folders)
    folder_.file(f.substr(folder_.path().size() + 1) + "/same.txt");
  using Right = ColumnsLayout::Right;
  const struct {
    const char* what;
    Right right;
  } rights[] = {{"no preview", Right::none},
                {"a preview pane", Right::pane},
                {"a preview column holding texts", Right::texts}};
  for (const bool strip : {true, false}) {
    for (const auto& right : rights) {
      for (size_t k = 0; k < folders.size(); ++k) {
        SCOPED_TRACE(std::string(right.what) + (strip ? ", with the strip" : ", no strip") +
                     ", column " + std::to_string(k));
        fresh();
        ColumnsLayout layout;
        layout.document = platform::fileURLWithPath(folders.back())->text;
        layout.columns = {
            {Item{"A"}, Item{"same.txt"}}, {Item{"B"}, Item{"same.txt"}}, {Item{"same.txt"}}};
        layout.selected = {0, 0, std::nullopt};
        layout.right = right.right;
        layout.strip = strip;
        const auto view = finderworlds::addFinderColumns(world_, kWideWindowBounds, layout);
        const int text = view.texts[k].back();
        expectOutcome(resolve(middle(world_, text)),
                      strip ? folders[k] + "/same.txt" : std::string("unknown"));
      }
    }
  }
}

// Reads that fail on the way to the browser, or while counting the columns, say nothing.
TEST_F(RefusalTest, ColumnViewWithAFailingReadIsUnknown) {
  const std::string r = folder_.folder("R");
  folder_.file("R/same.txt");
  folder_.file("R/A/same.txt");
  const struct {
    const char* what;
    std::function<void(sim::World&, const finderworlds::Columns&)> fail;
  } cases[] = {
      {"the column's role",
       [](sim::World& w, const finderworlds::Columns& v) {
         w.nodes[v.columns[0]].attributes["AXRole"] = sim::AXFailure{};
       }},
      {"the strip's children",
       [](sim::World& w, const finderworlds::Columns& v) {
         w.nodes[v.strip].attributes["AXChildren"] = sim::AXFailure{};
       }},
      {"the browser's role",
       [](sim::World& w, const finderworlds::Columns& v) {
         w.nodes[v.browser].attributes["AXRole"] = sim::AXFailure{};
       }},
      {"the role of a later column's list",
       [](sim::World& w, const finderworlds::Columns& v) {
         w.nodes[v.lists[1]].attributes["AXRole"] = sim::AXFailure{};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    ColumnsLayout layout;
    layout.document = platform::fileURLWithPath(r + "/A")->text;
    layout.columns = {{Item{"A"}, Item{"same.txt"}}, {Item{"same.txt"}}};
    layout.selected = {0, std::nullopt};
    const auto view = finderworlds::addFinderColumns(world_, kWideWindowBounds, layout);
    c.fail(world_, view);
    expectOutcome(resolve(middle(world_, view.texts[0].back())), "unknown");
  }
}

// ---- The preview pane answers with the previewed file ----------------------------------------

// Column view with the pane: each column's selection is the folder the next column lists, and
// the last column's is the file previewed; their items carry their URLs on their text fields, as
// Finder's do. The selection nearest the pane is the one previewed, never a folder further
// left; the sidebar's selection, nearer the window, is not reached. Exact round trips, the
// position query included.
TEST_F(RefusalTest, ThePaneAnswersWithThePreviewedFile) {
  const std::string file = folder_.file("R/A/B/shown.txt");
  const std::string r = folder_.path() + "/R";
  const std::string decoy = folder_.file("R/A/B/decoy.txt");
  const auto build = [&](sim::World& w, std::optional<std::string> wrapper) {
    ColumnsLayout layout;
    layout.columns = {{Item{"A", "A", pathURLOf(r + "/A")}},
                      {Item{"B", "B", pathURLOf(r + "/A/B")}},
                      {Item{"other", "other", pathURLOf(r + "/A/B/other.txt")},
                       Item{"shown", "shown", pathURLOf(file)}}};
    layout.selected = {0, 0, 1};
    layout.right = ColumnsLayout::Right::pane;
    layout.paneWrapper = wrapper;
    return finderworlds::addFinderColumns(w, kWideWindowBounds, layout);
  };
  const struct {
    const char* what;
    std::function<Point(sim::World&)> build;
    std::string expected;
    int64_t roundTrips;
  } cases[] = {
      // The position query, the image, the pane, the strip, the last column, its list and the
      // selected item's group, image and text field.
      {"three columns", [&](sim::World& w) { return middle(w, build(w, std::nullopt).paneImage); },
       file, 9},
      // And the scroll area between the image and the pane.
      {"a scroll area inside the pane",
       [&](sim::World& w) { return middle(w, build(w, "AXScrollArea").paneImage); }, file, 10},
      {"a list inside the pane",
       [&](sim::World& w) { return middle(w, build(w, "AXList").paneImage); }, file, 10},
      {"the sidebar's row selected, carrying its folder's URL",
       [&](sim::World& w) {
         const auto view = build(w, std::nullopt);
         int sidebar = 0;
         for (const auto& [id, node] : w.nodes) {
           const auto it = node.attributes.find("AXDescription");
           if (it != node.attributes.end() && std::get<std::string>(it->second) == "sidebar") {
             sidebar = id;
           }
         }
         const int row = w.nodes.at(sidebar).children.front();
         w.nodes[row].attributes["AXURL"] = pathURLOf(folder_.path());
         w.nodes[sidebar].attributes["AXSelectedChildren"] = std::vector<sim::AXNodeRef>{{row}};
         return middle(w, view.paneImage);
       },
       file, 9},
      // Another application's view hosted beside the pane, nearest it, with a selection of its
      // own: it is neither read nor taken for what the pane shows.
      {"another application's view beside the pane",
       [&](sim::World& w) {
         const auto view = build(w, std::nullopt);
         const int strip = w.nodes.at(view.right).parent;
         const Rect frame = *w.nodes.at(view.right).frame;
         const int hosted = sim::addElement(w, strip, kOtherPid, "AXGroup", frame);
         const int item = sim::addElement(w, hosted, kOtherPid, "AXGroup", frame);
         w.nodes[item].attributes["AXURL"] = pathURLOf(decoy);
         w.nodes[hosted].attributes["AXSelectedChildren"] = std::vector<sim::AXNodeRef>{{item}};
         // Right before the pane among the strip's children: the first searched.
         auto& children = w.nodes[strip].children;
         children.pop_back();
         children.insert(std::find(children.begin(), children.end(), view.right), hosted);
         return middle(w, view.paneImage);
       },
       file, 9},
      // The last column's selected item gives no URL: which file the pane shows cannot be told,
      // and the folder selected further left does not stand in for it. The walk then goes on to
      // the strip, which holds no name.
      {"the last selection naming no file",
       [&](sim::World& w) {
         const auto view = build(w, std::nullopt);
         w.nodes[view.texts[2][1]].attributes.erase("AXURL");
         return middle(w, view.paneImage);
       },
       "unknown", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const Point pointer = c.build(world_);
    const Outcome outcome = resolve(pointer);
    expectOutcome(outcome, c.expected);
    EXPECT_EQ(roundTrips(), c.roundTrips);
  }
}

}  // namespace
