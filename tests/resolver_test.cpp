// The item resolver over Finder-shaped worlds: list, icon and column views and the Desktop, the
// order of candidate names, the folder the names are looked up in, find's two passes, the walk's
// limits, the frame rules, every miss reason, and failing, wrongly typed and slow attributes.
// Also the simulated file manager that find relies on.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/state.h"
#include "platform/desktop.h"
#include "platform/sim/sim.h"
#include "resolve/resolver.h"
#include "tests/support/finder_world_test.h"
#include "tests/support/finder_worlds.h"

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

const Rect kWindowBounds{100, 100, 780, 400};  // a list view 600 points wide

std::vector<int64_t> wire(const Rect& r) {
  return {std::llround(r.x), std::llround(r.y), std::llround(r.width), std::llround(r.height)};
}

class ResolverTest : public finderworlds::FinderWorldTest {
 protected:
  // Installs world_ and resolves at the point.
  Outcome resolve(Point p) {
    sim::setWorld(world_);
    return resolveAt(p);
  }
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

TEST_F(ResolverTest, ListViewWithoutDocumentLooksNamesUpOnTheDesktop) {
  folder_.file("notes.txt");
  const std::string onDesktop = desktop_.file("notes.txt");
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, std::nullopt, {Item{"notes.txt"}});
  const auto outcome = resolve(middle(world_, view.nameFields[0]));
  ASSERT_TRUE(outcome.trigger());
  EXPECT_EQ((*outcome.trigger())["path"], onDesktop);
}

TEST_F(ResolverTest, DocumentThatIsNoFileURLFallsBackToTheDesktop) {
  folder_.file("notes.txt");
  const std::string onDesktop = desktop_.file("notes.txt");
  const struct {
    const char* what;
    sim::AXAttribute document;
    std::string expected;
  } cases[] = {
      {"file URL string", folder_.url(), folder_.path() + "/notes.txt"},
      {"file URL object", sim::AXUrlObject{folder_.url()}, folder_.path() + "/notes.txt"},
      {"web URL string", std::string("https://example.com/folder/"), onDesktop},
      {"bare path", folder_.path(), onDesktop},
      {"empty text", std::string(""), onDesktop},
      {"a number", 7.0, onDesktop},
      {"failing", sim::AXFailure{platform::kAXErrorCannotComplete}, onDesktop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view =
        finderworlds::addListView(world_, kWindowBounds, std::nullopt, {Item{"notes.txt"}});
    set(view.window.window, "AXDocument", c.document);
    const auto outcome = resolve(middle(world_, view.nameFields[0]));
    ASSERT_TRUE(outcome.trigger());
    EXPECT_EQ((*outcome.trigger())["path"], c.expected);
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
      world_, kWindowBounds, platform::fileURLWithPath(parent.path() + "/My Files").text,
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
                                      sim::AXUrlObject{platform::fileURLWithPath(file).text}}});
  const Rect row = frameOf(view.rows[0]);
  const Point pointer = middle(world_, view.nameFields[0]);
  expectTrigger(resolve(pointer), file, Point{pointer.x, row.y + row.height / 2}, row);
  EXPECT_EQ(selectedWrites(), std::vector<int>{view.rows[0]});
}

TEST_F(ResolverTest, FileURLBelowTheRowEndsTheWalkThere) {
  const std::string file = folder_.file("a.txt");
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
  set(view.nameCells[0], "AXURL", sim::AXUrlObject{platform::fileURLWithPath(file).text});
  const Rect cell = frameOf(view.nameCells[0]);  // 300 wide: the point moves to its middle
  const Point pointer = middle(world_, view.nameFields[0]);
  expectTrigger(resolve(pointer), file, Point{cell.x + cell.width / 2, cell.y + cell.height / 2},
                cell);
  EXPECT_EQ(selectedWrites(), std::vector<int>{view.nameCells[0]});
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
       Item{"x", std::nullopt, sim::AXUrlObject{platform::fileURLWithPath(elsewhere).text}},
       elsewhere, ""},
      {"URL as text", Item{"x", std::nullopt, platform::fileURLWithPath(elsewhere).text}, elsewhere,
       ""},
      {"URL of another scheme is ignored",
       Item{"plain.txt", std::nullopt, sim::AXUrlObject{"https://example.com/plain.txt"}}, plain,
       ""},
      {"bare path as URL text is no file URL", Item{"plain.txt", std::nullopt, elsewhere}, plain,
       ""},
      {"URL of a file that is gone",
       Item{"plain.txt", std::nullopt, sim::AXUrlObject{platform::fileURLWithPath(gone).text}},
       std::nullopt, "virtual"},
      {"URL of a folder",
       Item{"x", std::nullopt,
            sim::AXUrlObject{platform::fileURLWithPath(folder_.path() + "/Folder").text}},
       std::nullopt, "folder"},
      {"name of a folder", Item{"Folder"}, std::nullopt, "folder"},
      {"no name and no URL", Item{""}, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {c.item});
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
  const platform::Url url = platform::fileURLWithPath(folder.path());
  sim::World world = sim::basicWorld();
  world.hiddenExtensions.insert(report);
  sim::setWorld(world);
  EXPECT_EQ(vennick::find({"notes.txt"}, url), notes);
  EXPECT_EQ(vennick::find({"Report"}, url), report);
  EXPECT_EQ(vennick::find({"Report", "notes.txt"}, url), notes);
  EXPECT_EQ(vennick::find({"nothing", "Report"}, url), report);
  EXPECT_EQ(vennick::find({"nothing"}, url), std::nullopt);
  EXPECT_EQ(vennick::find({}, url), std::nullopt);
  // A folder that cannot be listed: the second pass gives nothing, the first still works.
  const platform::Url gone = platform::fileURLWithPath(folder.path() + "/gone");
  EXPECT_EQ(vennick::find({"Report"}, gone), std::nullopt);
  const platform::Url root{"file:///"};
  EXPECT_EQ(vennick::find({"tmp"}, root), "/tmp");
}

// ---- The walk's limits -----------------------------------------------------------------------

// A chain of plain groups in an icon view, nested `depth` deep, all with the same frame; the
// deepest is hit first. Returns the groups from the deepest up.
std::vector<int> addChain(sim::World& world, int parent, Rect frame, int depth) {
  std::vector<int> chain;
  for (int i = 0; i < depth; ++i) {
    parent = sim::addElement(world, parent, kFinderPid, "AXGroup", frame);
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

TEST_F(ResolverTest, EighthElementIsTheTargetWhenNoRowWasMet) {
  const std::string file = folder_.file("deep.txt");
  const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
  const Rect frame{400, 300, 100, 100};
  const auto chain = addChain(world_, view.view, frame, 10);
  set(chain[0], "AXTitle", std::string("deep.txt"));
  world_.nodes[chain[8]].role = "AXRow";  // a row above the eighth element is never met
  world_.nodes[chain[7]].frame = Rect{420, 320, 60, 60};
  // The eighth element's frame is reported, though the name came from the first.
  const Outcome outcome = resolve(Point{450, 350});
  expectTrigger(outcome, file, Point{450, 350}, Rect{420, 320, 60, 60});
  EXPECT_EQ(selectedWrites(), std::vector<int>{chain[7]});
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

TEST_F(ResolverTest, RoleThatIsNoTextDoesNotStopTheWalk) {
  const std::string file = folder_.file("a.txt");
  const auto view = finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {});
  const auto chain = addChain(world_, view.view, Rect{400, 300, 100, 100}, 2);
  set(chain[0], "AXRole", 5.0);
  set(chain[1], "AXRole", sim::AXFailure{});
  set(chain[1], "AXTitle", std::string("a.txt"));
  const Outcome outcome = resolve(Point{450, 350});
  ASSERT_TRUE(outcome.trigger()) << outcome.missReason();
  EXPECT_EQ((*outcome.trigger())["path"], file);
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

TEST_F(ResolverTest, WindowOfTheWrongKindFallsBackToTheDesktop) {
  folder_.file("a.txt");
  const std::string onDesktop = desktop_.file("a.txt");
  const auto view =
      finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
  set(view.icons[0], "AXWindow", std::vector<sim::AXNodeRef>{{view.window.window}});
  const Outcome outcome = resolve(middle(world_, view.icons[0]));
  ASSERT_TRUE(outcome.trigger());
  EXPECT_EQ((*outcome.trigger())["path"], onDesktop);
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
}

// ---- Column view and Desktop -----------------------------------------------------------------

TEST_F(ResolverTest, ColumnViewItemsResolveByTheirText) {
  const std::string file = folder_.file("column item.txt");
  const auto view =
      finderworlds::addColumnView(world_, kWindowBounds, folder_.url(),
                                  {Item{"other"}, Item{"column item.txt"}}, 1, std::nullopt);
  const Rect item = frameOf(view.items[1]);  // 240 wide: the point is its middle
  expectTrigger(resolve(middle(world_, view.itemTexts[1])), file, middle(world_, view.items[1]),
                item);
  EXPECT_EQ(selectedWrites(), std::vector<int>{view.items[1]});
}

TEST_F(ResolverTest, DesktopIconsAreLookedUpInTheDesktopFolder) {
  const std::string todo = desktop_.file("todo.txt");
  desktop_.folder("Projects");
  folder_.file("todo.txt");
  const auto desktop =
      finderworlds::addDesktop(world_, {Item{"todo.txt"}, Item{"Projects"}, Item{"missing.txt"}});
  const Point pointer = middle(world_, desktop.icons[0]);
  // The icons' group is no container, so the walk goes past the icon and the group, as the
  // highest element examined, is the target: the whole screen is the item's frame, and the
  // selection is asked of the group.
  const Rect screen = frameOf(desktop.group);
  expectTrigger(resolve(pointer), todo, Point{pointer.x, screen.y + screen.height / 2}, screen);
  EXPECT_EQ(selectedWrites(), std::vector<int>{desktop.group});
  EXPECT_EQ(resolve(middle(world_, desktop.icons[1])).missReason(), "folder");
  EXPECT_EQ(resolve(middle(world_, desktop.icons[2])).missReason(), "unknown");
  // The desktop's background group shows no name.
  EXPECT_EQ(resolve(Point{200, 700}).missReason(), "unknown");
}

TEST_F(ResolverTest, IconViewWhoseViewIsAGroupTakesTheViewAsTheItem) {
  const std::string file = folder_.file("a.txt");
  const auto view =
      finderworlds::addIconView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}}, "AXGroup");
  const Point pointer = middle(world_, view.icons[0]);
  const Rect whole = frameOf(view.view);
  expectTrigger(resolve(pointer), file, Point{pointer.x, whole.y + whole.height / 2}, whole);
  EXPECT_EQ(selectedWrites(), std::vector<int>{view.view});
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
  for (double delay : {1.4, 1.6}) {
    SCOPED_TRACE(delay);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto view =
        finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
    world_.nodes[view.rows[0]].delay = delay;
    const Outcome outcome = resolve(middle(world_, view.nameFields[0]));
    if (delay < 1.5) {
      ASSERT_TRUE(outcome.trigger());
      EXPECT_EQ((*outcome.trigger())["path"], file);
    } else {
      // The row answers nothing, not even its role: it becomes the target, its window cannot be
      // read, and the Desktop folder does not hold the name.
      EXPECT_EQ(outcome.missReason(), "unknown");
    }
    // The position query keeps the process-wide 0.3 s of the tap's hit tests; the elements it
    // gives get 1.5 s each.
    const auto timeouts = sim::readWorld([](sim::World& w) { return w.systemWideQueryTimeouts; });
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_NEAR(timeouts[0], 0.3, 1e-6);
  }
}

TEST_F(ResolverTest, SlowHitTestIsNothing) {
  folder_.file("a.txt");
  const auto view =
      finderworlds::addListView(world_, kWindowBounds, folder_.url(), {Item{"a.txt"}});
  world_.nodes[view.nameFields[0]].delay = 1.6;
  EXPECT_EQ(resolve(middle(world_, view.nameFields[0])).missReason(), "nothing");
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
  const platform::Url url = platform::fileURLWithPath(folder.path());
  sim::World world = sim::basicWorld();
  world.hiddenExtensions = {alpha, beta};
  sim::setWorld(world);
  // Whatever order the folder lists its entries in, one of these fails when entries come first.
  EXPECT_EQ(vennick::find({"Alpha", "Beta"}, url), alpha);
  EXPECT_EQ(vennick::find({"Beta", "Alpha"}, url), beta);
}

}  // namespace
