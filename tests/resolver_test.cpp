// The item resolver over Finder-shaped worlds: list, icon and column views and the Desktop, the
// order of candidate names, the folder the names are looked up in, find's two passes, the walk's
// limits, the frame rules, every miss reason, and failing, wrongly typed and slow attributes.
// Also the simulated file manager that find relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/state.h"
#include "platform/desktop.h"
#include "platform/sim/sim.h"
#include "resolve/folder.h"
#include "resolve/resolver.h"
#include "tests/support/finder_world_test.h"
#include "tests/support/finder_worlds.h"
#include "trigger/hit_test.h"

namespace {

using finderworlds::Item;
using finderworlds::kFinderPid;
using finderworlds::middle;
using finderworlds::Outcome;
using finderworlds::resolveAt;
using finderworlds::TempFolder;
using platform::Point;
using platform::Rect;

// "Café" with a precomposed é, and with e followed by a combining acute accent.
const std::string kCafeComposed = "Caf\xC3\xA9";
const std::string kCafeDecomposed = "Cafe\xCC\x81";

const Rect kWindowBounds{100, 100, 780, 400};       // a list view 600 points wide
const Rect kWideWindowBounds{100, 100, 1180, 400};  // room for three columns and a pane

std::vector<int64_t> wire(const Rect& r) {
  return {std::llround(r.x), std::llround(r.y), std::llround(r.width), std::llround(r.height)};
}

class ResolverTest : public finderworlds::FinderWorldTest {
 protected:
  std::vector<int> selectedWrites() {
    return sim::readWorld([](sim::World& w) { return w.selectedWrites; });
  }
  Rect frameOf(int node) const { return world_.nodes.at(node).frame.value(); }

  // Expects exactly one trigger message with these values.
  void expectTrigger(const Outcome& outcome, const std::string& path, Point center, Rect item) {
    const auto trigger = outcome.trigger();
    ASSERT_TRUE(trigger) << "messages: " << nlohmann::json(outcome.messages).dump();
    EXPECT_EQ((*trigger)["path"], path);
    EXPECT_EQ((*trigger)["center"],
              nlohmann::json(std::vector<int64_t>{std::llround(center.x), std::llround(center.y)}));
    EXPECT_EQ((*trigger)["item"], nlohmann::json(wire(item)));
  }
};

// ---- List view -------------------------------------------------------------------------------

TEST_F(ResolverTest, ListViewRowsResolveByShownNameInTheWindowsFolder) {
  const std::string notes = folder_.file("notes.txt");
  const std::string report = folder_.file("Report.pdf");
  folder_.folder("Sub");
  world_.hiddenExtensions.insert(report);
  const auto view = finderworlds::addListView(
      world_, kWindowBounds, folder_.url(),
      {Item{"notes.txt"}, Item{"Report"}, Item{"Sub"}, Item{"Ghost.txt"}});

  const struct {
    const char* what;
    int row;
    std::optional<std::string> path;  // else the miss reason
    std::string reason;
  } cases[] = {
      {"exact name", 0, notes, ""},
      {"extension hidden: found through the display name", 1, report, ""},
      {"a folder", 2, std::nullopt, "folder"},
      {"a name not in the folder", 3, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Rect row = frameOf(view.rows[c.row]);
    const Rect field = frameOf(view.nameFields[c.row]);
    const Point pointer{field.x + 10, field.y + 3};
    const Outcome outcome = resolve(pointer);
    if (c.path) {
      // The row is 600 points wide: the pointer keeps its x, y moves to the row's middle.
      ASSERT_GT(row.width, 320);
      expectTrigger(outcome, *c.path, Point{pointer.x, row.y + row.height / 2}, row);
      EXPECT_EQ(selectedWrites(), std::vector<int>{view.rows[c.row]});
    } else {
      EXPECT_EQ(outcome.missReason(), c.reason);
      EXPECT_TRUE(selectedWrites().empty());
    }
  }
}

TEST_F(ResolverTest, HiddenExtensionIsFoundOnlyWhenTheWorldHidesIt) {
  folder_.file("Report.pdf");
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"Report"}});
  EXPECT_EQ(resolve(middle(world_, view.nameFields[0])).missReason(), "unknown");
}

// The window's folder comes from its AXDocument file URL, else from a title that is the full
// path of an existing folder. A window whose folder cannot be told answers "unknown": the file of
// the same name on the Desktop is another file.
TEST_F(ResolverTest, WindowFolderComesFromItsDocumentOrItsFullPathTitle) {
  const std::string inFolder = folder_.file("notes.txt");
  desktop_.file("notes.txt");
  const std::string absent = "unknown";
  const struct {
    const char* what;
    sim::AXAttribute document;
    sim::AXAttribute title;
    std::string expected;  // a path, or the miss reason
  } cases[] = {
      {"file URL string", folder_.url(), std::string("Documents"), inFolder},
      {"file URL object", sim::AXUrlObject{folder_.url()}, std::string("Documents"), inFolder},
      {"no document", sim::AXNoValue{}, std::string("Documents"), absent},
      {"web URL string", std::string("https://example.com/folder/"), std::string("x"), absent},
      {"bare path as document", folder_.path(), std::string("Documents"), absent},
      {"empty text", std::string(""), std::string("Documents"), absent},
      {"a number", 7.0, std::string("Documents"), absent},
      {"failing", sim::AXFailure{platform::kAXErrorCannotComplete}, std::string("x"), absent},
      {"full-path title", sim::AXNoValue{}, folder_.path(), inFolder},
      {"full-path title after an unsupported document",
       sim::AXFailure{platform::kAXErrorAttributeUnsupported}, folder_.path(), inFolder},
      // A document that could not be read may name another folder than the title.
      {"full-path title after a failing document", sim::AXFailure{platform::kAXErrorCannotComplete},
       folder_.path(), absent},
      {"document before title", folder_.url(), desktop_.path(), inFolder},
      {"title naming a file", sim::AXNoValue{}, inFolder, absent},
      {"title naming nothing", sim::AXNoValue{}, folder_.path() + "/gone", absent},
      {"relative title", sim::AXNoValue{},
       std::filesystem::path(folder_.path()).filename().string(), absent},
      {"title that is no text", sim::AXNoValue{}, sim::AXUrlObject{folder_.url()}, absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view =
        finderworlds::addListView(world_, kWindowBounds, std::nullopt, {Item{"notes.txt"}});
    set(view.window.window, "AXDocument", c.document);
    set(view.window.window, "AXTitle", c.title);
    const auto outcome = resolve(middle(world_, view.nameFields[0]));
    if (c.expected == absent) {
      EXPECT_EQ(outcome.missReason(), absent);
      EXPECT_TRUE(selectedWrites().empty());
    } else {
      ASSERT_TRUE(outcome.trigger()) << outcome.missReason();
      EXPECT_EQ((*outcome.trigger())["path"], c.expected);
    }
  }
}

// With the pointer on a row's icon or on another column, the names under the pointer find no
// file; the row's Name cell then names the item, and the row stays the target.
TEST_F(ResolverTest, PointerOnARowsIconOrDateCellFindsTheRowsName) {
  const std::string notes = folder_.file("notes.txt");
  const std::string report = folder_.file("Report.pdf");
  world_.hiddenExtensions.insert(report);
  desktop_.file("notes.txt");
  const struct {
    const char* what;
    std::optional<std::string> document;
    bool onDate;
    std::string expected;  // a path, or the miss reason
  } cases[] = {
      {"icon", folder_.url(), false, notes},
      {"date cell", folder_.url(), true, notes},
      {"icon in a window whose folder is unknown", std::nullopt, false, "unknown"},
      {"date cell in a window whose folder is unknown", std::nullopt, true, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hidden = world_.hiddenExtensions;
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    world_.hiddenExtensions = hidden;
    const auto view = finderworlds::addListView(world_, kWindowBounds, c.document,
                                                {Item{"notes.txt"}, Item{"Report"}});
    for (int i : {0, 1}) {
      const int row = view.rows[i];
      const int cell = view.nameCells[i];
      const int icon = world_.nodes.at(cell).children.front();
      ASSERT_EQ(world_.nodes.at(icon).role, "AXImage");
      const Point pointer = middle(world_, c.onDate ? view.dateFields[i] : icon);
      const Outcome outcome = resolve(pointer);
      if (c.expected == "unknown") {
        EXPECT_EQ(outcome.missReason(), "unknown");
        EXPECT_TRUE(selectedWrites().empty());
        continue;
      }
      const Rect r = frameOf(row);
      expectTrigger(outcome, i == 0 ? notes : report, Point{pointer.x, r.y + r.height / 2}, r);
      EXPECT_EQ(selectedWrites(), std::vector<int>{row});
    }
  }
}

// The Name cell is the first text at most two levels below the row, in the row's order.
TEST_F(ResolverTest, NameCellIsTheFirstTextAtMostTwoLevelsBelowTheRow) {
  const std::string notes = folder_.file("notes.txt");
  const struct {
    const char* what;
    std::function<void(sim::World&, const finderworlds::ListView&)> change;
    bool found;
  } cases[] = {
      {"as built", [](sim::World&, const finderworlds::ListView&) {}, true},
      {"a text directly under the row",
       [](sim::World& w, const finderworlds::ListView& v) {
         const int text = sim::addElement(w, v.rows[0], kFinderPid, "AXStaticText");
         w.nodes[text].attributes["AXValue"] = std::string("notes.txt");
         auto& children = w.nodes[v.rows[0]].children;
         children.insert(children.begin(), children.back());
         children.pop_back();
         w.nodes[v.nameFields[0]].attributes["AXValue"] = std::string("other");
       },
       true},
      {"the date cell first",
       [](sim::World& w, const finderworlds::ListView& v) {
         auto& children = w.nodes[v.rows[0]].children;
         std::reverse(children.begin(), children.end());
       },
       false},
      {"the text three levels down",
       [](sim::World& w, const finderworlds::ListView& v) {
         const int field = v.nameFields[0];
         const int wrapper = sim::addElement(w, v.nameCells[0], kFinderPid, "AXGroup");
         auto& cellChildren = w.nodes[v.nameCells[0]].children;
         std::erase(cellChildren, field);
         w.nodes[field].parent = wrapper;
         w.nodes[wrapper].children = {field};
         w.nodes[v.dateFields[0]].attributes["AXValue"] = std::string("");
       },
       false},
      {"children that are no elements",
       [](sim::World& w, const finderworlds::ListView& v) {
         w.nodes[v.rows[0]].attributes["AXChildren"] = platform::AXOtherValue{};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view =
        finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"notes.txt"}});
    const Rect row = frameOf(view.rows[0]);
    c.change(world_, view);
    // On the row itself, right of every cell: the row shows no name.
    const Outcome outcome = resolve(Point{row.x + row.width - 2, row.y + row.height / 2});
    if (c.found) {
      ASSERT_TRUE(outcome.trigger()) << outcome.missReason();
      EXPECT_EQ((*outcome.trigger())["path"], notes);
    } else {
      EXPECT_EQ(outcome.missReason(), "unknown");
    }
  }
}

TEST_F(ResolverTest, NoDocumentAndNoDesktopFolderIsUnknown) {
  desktop_.file("notes.txt");
  world_.desktopFolder.reset();
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, std::nullopt, {Item{"notes.txt"}});
  EXPECT_EQ(resolve(middle(world_, view.nameFields[0])).missReason(), "unknown");
}

TEST_F(ResolverTest, FolderWithEscapedBlankInItsURL) {
  TempFolder parent;
  const std::string file = parent.file("My Files/a b.txt");
  const auto view = finderworlds::addListView(
      world_, kWindowBounds, platform::fileURLWithPath(parent.path() + "/My Files")->text,
      {Item{"a b.txt"}});
  const auto outcome = resolve(middle(world_, view.nameFields[0]));
  ASSERT_TRUE(outcome.trigger());
  EXPECT_EQ((*outcome.trigger())["path"], file);
}

TEST_F(ResolverTest, RowCarryingAFileURLIsTheTarget) {
  const std::string file = folder_.file("real name.txt");
  // The row's URL wins over the shown name, which matches nothing.
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, folder_.url(),
                                {Item{"something else", std::nullopt,
                                      sim::AXUrlObject{platform::fileURLWithPath(file)->text}}});
  const Rect row = frameOf(view.rows[0]);
  const Point pointer = middle(world_, view.nameFields[0]);
  expectTrigger(resolve(pointer), file, Point{pointer.x, row.y + row.height / 2}, row);
  EXPECT_EQ(selectedWrites(), std::vector<int>{view.rows[0]});
}

TEST_F(ResolverTest, FileURLBelowTheRowEndsTheWalkThere) {
  const std::string file = folder_.file("a.txt");
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
  set(view.nameCells[0], "AXURL", sim::AXUrlObject{platform::fileURLWithPath(file)->text});
  const Rect cell = frameOf(view.nameCells[0]);  // 300 wide: the point moves to its middle
  const Point pointer = middle(world_, view.nameFields[0]);
  expectTrigger(resolve(pointer), file, Point{cell.x + cell.width / 2, cell.y + cell.height / 2},
                cell);
  // The cell's own flag cannot be written: the row it lies in is what Finder selects.
  EXPECT_EQ(selectedWrites(), std::vector<int>{view.rows[0]});
}

TEST_F(ResolverTest, ContainersUnderThePointerAreNothing) {
  folder_.file("a.txt");
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
  const Rect outline = frameOf(view.outline);
  const Rect bounds = kWindowBounds;
  const struct {
    const char* what;
    Point pointer;
  } cases[] = {
      {"outline below the last row", Point{outline.x + 100, outline.y + outline.height - 10}},
      {"toolbar background", Point{bounds.x + 400, bounds.y + 5}},
      {"no window at all", Point{1300, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resolve(c.pointer).missReason(), "nothing");
  }
}

TEST_F(ResolverTest, HitTestFailuresAreNothing) {
  folder_.file("a.txt");
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
  const Point pointer = middle(world_, view.nameFields[0]);
  world_.nodes[view.nameFields[0]].hitError = platform::kAXErrorCannotComplete;
  EXPECT_EQ(resolve(pointer).missReason(), "nothing");
  world_.nodes[view.nameFields[0]].hitError.reset();
  world_.nodes[view.nameFields[0]].hitNoElement = true;
  EXPECT_EQ(resolve(pointer).missReason(), "nothing");
}

// ---- Icon view -------------------------------------------------------------------------------

TEST_F(ResolverTest, IconViewItems) {
  const std::string photo = folder_.file("photo.jpg");
  const std::string plain = folder_.file("plain.txt");
  const std::string elsewhere = desktop_.file("linked.txt");
  folder_.folder("Folder");
  const std::string gone = folder_.path() + "/gone.txt";
  const struct {
    const char* what;
    Item item;
    std::optional<std::string> path;
    std::string reason;
  } cases[] = {
      {"AXFilename with the title hiding the extension", Item{"photo", "photo.jpg"}, photo, ""},
      {"title only", Item{"plain.txt"}, plain, ""},
      {"URL object",
       Item{"x", std::nullopt, sim::AXUrlObject{platform::fileURLWithPath(elsewhere)->text}},
       elsewhere, ""},
      {"URL as text", Item{"x", std::nullopt, platform::fileURLWithPath(elsewhere)->text},
       elsewhere, ""},
      {"URL of another scheme is ignored",
       Item{"plain.txt", std::nullopt, sim::AXUrlObject{"https://example.com/plain.txt"}}, plain,
       ""},
      {"bare path as URL text is no file URL", Item{"plain.txt", std::nullopt, elsewhere}, plain,
       ""},
      {"URL of a file that is gone",
       Item{"plain.txt", std::nullopt, sim::AXUrlObject{platform::fileURLWithPath(gone)->text}},
       std::nullopt, "virtual"},
      {"URL of a folder",
       Item{"x", std::nullopt,
            sim::AXUrlObject{platform::fileURLWithPath(folder_.path() + "/Folder")->text}},
       std::nullopt, "folder"},
      {"name of a folder", Item{"Folder"}, std::nullopt, "folder"},
      {"no name and no URL", Item{""}, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {c.item});
    world_.nodes[view.icons[0]].settable["AXSelected"] = true;  // the item selected is the target
    const Rect icon = frameOf(view.icons[0]);
    const Outcome outcome = resolve(Point{icon.x + 5, icon.y + 5});
    if (c.path) {
      expectTrigger(outcome, *c.path, middle(world_, view.icons[0]), icon);
      EXPECT_EQ(selectedWrites(), std::vector<int>{view.icons[0]});
    } else {
      EXPECT_EQ(outcome.missReason(), c.reason);
      EXPECT_TRUE(selectedWrites().empty());
    }
  }
}

// ---- Names: order, passes, normalization -----------------------------------------------------

// Resolves over an element with the given attributes inside an element with others, both in an
// icon view whose folder holds the files.
class NameOrderTest : public ResolverTest {
 protected:
  std::string resolvedName(const std::map<std::string, sim::AXAttribute>& inner,
                           const std::map<std::string, sim::AXAttribute>& outer) {
    const auto hidden = world_.hiddenExtensions;
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    world_.hiddenExtensions = hidden;
    const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {Item{""}});
    const int icon = view.icons[0];
    world_.nodes[icon].attributes.erase("AXTitle");
    const int badge = sim::addElement(world_, icon, kFinderPid, "AXStaticText", frameOf(icon));
    for (const auto& [name, value] : inner) set(badge, name, value);
    for (const auto& [name, value] : outer) set(icon, name, value);
    const Outcome outcome = resolve(middle(world_, icon));
    if (!outcome.trigger()) return "miss " + outcome.missReason();
    return std::filesystem::path((*outcome.trigger())["path"].get<std::string>())
        .filename()
        .string();
  }
};

TEST_F(NameOrderTest, CandidateNamesAreSearchedInTheirOrder) {
  folder_.file("a.txt");
  folder_.file("b.txt");
  using M = std::map<std::string, sim::AXAttribute>;
  const struct {
    const char* what;
    M inner, outer;
    const char* expected;
  } cases[] = {
      {"the hit element's value before its parent's", M{{"AXValue", std::string("a.txt")}},
       M{{"AXValue", std::string("b.txt")}}, "a.txt"},
      {"value before title",
       M{{"AXValue", std::string("a.txt")}, {"AXTitle", std::string("b.txt")}}, M{}, "a.txt"},
      {"title when the value is no text", M{{"AXValue", 1.0}, {"AXTitle", std::string("b.txt")}},
       M{}, "b.txt"},
      {"a filename higher up goes before a value below", M{{"AXValue", std::string("a.txt")}},
       M{{"AXFilename", std::string("b.txt")}}, "b.txt"},
      {"the filename met last goes first", M{{"AXFilename", std::string("a.txt")}},
       M{{"AXFilename", std::string("b.txt")}}, "b.txt"},
      {"wrongly typed names are skipped",
       M{{"AXFilename", 3.0}, {"AXValue", std::vector<sim::AXNodeRef>{}}},
       M{{"AXTitle", std::string("b.txt")}}, "b.txt"},
      {"failing reads are skipped",
       M{{"AXFilename", sim::AXFailure{}}, {"AXValue", sim::AXFailure{}}},
       M{{"AXTitle", std::string("a.txt")}}, "a.txt"},
      {"timed-out reads are skipped",
       M{{"AXFilename", sim::AXFailure{platform::kAXErrorCannotComplete}},
         {"AXTitle", sim::AXFailure{platform::kAXErrorCannotComplete}}},
       M{{"AXTitle", std::string("a.txt")}}, "a.txt"},
      {"no names at all", M{{"AXValue", std::string("")}}, M{{"AXTitle", std::string("")}},
       "miss unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolvedName(c.inner, c.outer), c.expected) << c.what;
}

TEST_F(NameOrderTest, ExactMatchOfALaterNameBeatsDisplayNameOfAnEarlierOne) {
  const std::string report = folder_.file("Report.pdf");
  folder_.file("notes.txt");
  world_.hiddenExtensions.insert(report);
  using M = std::map<std::string, sim::AXAttribute>;
  // "Report" comes first but matches only by display name; "notes.txt" matches exactly.
  EXPECT_EQ(
      resolvedName(M{{"AXValue", std::string("Report")}}, M{{"AXTitle", std::string("notes.txt")}}),
      "notes.txt");
  // Alone, "Report" is found by its display name.
  EXPECT_EQ(resolvedName(M{{"AXValue", std::string("Report")}}, M{}), "Report.pdf");
}

TEST_F(ResolverTest, PrecomposedAndDecomposedNamesMatchEachOther) {
  const struct {
    const char* what;
    std::string stored, shown;
    bool hide;
  } cases[] = {
      {"stored decomposed, shown precomposed", kCafeDecomposed + ".txt", kCafeComposed + ".txt",
       false},
      {"stored precomposed, shown decomposed", kCafeComposed + ".txt", kCafeDecomposed + ".txt",
       false},
      {"stored decomposed, shown precomposed without extension", kCafeDecomposed + ".txt",
       kCafeComposed, true},
      {"same form", kCafeComposed + ".txt", kCafeComposed + ".txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string stored = folder.file(c.stored);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    if (c.hide) world_.hiddenExtensions.insert(stored);
    const auto view =
        finderworlds::addListView(world_, kWindowBounds, folder.url(), {Item{c.shown}});
    const Outcome outcome = resolve(middle(world_, view.nameFields[0]));
    ASSERT_TRUE(outcome.trigger()) << outcome.missReason();
    // The path names the entry as stored.
    EXPECT_EQ((*outcome.trigger())["path"], stored);
  }
}

TEST(Find, PassesAndFailures) {
  TempFolder folder;
  const std::string report = folder.file("Report.pdf");
  const std::string notes = folder.file("notes.txt");
  const platform::Url url = *platform::fileURLWithPath(folder.path());
  sim::World world = sim::basicWorld();
  world.hiddenExtensions.insert(report);
  sim::setWorld(world);
  EXPECT_EQ(vennick::find({"notes.txt"}, url), notes);
  EXPECT_EQ(vennick::find({"Report"}, url), report);
  EXPECT_EQ(vennick::find({"Report", "notes.txt"}, url), notes);
  EXPECT_EQ(vennick::find({"nothing", "Report"}, url), report);
  EXPECT_EQ(vennick::find({"nothing"}, url), std::nullopt);
  EXPECT_EQ(vennick::find({}, url), std::nullopt);
  // A folder that cannot be listed cannot say which entries show a name: nothing.
  const platform::Url gone = *platform::fileURLWithPath(folder.path() + "/gone");
  EXPECT_EQ(vennick::find({"Report"}, gone), std::nullopt);
  const platform::Url root{"file:///"};
  EXPECT_EQ(vennick::find({"tmp"}, root), "/tmp");
}

// ---- The walk's limits -----------------------------------------------------------------------

// A chain of plain groups in an icon view, nested `depth` deep, all with the same frame; the
// deepest is hit first. Returns the groups from the deepest up. Each lets its "AXSelected" be
// written, so that the element selected shows which one was the target.
std::vector<int> addChain(sim::World& world, int parent, Rect frame, int depth) {
  std::vector<int> chain;
  for (int i = 0; i < depth; ++i) {
    parent = sim::addElement(world, parent, kFinderPid, "AXGroup", frame);
    world.nodes[parent].settable["AXSelected"] = true;
    chain.insert(chain.begin(), parent);
  }
  return chain;
}

TEST_F(ResolverTest, WalkExaminesEightElements) {
  const std::string file = folder_.file("deep.txt");
  for (int holder : {7, 8}) {  // 0-based position from the hit element upward
    SCOPED_TRACE(holder);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
    const Rect frame{400, 300, 100, 100};
    const auto chain = addChain(world_, view.view, frame, 10);
    set(chain[holder], "AXTitle", std::string("deep.txt"));
    const Outcome outcome = resolve(Point{450, 350});
    if (holder == 7) {
      // The eighth element holds the name and is the target.
      expectTrigger(outcome, file, Point{450, 350}, frame);
      EXPECT_EQ(selectedWrites(), std::vector<int>{chain[7]});
    } else {
      EXPECT_EQ(outcome.missReason(), "unknown");
    }
  }
}

TEST_F(ResolverTest, ElementThatShowedTheNameIsTheTargetWhenNoRowWasMet) {
  const std::string file = folder_.file("deep.txt");
  const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
  const Rect frame{400, 300, 100, 100};
  const auto chain = addChain(world_, view.view, frame, 10);
  set(chain[0], "AXTitle", std::string("deep.txt"));
  world_.nodes[chain[8]].role = "AXRow";  // a row above the eighth element is never met
  world_.nodes[chain[7]].frame = Rect{420, 320, 60, 60};
  // The first element showed the name: its frame is reported and it is selected, not the
  // eighth element where the walk ended.
  const Outcome outcome = resolve(Point{450, 350});
  expectTrigger(outcome, file, Point{450, 350}, frame);
  EXPECT_EQ(selectedWrites(), std::vector<int>{chain[0]});
}

// Each name keeps the element that supplied it: an AXFilename its own element (even one met
// higher up, whose name goes to the front), a shown text the lowest element that showed it.
TEST_F(ResolverTest, TargetIsTheElementThatSuppliedTheNameFound) {
  folder_.file("a.txt");
  folder_.file("b.txt");
  using Attribute = std::pair<int, std::pair<std::string, std::string>>;  // chain index, name, text
  const struct {
    const char* what;
    std::vector<Attribute> attributes;
    std::string file;
    int target;  // index in the chain, from the hit element up
  } cases[] = {
      {"title below, filename above: the filename comes first",
       {{0, {"AXTitle", "a.txt"}}, {2, {"AXFilename", "b.txt"}}},
       "b.txt",
       2},
      {"same text shown twice: the lowest",
       {{1, {"AXValue", "a.txt"}}, {2, {"AXTitle", "a.txt"}}},
       "a.txt",
       1},
      {"a name that finds nothing is passed over",
       {{0, {"AXValue", "gone.txt"}}, {1, {"AXTitle", "b.txt"}}},
       "b.txt",
       1},
      {"a filename above that finds nothing: the shown name below, and its element",
       {{0, {"AXTitle", "b.txt"}}, {2, {"AXFilename", "gone.txt"}}},
       "b.txt",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
    const auto chain = addChain(world_, view.view, Rect{400, 300, 100, 100}, 3);
    for (size_t i = 0; i < chain.size(); ++i) {
      const double inset = 10.0 * static_cast<double>(i);
      world_.nodes[chain[i]].frame =
          Rect{400 - inset, 300 - inset, 100 + 2 * inset, 100 + 2 * inset};
    }
    for (const auto& [index, attribute] : c.attributes) {
      set(chain[index], attribute.first, attribute.second);
    }
    const Outcome outcome = resolve(Point{450, 350});
    expectTrigger(outcome, folder_.path() + "/" + c.file, Point{450, 350},
                  frameOf(chain[c.target]));
    EXPECT_EQ(selectedWrites(), std::vector<int>{chain[c.target]});
  }
}

// Text shown by Finder becomes a path component only when it can name an entry of the folder:
// names that would build a path below, above or beside it are skipped in the first pass. The
// display-name pass still finds a stored name whose shown form holds a "/" (Finder shows a ":"
// in a stored name as "/").
TEST_F(ResolverTest, NamesThatAreNoSinglePathComponentAreSkipped) {
  TempFolder outer;
  const std::string folder = outer.folder("Docs");
  outer.file("secret.txt");
  outer.file("Docs/a/b.txt");
  outer.file("Sub/x");
  outer.file("Docs/Sub/x");
  outer.folder("Docs/.hidden");
  const std::string colon = outer.file("Docs/c:d.txt");
  const std::string docsUrl = platform::fileURLWithPath(folder)->text;
  const struct {
    const char* what;
    std::string shown;
    std::string expected;  // a path, or the miss reason
  } cases[] = {
      {"a name with a slash inside", "a/b.txt", "unknown"},
      {"a parent step", "../secret.txt", "unknown"},
      {"a leading slash", "/Sub/x", "unknown"},
      {"the folder itself", ".", "unknown"},
      {"its parent", "..", "unknown"},
      {"a stored colon shown as a slash", "c/d.txt", colon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    world_.displayNames[colon] = "c/d.txt";
    const auto view = finderworlds::addIconView(world_, kWindowBounds, docsUrl, {Item{c.shown}});
    const Outcome outcome = resolve(middle(world_, view.icons[0]));
    if (c.expected == "unknown") {
      EXPECT_EQ(outcome.missReason(), "unknown");
      EXPECT_TRUE(selectedWrites().empty());
    } else {
      ASSERT_TRUE(outcome.trigger()) << outcome.missReason();
      EXPECT_EQ((*outcome.trigger())["path"], c.expected);
    }
  }
}

TEST_F(ResolverTest, LaterRowReplacesAnEarlierOne) {
  const std::string file = folder_.file("a.txt");
  const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
  const auto chain = addChain(world_, view.view, Rect{400, 300, 100, 100}, 4);
  world_.nodes[chain[1]].role = "AXRow";
  world_.nodes[chain[3]].role = "AXRow";
  world_.nodes[chain[3]].frame = Rect{390, 290, 120, 120};
  set(chain[0], "AXValue", std::string("a.txt"));
  expectTrigger(resolve(Point{450, 350}), file, Point{450, 350}, Rect{390, 290, 120, 120});
  EXPECT_EQ(selectedWrites(), std::vector<int>{chain[3]});
}

TEST_F(ResolverTest, RoleDifferingFromAContainerInLetterCaseStopsNothing) {
  const std::string file = folder_.file("a.txt");
  const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
  const auto chain = addChain(world_, view.view, Rect{400, 300, 100, 100}, 3);
  set(chain[0], "AXValue", std::string("a.txt"));
  // A role that is no container only by a letter's case stops nothing.
  world_.nodes[chain[1]].role = "AXscrollArea";
  world_.nodes[chain[2]].role = "AXRow";
  world_.nodes[chain[2]].frame = Rect{390, 290, 120, 120};
  expectTrigger(resolve(Point{450, 350}), file, Point{450, 350}, Rect{390, 290, 120, 120});
}

// A role that is no text, or that the element does not have, is no container's: the walk goes on.
// A role whose read failed cannot tell whether the element is a container or a row, and the walk
// cannot go on as if it knew.
TEST_F(ResolverTest, RoleThatIsNoTextDoesNotStopTheWalk) {
  const std::string file = folder_.file("a.txt");
  const struct {
    const char* what;
    sim::AXAttribute upperRole;
    bool found;
  } cases[] = {
      {"no value", sim::AXNoValue{}, true},
      {"unsupported", sim::AXFailure{platform::kAXErrorAttributeUnsupported}, true},
      {"failing", sim::AXFailure{}, false},
      {"timing out", sim::AXFailure{platform::kAXErrorCannotComplete}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
    const auto chain = addChain(world_, view.view, Rect{400, 300, 100, 100}, 2);
    set(chain[0], "AXRole", 5.0);
    set(chain[1], "AXRole", c.upperRole);
    set(chain[1], "AXTitle", std::string("a.txt"));
    const Outcome outcome = resolve(Point{450, 350});
    if (c.found) {
      ASSERT_TRUE(outcome.trigger()) << outcome.missReason();
      EXPECT_EQ((*outcome.trigger())["path"], file);
    } else {
      EXPECT_EQ(outcome.missReason(), "unknown");
      EXPECT_TRUE(selectedWrites().empty());
    }
  }
}

TEST_F(ResolverTest, ParentOfTheWrongKindEndsTheWalk) {
  folder_.file("a.txt");
  const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
  const auto chain = addChain(world_, view.view, Rect{400, 300, 100, 100}, 2);
  set(chain[0], "AXParent", std::vector<sim::AXNodeRef>{{chain[1]}});
  set(chain[1], "AXTitle", std::string("a.txt"));
  // The name sits above the break, so no name is collected.
  EXPECT_EQ(resolve(Point{450, 350}).missReason(), "unknown");
}

// An item whose window is given as something else than one element is no Desktop item: its name
// in the Desktop folder is another file.
TEST_F(ResolverTest, WindowOfTheWrongKindIsUnknown) {
  folder_.file("a.txt");
  desktop_.file("a.txt");
  const auto view =
      finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
  set(view.icons[0], "AXWindow", std::vector<sim::AXNodeRef>{{view.window.window}});
  EXPECT_EQ(resolve(middle(world_, view.icons[0])).missReason(), "unknown");
  EXPECT_TRUE(selectedWrites().empty());
}

// ---- Frame rules -----------------------------------------------------------------------------

TEST_F(ResolverTest, FrameRules) {
  const std::string file = folder_.file("a.txt");
  const Point pointer{450, 350};
  const Rect defaultBox{pointer.x - 38, pointer.y - 48, 76, 96};
  using platform::AXBoxedValue;
  const struct {
    const char* what;
    sim::AXAttribute position, size;
    Point center;
    Rect item;
  } cases[] = {
      {"ordinary", AXBoxedValue{platform::kAXValueCGPointType, 400, 300},
       AXBoxedValue{platform::kAXValueCGSizeType, 100, 60}, Point{450, 330},
       Rect{400, 300, 100, 60}},
      {"no position", sim::AXFailure{}, AXBoxedValue{platform::kAXValueCGSizeType, 100, 60},
       pointer, defaultBox},
      {"5 points high", AXBoxedValue{platform::kAXValueCGPointType, 400, 300},
       AXBoxedValue{platform::kAXValueCGSizeType, 100, 5}, pointer, defaultBox},
      {"exactly 8 by 8", AXBoxedValue{platform::kAXValueCGPointType, 446, 346},
       AXBoxedValue{platform::kAXValueCGSizeType, 8, 8}, Point{450, 350}, Rect{446, 346, 8, 8}},
      {"negative size counts by its absolute value",
       AXBoxedValue{platform::kAXValueCGPointType, 500, 400},
       AXBoxedValue{platform::kAXValueCGSizeType, -100, -60}, Point{450, 370},
       Rect{400, 340, 100, 60}},
      {"negative and tiny", AXBoxedValue{platform::kAXValueCGPointType, 500, 400},
       AXBoxedValue{platform::kAXValueCGSizeType, -100, -6}, pointer, defaultBox},
      {"exactly 320 wide: the middle", AXBoxedValue{platform::kAXValueCGPointType, 300, 300},
       AXBoxedValue{platform::kAXValueCGSizeType, 320, 20}, Point{460, 310},
       Rect{300, 300, 320, 20}},
      {"321 wide: the pointer's x", AXBoxedValue{platform::kAXValueCGPointType, 300, 300},
       AXBoxedValue{platform::kAXValueCGSizeType, 321, 20}, Point{450, 310},
       Rect{300, 300, 321, 20}},
      {"wide and negative", AXBoxedValue{platform::kAXValueCGPointType, 900, 320},
       AXBoxedValue{platform::kAXValueCGSizeType, -600, -20}, Point{450, 310},
       Rect{300, 300, 600, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
    const auto chain = addChain(world_, view.view, Rect{400, 300, 100, 100}, 1);
    set(chain[0], "AXTitle", std::string("a.txt"));
    set(chain[0], "AXPosition", c.position);
    set(chain[0], "AXSize", c.size);
    expectTrigger(resolve(pointer), file, c.center, c.item);
  }
}

// A frame whose coordinates have no 64-bit whole-number form cannot go into the message: the
// resolution still ends in exactly one line, a miss, and nothing is written.
TEST_F(ResolverTest, FrameTheMessageCannotCarryIsUnknown) {
  folder_.file("a.txt");
  const Point pointer{450, 350};
  using platform::AXBoxedValue;
  const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
  const auto chain = addChain(world_, view.view, Rect{400, 300, 100, 100}, 1);
  set(chain[0], "AXTitle", std::string("a.txt"));
  set(chain[0], "AXPosition", AXBoxedValue{platform::kAXValueCGPointType, 400, 300});
  set(chain[0], "AXSize", AXBoxedValue{platform::kAXValueCGSizeType, 1e300, 20});
  EXPECT_EQ(resolve(pointer).missReason(), "unknown");
  // Finder's selection is left as it was: the host is told nothing was found.
  EXPECT_TRUE(selectedWrites().empty());
}

// ---- Column view and Desktop -----------------------------------------------------------------

TEST_F(ResolverTest, ColumnViewItemsResolveByTheirText) {
  const std::string file = folder_.file("column item.txt");
  const auto view =
      finderworlds::addColumnView(world_, kWindowBounds, folder_.url(),
                                  {Item{"other"}, Item{"column item.txt"}}, 1, std::nullopt);
  world_.nodes[view.itemTexts[1]].settable["AXSelected"] = true;  // selected: the target
  // The item's group carries no URL, so the text that showed the name stands for the item.
  const Rect text = frameOf(view.itemTexts[1]);
  expectTrigger(resolve(middle(world_, view.itemTexts[1])), file, middle(world_, view.itemTexts[1]),
                text);
  EXPECT_EQ(selectedWrites(), std::vector<int>{view.itemTexts[1]});
}

// The last column of items lists the window's folder; each column to its left the folder above.
// A same name in two columns is two files, and a column to the right that lists nothing (a
// file's preview) is not counted.
TEST_F(ResolverTest, ColumnViewItemsLeftOfTheLastColumnLieInTheFoldersAbove) {
  const std::string inner = folder_.folder("Inner");
  const std::string left = folder_.file("Notes.txt");
  const std::string right = folder_.file("Inner/Notes.txt");
  folder_.file("Only above.txt");
  const auto view =
      finderworlds::addColumnView(world_, kWindowBounds, platform::fileURLWithPath(inner)->text,
                                  {Item{"Notes.txt"}}, std::nullopt, std::nullopt);
  const int strip = world_.nodes.at(view.browser).children.at(0);
  const Rect c = frameOf(view.list);
  // A column of the parent folder, left of the window's own, and a preview column right of it.
  const int column = sim::addElement(world_, strip, finderworlds::kFinderPid, "AXScrollArea",
                                     Rect{c.x + 300, c.y, 200, c.height});
  const int list = sim::addElement(world_, column, finderworlds::kFinderPid, "AXList",
                                   Rect{c.x + 300, c.y, 200, c.height});
  std::vector<int> texts;
  for (const char* shown : {"Notes.txt", "Only above.txt"}) {
    const double y = c.y + 22 * double(texts.size());
    const int item = sim::addElement(world_, list, finderworlds::kFinderPid, "AXGroup",
                                     Rect{c.x + 300, y, 200, 22});
    texts.push_back(sim::addElement(world_, item, finderworlds::kFinderPid, "AXStaticText",
                                    Rect{c.x + 324, y + 3, 170, 16}));
    world_.nodes[texts.back()].attributes["AXValue"] = std::string(shown);
  }
  const int preview = sim::addElement(world_, strip, finderworlds::kFinderPid, "AXScrollArea",
                                      Rect{c.x + 520, c.y, 200, c.height});
  sim::addElement(world_, preview, finderworlds::kFinderPid, "AXGroup",
                  Rect{c.x + 520, c.y, 200, c.height});
  auto& order = world_.nodes[strip].children;  // left to right: the new column, the window's own
  order = {column, order.at(0), preview};

  expectTrigger(resolve(middle(world_, texts[0])), left, middle(world_, texts[0]),
                frameOf(texts[0]));
  expectTrigger(resolve(middle(world_, texts[1])), folder_.path() + "/Only above.txt",
                middle(world_, texts[1]), frameOf(texts[1]));
  expectTrigger(resolve(middle(world_, view.itemTexts[0])), right,
                middle(world_, view.itemTexts[0]), frameOf(view.itemTexts[0]));
  // Columns, and a column's list, may be listed under AXContents rather than AXChildren.
  {
    const int ownColumn = world_.nodes.at(view.list).parent;
    set(ownColumn, "AXChildren", std::vector<sim::AXNodeRef>{});
    set(ownColumn, "AXContents", std::vector<sim::AXNodeRef>{{view.list}});
    expectTrigger(resolve(middle(world_, texts[0])), left, middle(world_, texts[0]),
                  frameOf(texts[0]));
    set(strip, "AXChildren", std::vector<sim::AXNodeRef>{});
    set(strip, "AXContents", std::vector<sim::AXNodeRef>{{column}, {ownColumn}, {preview}});
    expectTrigger(resolve(middle(world_, texts[0])), left, middle(world_, texts[0]),
                  frameOf(texts[0]));
    for (const int id : {ownColumn, strip}) {
      world_.nodes[id].attributes.erase("AXChildren");
      world_.nodes[id].attributes.erase("AXContents");
    }
  }
  // A strip that does not list the item's column cannot say which folder it shows.
  world_.nodes[strip].attributes["AXChildren"] =
      std::vector<sim::AXNodeRef>{{order.at(1)}, {preview}};
  EXPECT_EQ(resolve(middle(world_, texts[0])).missReason(), "unknown");
}

// A Desktop icon is the item: its frame and middle are reported and it is selected, though the
// walk goes on past it to the icons' screen-sized group. Its name is looked up in the Desktop
// folder, since no window lies above it.
TEST_F(ResolverTest, DesktopIconsAreLookedUpInTheDesktopFolder) {
  const std::string todo = desktop_.file("todo.txt");
  desktop_.folder("Projects");
  folder_.file("todo.txt");
  folder_.file("missing.txt");
  const auto desktop =
      finderworlds::addDesktop(world_, {Item{"todo.txt"}, Item{"Projects"}, Item{"missing.txt"}});
  const Point pointer{frameOf(desktop.icons[0]).x + 5, frameOf(desktop.icons[0]).y + 70};
  expectTrigger(resolve(pointer), todo, middle(world_, desktop.icons[0]),
                frameOf(desktop.icons[0]));
  EXPECT_EQ(selectedWrites(), std::vector<int>{desktop.icons[0]});
  EXPECT_EQ(resolve(middle(world_, desktop.icons[1])).missReason(), "folder");
  EXPECT_EQ(resolve(middle(world_, desktop.icons[2])).missReason(), "unknown");
  // The desktop's background group shows no name.
  EXPECT_EQ(resolve(Point{200, 700}).missReason(), "unknown");
}

// Whatever the role of the icon view's element, the icon is the item.
TEST_F(ResolverTest, IconViewItemIsTheIconWhateverTheViewsRole) {
  const std::string file = folder_.file("a.txt");
  for (const char* role : {"AXGroup", "AXList"}) {
    SCOPED_TRACE(role);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view =
        finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}}, role);
    world_.nodes[view.icons[0]].settable["AXSelected"] = true;  // selected: the target
    const Rect icon = frameOf(view.icons[0]);
    expectTrigger(resolve(Point{icon.x + 70, icon.y + 90}), file, middle(world_, view.icons[0]),
                  icon);
    EXPECT_EQ(selectedWrites(), std::vector<int>{view.icons[0]});
  }
}

TEST_F(ResolverTest, WindowInFrontOfTheDesktopWins) {
  desktop_.file("todo.txt");
  const std::string inFolder = folder_.file("todo.txt");
  const auto desktop = finderworlds::addDesktop(world_, {Item{"todo.txt"}});
  const Rect icon = frameOf(desktop.icons[0]);
  // The window's first icon lies right over the desktop's icon.
  const Point over = middle(world_, desktop.icons[0]);
  const auto view = finderworlds::addIconView(world_, Rect{over.x - 238, over.y - 120, 500, 400},
                                              folder_.url(), {Item{"todo.txt"}});
  ASSERT_TRUE(platform::CGRectContainsPoint(frameOf(view.icons[0]), over));
  ASSERT_TRUE(platform::CGRectContainsPoint(icon, over));
  const Outcome outcome = resolve(over);
  ASSERT_TRUE(outcome.trigger());
  EXPECT_EQ((*outcome.trigger())["path"], inFolder);
}

// ---- Slow Finder -----------------------------------------------------------------------------

TEST_F(ResolverTest, CallsSlowerThanOneAndAHalfSecondsCountAsAbsent) {
  const std::string file = folder_.file("a.txt");
  const std::string onDesktop = desktop_.file("a.txt");
  for (double delay : {1.4, 1.6}) {
    SCOPED_TRACE(delay);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view =
        finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
    // The row names a window of its own that answers slowly; only its document is read of it.
    const int slowWindow = sim::addElement(world_, finderworlds::finderApplication(world_),
                                           kFinderPid, "AXWindow", Rect{900, 100, 400, 300});
    set(slowWindow, "AXDocument", folder_.url());
    world_.nodes[slowWindow].delay = delay;
    set(view.rows[0], "AXWindow", sim::AXNodeRef{slowWindow});
    const Outcome outcome = resolve(middle(world_, view.nameFields[0]));
    // Waited for, the document gives the folder; given up after 1.5 s, it is absent, and a
    // window whose folder cannot be told never sends the names to the Desktop.
    if (delay < 1.5) {
      ASSERT_TRUE(outcome.trigger());
      EXPECT_EQ((*outcome.trigger())["path"], file);
    } else {
      EXPECT_EQ(outcome.missReason(), "unknown");
    }
    // The position query keeps the process-wide 0.3 s of the tap's hit tests; the elements it
    // gives get 1.5 s each.
    const auto timeouts = sim::readWorld([](sim::World& w) { return w.systemWideQueryTimeouts; });
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_NEAR(timeouts[0], 0.3, 1e-6);
  }
}

// A busy Finder: whatever the reads would find, a resolution makes no call later than 3 s after
// its first, ends in the miss "unknown" and selects nothing. The calls are counted against the
// thread's simulated waits alone, so the counts do not depend on the machine's load.
TEST_F(ResolverTest, ResolutionEndsAfterThreeSecondsOfCalls) {
  folder_.file("a.txt");
  // The Desktop holds the name too: reads cut short must not send the lookup there.
  desktop_.file("a.txt");
  const struct {
    const char* what;
    double everyElement;    // seconds every Finder element takes to answer
    double row;             // seconds the row takes, when more
    std::string reason[2];  // with single reads, with multiple reads; empty: a trigger
    int64_t roundTrips[2];  // with single reads, with multiple reads
  } cases[] = {
      // Slow calls start at 0, 0.6, ..., 2.4 s, five of them with multiple reads; the rest are
      // the position query and the quick read of the element under the pointer.
      {"every call 0.6 s", 0.6, 0, {"unknown", "unknown"}, {14, 7}},
      // The row's cells carry no title element: each is read to find the Name cell.
      {"every call 0.02 s: the whole resolution fits", 0.02, 0, {"", ""}, {46, 11}},
      // Read twice with multiple reads: on the walk, and for its cells. Asked attribute by
      // attribute, its role and its URL take 2.8 s.
      {"a row answering in 1.4 s", 0, 1.4, {"unknown", ""}, {20, 11}},
      // Given up: what the row is cannot be told, and the walk cannot go on as if it knew.
      {"a row answering in 1.6 s", 0, 1.6, {"unknown", "unknown"}, {18, 4}},
  };
  sim::clockFromSimulatedWaitsOnly(true);
  for (const auto& c : cases) {
    for (const bool single : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (single ? ", single reads" : ", multiple reads"));
      world_ = sim::basicWorld();
      world_.desktopFolder = desktop_.path();
      world_.axMultipleNotImplemented = single;
      const auto view =
          finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
      for (auto& [id, node] : world_.nodes) node.delay = c.everyElement;
      // The position query waits only the process-wide 0.3 s (the event tap's): the element under
      // the pointer answers at once, every element the resolution reads after it is slow.
      world_.nodes[view.nameFields[0]].delay = 0;
      if (c.row > 0) world_.nodes[view.rows[0]].delay = c.row;
      sim::setWorld(world_);
      const Outcome outcome = resolveAt(middle(world_, view.nameFields[0]));
      const std::string& reason = c.reason[single ? 0 : 1];
      if (reason.empty()) {
        EXPECT_TRUE(outcome.trigger()) << outcome.missReason();
      } else {
        EXPECT_EQ(outcome.missReason(), reason);
        EXPECT_TRUE(selectedWrites().empty());
      }
      EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.axRoundTrips; }),
                c.roundTrips[single ? 0 : 1]);
    }
  }
  sim::clockFromSimulatedWaitsOnly(false);
}

TEST_F(ResolverTest, SlowHitTestIsNothing) {
  folder_.file("a.txt");
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
  world_.nodes[view.nameFields[0]].delay = 1.6;
  EXPECT_EQ(resolve(middle(world_, view.nameFields[0])).missReason(), "nothing");
}

// ---- Finder as it answers on a default Mac ------------------------------------------------------

// A file-reference URL of the file, tied to its identity as Finder's are.
sim::AXAttribute referenceTo(const std::string& path) {
  return sim::AXUrlObject{sim::fileReferenceText(path).value()};
}
sim::AXAttribute pathURLOf(const std::string& path) {
  return sim::AXUrlObject{platform::fileURLWithPath(path)->text};
}

// A list view whose window has no folder: the row's file comes from its Name field's URL, of
// either form, wherever on the row the pointer is; the row is the target unless the pointer is
// on the field that carries the URL.
TEST_F(ResolverTest, DefaultFinderListViewRowsResolveByTheirNameFieldsURL) {
  const std::string plain = folder_.file("plain.txt");
  const std::string referenced = folder_.file("referenced.txt");
  const std::string before = folder_.file("before.txt");
  const std::string doomed = folder_.file("doomed.txt");
  desktop_.file("plain.txt");  // a same-named file elsewhere is another file
  const auto view =
      finderworlds::addFinderListView(world_, kWindowBounds,
                                      {Item{"plain", "plain", pathURLOf(plain)},
                                       Item{"referenced", "referenced", referenceTo(referenced)},
                                       Item{"before", "before", referenceTo(before)},
                                       Item{"doomed", "doomed", referenceTo(doomed)}});
  const std::string after = folder_.path() + "/after.txt";
  std::filesystem::rename(before, after);
  std::filesystem::remove(doomed);
  const struct {
    const char* what;
    int row;
    std::string expected;  // a path, or the miss reason
  } items[] = {
      {"path URL", 0, plain},
      {"reference URL", 1, referenced},
      {"reference to a file renamed after the scene was made", 2, after},
      {"reference to a deleted file", 3, "virtual"},
  };
  enum class Place { name, icon, emptyNameCell, dateCell, dateText };
  const struct {
    const char* what;
    Place place;
  } places[] = {{"name", Place::name},
                {"icon", Place::icon},
                {"empty part of the Name cell", Place::emptyNameCell},
                {"date cell", Place::dateCell},
                {"date text", Place::dateText}};
  for (const auto& item : items) {
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(item.what) + ", on the " + place.what);
      const int row = view.rows[item.row];
      const int field = view.nameFields[item.row];
      const Rect cell = frameOf(view.nameCells[item.row]);
      const Rect dateCell = frameOf(world_.nodes.at(view.dateFields[item.row]).parent);
      Point pointer;
      switch (place.place) {
        case Place::name:
          pointer = middle(world_, field);
          break;
        case Place::icon:
          pointer = middle(world_, world_.nodes.at(view.nameCells[item.row]).children.front());
          break;
        case Place::emptyNameCell:
          pointer = Point{cell.x + 2, cell.y + 10};
          break;
        case Place::dateCell:
          pointer = Point{dateCell.x + 2, dateCell.y + 10};
          break;
        case Place::dateText:
          pointer = middle(world_, view.dateFields[item.row]);
          break;
      }
      const Outcome outcome = resolve(pointer);
      if (item.expected == "virtual") {
        EXPECT_EQ(outcome.missReason(), "virtual");
        EXPECT_TRUE(selectedWrites().empty());
        continue;
      }
      const int target = place.place == Place::name ? field : row;
      const Rect r = frameOf(target);
      const double x = r.width > 320 ? pointer.x : r.x + r.width / 2;
      expectTrigger(outcome, item.expected, Point{x, r.y + r.height / 2}, r);
      // Whatever the target, the row is what Finder selects.
      EXPECT_EQ(selectedWrites(), std::vector<int>{row});
    }
  }
}

// Icon view and column view: the pointer on the item's image or text finds the URL there; on an
// icon's label or a column item's padding the position query answers the item group, below which
// the URL is found, and the group is the target.
TEST_F(ResolverTest, DefaultFinderIconAndColumnItemsResolveFromTheItemGroup) {
  const std::string a = folder_.file("a.txt");
  const std::string b = folder_.file("b.txt");
  const std::vector<Item> items{Item{"a", "a", pathURLOf(a)}, Item{"b", "b", referenceTo(b)}};
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string expected = i == 0 ? a : b;
    {
      SCOPED_TRACE("icon view, item " + std::to_string(i));
      world_ = sim::basicWorld();
      world_.desktopFolder = desktop_.path();
      const auto view = finderworlds::addFinderIconView(world_, kWindowBounds, items);
      const Rect group = frameOf(view.items[i]);
      for (const auto& [pointer, target] :
           {std::pair{middle(world_, view.images[i]), view.images[i]},
            std::pair{Point{group.x + 38, group.y + 80}, view.items[i]}}) {
        expectTrigger(resolve(pointer), expected, middle(world_, target), frameOf(target));
        // The collection's selection takes the item group.
        EXPECT_EQ(selectedWrites(), std::vector<int>{view.items[i]});
      }
    }
    {
      SCOPED_TRACE("column view, item " + std::to_string(i));
      world_ = sim::basicWorld();
      world_.desktopFolder = desktop_.path();
      const auto view = finderworlds::addFinderColumnView(world_, kWindowBounds, items);
      const Rect group = frameOf(view.items[i]);
      for (const auto& [pointer, target] :
           {std::pair{middle(world_, view.itemTexts[i]), view.itemTexts[i]},
            std::pair{Point{group.x + 1, group.y + 11}, view.items[i]}}) {
        expectTrigger(resolve(pointer), expected, middle(world_, target), frameOf(target));
        // Nothing in a column lets its selection be written.
        EXPECT_TRUE(selectedWrites().empty());
      }
    }
  }
}

// A Desktop icon's window is the Desktop: the scroll area of subrole AXDesktop (or a window of
// that subrole). Its URL names its file; without one its name is looked up in the Desktop folder.
TEST_F(ResolverTest, DesktopIconsWhoseWindowIsTheDesktop) {
  const std::string todo = desktop_.file("todo.txt");
  const std::string linked = folder_.file("linked.txt");
  folder_.file("todo.txt");
  const struct {
    const char* what;
    Item item;
    bool desktopWindow;  // AXWindow names a window of subrole AXDesktop
    std::string expected;
  } cases[] = {
      {"no URL: the Desktop folder", Item{"todo.txt"}, false, todo},
      {"a reference URL", Item{"x", "x", referenceTo(linked)}, false, linked},
      {"no URL, the window an AXWindow of subrole AXDesktop", Item{"todo.txt"}, true, todo},
      {"a path URL, the window an AXWindow of subrole AXDesktop", Item{"x", "x", pathURLOf(linked)},
       true, linked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto desktop = finderworlds::addDesktop(world_, {c.item});
    if (c.desktopWindow) {
      const int window =
          sim::addElement(world_, finderworlds::finderApplication(world_), kFinderPid, "AXWindow");
      set(window, "AXSubrole", std::string("AXDesktop"));
      set(window, "AXDocument", folder_.url());
      set(desktop.icons[0], "AXWindow", sim::AXNodeRef{window});
    }
    const int icon = desktop.icons[0];
    expectTrigger(resolve(middle(world_, icon)), c.expected, middle(world_, icon), frameOf(icon));
    EXPECT_EQ(selectedWrites(), std::vector<int>{icon});
  }
}

// A Finder slow to answer the position query: the event tap's hit test gives up at 0.3 s and
// decides by the window list; the resolution asks Finder's own element, which waits 1.5 s, and
// leaves the process-wide timeout as it was.
TEST_F(ResolverTest, FinderAnsweringThePositionQueryInEightTenthsOfASecond) {
  const std::string file = folder_.file("a.txt");
  const auto view =
      finderworlds::addFinderListView(world_, kWindowBounds, {Item{"a", "a", pathURLOf(file)}});
  world_.nodes[view.nameFields[0]].delay = 0.8;
  const Point pointer = middle(world_, view.nameFields[0]);
  sim::setWorld(world_);
  EXPECT_TRUE(vennick::isFinderAt(pointer));
  sim::setWorld(world_);
  const Outcome outcome = resolveAt(pointer);
  ASSERT_TRUE(outcome.trigger()) << outcome.missReason();
  EXPECT_EQ((*outcome.trigger())["path"], file);
  const auto queries = sim::readWorld([](sim::World& w) { return w.applicationQueries; });
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].pid, kFinderPid);
  EXPECT_NEAR(queries[0].timeout, 1.5, 1e-6);
  const auto timeouts = sim::readWorld([](sim::World& w) { return w.systemWideQueryTimeouts; });
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_NEAR(timeouts[0], 0.3, 1e-6);
  EXPECT_NEAR(sim::messagingTimeout(), 0.3, 1e-6);
  // Slower than the resolution's 1.5 s too: nothing.
  world_.nodes[view.nameFields[0]].delay = 1.6;
  sim::setWorld(world_);
  EXPECT_EQ(resolveAt(pointer).missReason(), "nothing");
}

// Round trips to Finder per road, the position query and the selection included: the checks of
// what Finder lets be written, the elements read on the way up to the container when the walk
// stopped below it, and the one write.
TEST_F(ResolverTest, RoundTripsPerRoad) {
  const std::string file = folder_.file("a.txt");
  const std::string onDesktop = desktop_.file("d.txt");
  const Item item{"a", "a", pathURLOf(file)};
  const struct {
    const char* what;
    std::function<Point(sim::World&)> build;
    int64_t roundTrips;
  } cases[] = {
      {"list view: the name",
       [&](sim::World& w) {
         return middle(w, finderworlds::addFinderListView(w, kWindowBounds, {item}).nameFields[0]);
       },
       7},
      {"list view: the empty Name cell",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderListView(w, kWindowBounds, {item});
         const Rect cell = w.nodes.at(v.nameCells[0]).frame.value();
         return Point{cell.x + 2, cell.y + 10};
       },
       7},
      {"list view: the icon",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderListView(w, kWindowBounds, {item});
         return middle(w, w.nodes.at(v.nameCells[0]).children.front());
       },
       8},
      {"list view: the date cell",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderListView(w, kWindowBounds, {item});
         const Rect cell = w.nodes.at(w.nodes.at(v.dateFields[0]).parent).frame.value();
         return Point{cell.x + 2, cell.y + 10};
       },
       8},
      {"list view: the date text",
       [&](sim::World& w) {
         return middle(w, finderworlds::addFinderListView(w, kWindowBounds, {item}).dateFields[0]);
       },
       9},
      {"list view by names in the window's folder",
       [&](sim::World& w) {
         return middle(w,
                       finderworlds::addListView(w, kWindowBounds, folder_.url(), {Item{"a.txt"}})
                           .nameFields[0]);
       },
       11},
      {"icon view: the image",
       [&](sim::World& w) {
         return middle(w, finderworlds::addFinderIconView(w, kWindowBounds, {item}).images[0]);
       },
       9},
      {"icon view: the label",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderIconView(w, kWindowBounds, {item});
         const Rect group = w.nodes.at(v.items[0]).frame.value();
         return Point{group.x + 38, group.y + 80};
       },
       9},
      {"column view: an item's padding",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderColumnView(w, kWindowBounds, {item});
         const Rect group = w.nodes.at(v.items[0]).frame.value();
         return Point{group.x + 1, group.y + 11};
       },
       7},
      {"Desktop icon by name",
       [&](sim::World& w) {
         return middle(w, finderworlds::addDesktop(w, {Item{"d.txt"}}).icons[0]);
       },
       7},
      {"preview pane",
       [&](sim::World& w) {
         const auto v = finderworlds::addColumnView(w, kWindowBounds, folder_.url(),
                                                    {Item{"a.txt", std::nullopt, pathURLOf(file)}},
                                                    0, "PreviewPane");
         return middle(w, v.paneImage);
       },
       7},
      // The pane beside the last of three columns, each with a selection; the selected item's
      // URL on its text field, as Finder puts it.
      {"preview pane over three columns",
       [&](sim::World& w) {
         finderworlds::ColumnsLayout layout;
         layout.columns = {{Item{"Sub"}}, {Item{"Inner"}}, {Item{"b"}, Item{"a", "a", item.url}}};
         layout.selected = {0, 0, 1};
         layout.right = finderworlds::ColumnsLayout::Right::pane;
         return middle(w, finderworlds::addFinderColumns(w, kWideWindowBounds, layout).paneImage);
       },
       9},
      {"preview pane holding a scroll area around its image",
       [&](sim::World& w) {
         finderworlds::ColumnsLayout layout;
         layout.columns = {{Item{"Sub"}}, {Item{"Inner"}}, {Item{"b"}, Item{"a", "a", item.url}}};
         layout.selected = {0, 0, 1};
         layout.right = finderworlds::ColumnsLayout::Right::pane;
         layout.paneWrapper = "AXScrollArea";
         return middle(w, finderworlds::addFinderColumns(w, kWideWindowBounds, layout).paneImage);
       },
       10},
      // The name of an item in the first of three columns, looked up two folders above the
      // window's; the strip lists its columns in AXContents as well as AXChildren, each read once.
      {"column view by names: the first of three columns",
       [&](sim::World& w) {
         folder_.file("Sub/Inner/c.txt");
         finderworlds::ColumnsLayout layout;
         layout.document = platform::fileURLWithPath(folder_.path() + "/Sub/Inner")->text;
         layout.columns = {{Item{"Sub"}, Item{"a.txt"}}, {Item{"Inner"}}, {Item{"c.txt"}}};
         layout.selected = {0, 0, std::nullopt};
         layout.contents = true;
         return middle(w, finderworlds::addFinderColumns(w, kWideWindowBounds, layout).texts[0][1]);
       },
       19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const Point pointer = c.build(world_);
    const Outcome outcome = resolve(pointer);
    ASSERT_TRUE(outcome.trigger()) << outcome.missReason();
    const int64_t roundTrips = sim::readWorld([](sim::World& w) { return w.axRoundTrips; });
    EXPECT_EQ(roundTrips, c.roundTrips);
  }
}

// ---- The simulated file manager --------------------------------------------------------------

TEST(FileManager, ExistenceListingAndDisplayNames) {
  TempFolder folder;
  const std::string file = folder.file("a.b.txt");
  const std::string dir = folder.folder("Sub.d");
  const std::string dot = folder.file(".hidden");
  std::filesystem::create_symlink(dir, folder.path() + "/link");
  std::filesystem::create_symlink(folder.path() + "/nowhere", folder.path() + "/dangling");

  bool isDirectory = false;
  EXPECT_TRUE(platform::fileExistsAtPath(file, &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(platform::fileExistsAtPath(folder.path() + "/link", &isDirectory));
  EXPECT_TRUE(isDirectory);  // links are followed
  EXPECT_FALSE(platform::fileExistsAtPath(folder.path() + "/dangling"));
  EXPECT_FALSE(platform::fileExistsAtPath(""));

  auto names = platform::contentsOfDirectoryAtPath(folder.path());
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "Sub.d", "a.b.txt", "dangling", "link"}));
  EXPECT_FALSE(platform::contentsOfDirectoryAtPath(folder.path() + "/missing"));
  EXPECT_FALSE(platform::contentsOfDirectoryAtPath(file));

  sim::World world = sim::basicWorld();
  world.hiddenExtensions = {file, dir, dot};
  sim::setWorld(world);
  EXPECT_EQ(platform::displayNameAtPath(file), "a.b");
  EXPECT_EQ(platform::displayNameAtPath(dir), "Sub");
  EXPECT_EQ(platform::displayNameAtPath(dot), ".hidden");
  EXPECT_EQ(platform::displayNameAtPath(folder.path() + "/link"), "link");
  sim::setWorld(sim::basicWorld());
  EXPECT_EQ(platform::displayNameAtPath(file), "a.b.txt");
}

TEST(FileManager, DesktopFolderURL) {
  TempFolder folder;
  sim::World world = sim::basicWorld();
  sim::setWorld(world);
  EXPECT_TRUE(
      platform::URLsForDirectory(platform::NSDesktopDirectory, platform::NSUserDomainMask).empty());
  world.desktopFolder = folder.path();
  sim::setWorld(world);
  const auto urls =
      platform::URLsForDirectory(platform::NSDesktopDirectory, platform::NSUserDomainMask);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_TRUE(platform::isFileURL(urls[0]));
  EXPECT_EQ(platform::urlPath(urls[0]), folder.path());
}

// The second pass takes the names in list order, and within a name the entries.
TEST(Find, SecondPassTakesTheNamesInListOrder) {
  finderworlds::TempFolder folder;
  const std::string alpha = folder.file("Alpha.pdf");
  const std::string beta = folder.file("Beta.pdf");
  const platform::Url url = *platform::fileURLWithPath(folder.path());
  sim::World world = sim::basicWorld();
  world.hiddenExtensions = {alpha, beta};
  sim::setWorld(world);
  // Whatever order the folder lists its entries in, one of these fails when entries come first.
  EXPECT_EQ(vennick::find({"Alpha", "Beta"}, url), alpha);
  EXPECT_EQ(vennick::find({"Beta", "Alpha"}, url), beta);
}

}  // namespace
