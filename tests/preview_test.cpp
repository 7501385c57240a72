// The preview pane: recognising a pane by its identifier on the way up, finding its window's
// selected file within the search limits, fileURLInside's depth, and the resolver's handling of
// what the pane previews.
#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/sim/sim.h"
#include "resolve/preview.h"
#include "tests/support/finder_world_test.h"
#include "tests/support/finder_worlds.h"

namespace {

using finderworlds::elementOf;
using finderworlds::Item;
using finderworlds::kFinderPid;
using finderworlds::middle;
using platform::Point;
using platform::Rect;

const Rect kWindowBounds{100, 100, 900, 500};

class PreviewTest : public finderworlds::FinderWorldTest {
 protected:
  int add(int parent, const std::string& role, Rect frame = Rect{0, 0, 10, 10}) {
    return sim::addElement(world_, parent, kFinderPid, role, frame);
  }
  // Each search runs twice, first with every attribute read on its own (Finder does not implement
  // the multiple read), then with the attributes of each element read together; both must find
  // the same. The second run's world stays.
  template <class Search>
  auto twice(Search search) {
    sim::World single = world_;
    single.axMultipleNotImplemented = true;
    sim::setWorld(single);
    const auto one = search();
    sim::setWorld(world_);
    auto batched = search();
    EXPECT_EQ(one, batched) << "single reads and multiple reads find differently";
    return batched;
  }
  std::optional<vennick::PreviewedFile> previewedFileOf(int node) {
    return twice([&] { return vennick::previewedFile(elementOf(node)); });
  }
  std::optional<std::string> fileURLInsideOf(int node) {
    return twice([&]() -> std::optional<std::string> {
      const auto url = vennick::fileURLInside(elementOf(node));
      if (!url) return std::nullopt;
      return url->text;
    });
  }
  std::string fileURL(const std::string& path) { return platform::fileURLWithPath(path)->text; }
};

// ---- previewedFile ---------------------------------------------------------------------------

TEST_F(PreviewTest, PaneIdentifierIsFoundInAnyLetterCase) {
  const std::string file = folder_.file("shown.pdf");
  const struct {
    const char* identifier;
    bool pane;
  } cases[] = {
      {"preview", true},          {"PreviewPane", true}, {"QLPREVIEWVIEW", true},
      {"finder.preview.1", true}, {"previw", false},     {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    world_ = sim::basicWorld();
    const auto view = finderworlds::addColumnView(
        world_, kWindowBounds, folder_.url(),
        {Item{"shown.pdf", std::nullopt, sim::AXUrlObject{fileURL(file)}}}, 0, c.identifier);
    const auto found = previewedFileOf(view.paneImage);
    EXPECT_EQ(found.has_value(), c.pane);
    if (found) {
      EXPECT_EQ(found->path, file);
      EXPECT_EQ(found->pane, world_.nodes[view.pane].frame);
    }
  }
}

TEST_F(PreviewTest, IdentifierOfTheWrongKindIsNoPane) {
  const std::string file = folder_.file("shown.pdf");
  const auto view = finderworlds::addColumnView(
      world_, kWindowBounds, folder_.url(),
      {Item{"shown.pdf", std::nullopt, sim::AXUrlObject{fileURL(file)}}}, 0, "preview");
  set(view.pane, "AXIdentifier", std::vector<sim::AXNodeRef>{});
  EXPECT_FALSE(previewedFileOf(view.paneImage));
  set(view.pane, "AXIdentifier", sim::AXFailure{});
  EXPECT_FALSE(previewedFileOf(view.paneImage));
}

TEST_F(PreviewTest, PaneFrameThatCannotBeReadIsAbsent) {
  const std::string file = folder_.file("shown.pdf");
  const auto view = finderworlds::addColumnView(
      world_, kWindowBounds, folder_.url(),
      {Item{"shown.pdf", std::nullopt, std::string(fileURL(file))}}, 0, "Preview");
  set(view.pane, "AXSize", sim::AXFailure{});
  const auto found = previewedFileOf(view.paneImage);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, file);  // the selected item's URL given as text counts too
  EXPECT_FALSE(found->pane);
}

TEST_F(PreviewTest, WalkUpStopsAtTheWindowAndAfterTwelveElements) {
  const int app = finderworlds::finderApplication(world_);
  // A window whose own identifier holds "preview" is the pane itself.
  const int window = add(app, "AXWindow");
  set(window, "AXIdentifier", std::string("PreviewWindow"));
  const int list = add(window, "AXList");
  const int item = add(list, "AXGroup");
  set(list, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{item}});
  const std::string file = folder_.file("x.txt");
  set(item, "AXURL", sim::AXUrlObject{fileURL(file)});
  // The window search starts at the pane's window; a window has no AXWindow of its own.
  set(window, "AXWindow", sim::AXNodeRef{window});
  const auto found = previewedFileOf(list);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, file);

  // A window without the identifier ends the walk, even with a pane above it.
  set(window, "AXIdentifier", std::string("FinderWindow"));
  set(app, "AXIdentifier", std::string("preview"));
  EXPECT_FALSE(previewedFileOf(list));
  EXPECT_FALSE(previewedFileOf(window));
  // One element examined, in one round trip (elementOf itself makes one, its position query).
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.axRoundTrips; }), 1 + 1);

  // Twelve elements up from the start: the pane as the twelfth is found, as the thirteenth not.
  for (int depth : {12, 13}) {
    SCOPED_TRACE(depth);
    world_ = sim::basicWorld();
    const int top = add(finderworlds::finderApplication(world_), "AXWindow");
    const int pane = add(top, "AXGroup");
    set(pane, "AXIdentifier", std::string("preview"));
    const int chosen = add(top, "AXList");
    const int selected = add(chosen, "AXGroup");
    set(chosen, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{selected}});
    set(selected, "AXURL", sim::AXUrlObject{fileURL(file)});
    int bottom = pane;
    for (int i = 1; i < depth; ++i) bottom = add(bottom, "AXGroup");
    EXPECT_EQ(previewedFileOf(bottom).has_value(), depth == 12);
  }
}

TEST_F(PreviewTest, PaneWithoutWindowGivesNothingAndTheWalkDoesNotGoOn) {
  const std::string file = folder_.file("x.txt");
  const int app = finderworlds::finderApplication(world_);
  const int window = add(app, "AXWindow");
  const int outer = add(window, "AXGroup");
  set(outer, "AXIdentifier", std::string("preview-outer"));
  const int inner = add(outer, "AXGroup");
  set(inner, "AXIdentifier", std::string("preview-inner"));
  set(inner, "AXWindow", sim::AXFailure{});
  const int list = add(window, "AXList");
  const int item = add(list, "AXGroup");
  set(list, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{item}});
  set(item, "AXURL", sim::AXUrlObject{fileURL(file)});
  EXPECT_TRUE(previewedFileOf(outer));
  EXPECT_FALSE(previewedFileOf(inner));
}

// A window with a pane and a wide flat tree: the window's children are plain groups, of which
// one holds the selection.
class WindowSearchTest : public PreviewTest {
 protected:
  void build(int children, int selectionAt, std::vector<sim::AXNodeRef> selection = {}) {
    world_ = sim::basicWorld();
    groups_.clear();
    window_ = add(finderworlds::finderApplication(world_), "AXWindow");
    pane_ = add(window_, "AXGroup");
    set(pane_, "AXIdentifier", std::string("preview"));
    for (int i = 0; i < children; ++i) groups_.push_back(add(window_, "AXGroup"));
    if (selectionAt >= 0) {
      if (selection.empty()) {
        const int item = add(groups_[selectionAt], "AXImage");
        set(item, "AXURL", sim::AXUrlObject{fileURL(file_)});
        selection = {{item}};
      }
      set(groups_[selectionAt], "AXSelectedChildren", selection);
    }
  }
  std::string file_ = folder_.file("x.txt");
  int window_ = 0, pane_ = 0;
  std::vector<int> groups_;
};

TEST_F(WindowSearchTest, VisitsAtMostEightHundredElements) {
  // Visits: the pane's parent, the window, then the groups in order, the nearest the pane first
  // (the pane itself was read on the way up).
  build(900, 798);  // the 800th visit
  EXPECT_TRUE(previewedFileOf(pane_));
  build(900, 799);  // the 801st
  EXPECT_FALSE(previewedFileOf(pane_));
}

TEST_F(WindowSearchTest, SearchesEightLevelsBelowTheWindow) {
  for (int depth : {8, 9}) {
    SCOPED_TRACE(depth);
    world_ = sim::basicWorld();
    const int window = add(finderworlds::finderApplication(world_), "AXWindow");
    const int pane = add(window, "AXGroup");
    set(pane, "AXIdentifier", std::string("preview"));
    int holder = window;
    for (int i = 0; i < depth; ++i) holder = add(holder, "AXGroup");
    const int item = add(0, "AXImage");  // outside the tree: reached only as a selection
    set(item, "AXURL", sim::AXUrlObject{fileURL(file_)});
    set(holder, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{item}});
    EXPECT_EQ(previewedFileOf(pane).has_value(), depth == 8);
  }
}

TEST_F(WindowSearchTest, OnlyTheFirstSelectedChildIsSearched) {
  build(3, -1);
  const int first = add(groups_[0], "AXImage");
  const int second = add(groups_[0], "AXImage");
  set(second, "AXURL", sim::AXUrlObject{fileURL(file_)});
  set(groups_[0], "AXSelectedChildren", std::vector<sim::AXNodeRef>{{first}, {second}});
  // The second is also a child, but a visit reads no URL.
  EXPECT_FALSE(previewedFileOf(pane_));

  // The nearest selection decides: one further from the pane is not taken in its place.
  const int later = add(groups_[2], "AXImage");
  set(later, "AXURL", sim::AXUrlObject{fileURL(file_)});
  set(groups_[2], "AXSelectedChildren", std::vector<sim::AXNodeRef>{{later}});
  EXPECT_FALSE(previewedFileOf(pane_));
  // Without the nearer selection, it is the one previewed.
  set(groups_[0], "AXSelectedChildren", std::vector<sim::AXNodeRef>{});
  EXPECT_TRUE(previewedFileOf(pane_));
}

TEST_F(WindowSearchTest, SelectionOfTheWrongKindIsSkipped) {
  build(2, -1);
  set(groups_[0], "AXSelectedChildren", sim::AXNodeRef{groups_[1]});  // one element, no array
  set(groups_[1], "AXSelectedChildren", std::vector<sim::AXNodeRef>{});
  set(groups_[1], "AXURL", sim::AXUrlObject{fileURL(file_)});
  EXPECT_FALSE(previewedFileOf(pane_));
  set(window_, "AXChildren", 3.0);  // children of the wrong kind: nothing more is queued
  set(window_, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{groups_[1]}});
  EXPECT_TRUE(previewedFileOf(pane_));
}

// ---- fileURLInside ---------------------------------------------------------------------------

TEST_F(PreviewTest, FileURLInsideSearchesThreeLevelsBreadthFirst) {
  const std::string near = fileURL(folder_.file("near.txt"));
  const std::string far = fileURL(folder_.file("far.txt"));
  const int app = finderworlds::finderApplication(world_);
  const int top = add(app, "AXGroup");
  EXPECT_EQ(fileURLInsideOf(top), std::nullopt);

  set(top, "AXURL", std::string(near));  // its own URL, as text
  EXPECT_EQ(fileURLInsideOf(top), near);

  set(top, "AXURL", sim::AXUrlObject{"https://example.com/"});  // no file URL: look below
  const int a = add(top, "AXGroup");
  const int b = add(top, "AXGroup");
  const int a1 = add(a, "AXGroup");
  const int a2 = add(a1, "AXGroup");
  const int a3 = add(a2, "AXGroup");
  set(a3, "AXURL", sim::AXUrlObject{far});  // four levels below: out of reach
  EXPECT_EQ(fileURLInsideOf(top), std::nullopt);
  set(a2, "AXURL", sim::AXUrlObject{far});  // three levels below
  EXPECT_EQ(fileURLInsideOf(top), far);
  set(b, "AXURL", sim::AXUrlObject{near});  // a shallower one comes first
  EXPECT_EQ(fileURLInsideOf(top), near);
}

// ---- The resolver and the pane ---------------------------------------------------------------

TEST_F(PreviewTest, ResolverReportsThePreviewedFileWithThePanesFrame) {
  const std::string file = folder_.file("shown.pdf");
  const auto view = finderworlds::addColumnView(
      world_, kWindowBounds, folder_.url(),
      {Item{"other.txt"}, Item{"shown.pdf", std::nullopt, sim::AXUrlObject{fileURL(file)}}}, 1,
      "PreviewPane");
  sim::setWorld(world_);
  const Point pointer = middle(world_, view.paneImage);
  const auto outcome = finderworlds::resolveAt(Point{pointer.x + 0.4, pointer.y});
  const auto trigger = outcome.trigger();
  ASSERT_TRUE(trigger) << outcome.missReason();
  EXPECT_EQ((*trigger)["path"], file);
  const Rect pane = world_.nodes[view.pane].frame.value();
  EXPECT_EQ((*trigger)["item"], nlohmann::json(std::vector<int64_t>{
                                    std::llround(pane.x), std::llround(pane.y),
                                    std::llround(pane.width), std::llround(pane.height)}));
  // The pointer stays where it is, and nothing is selected.
  EXPECT_EQ((*trigger)["center"], nlohmann::json(std::vector<int64_t>{std::llround(pointer.x + 0.4),
                                                                      std::llround(pointer.y)}));
  EXPECT_TRUE(sim::readWorld([](sim::World& w) { return w.selectedWrites; }).empty());
}

TEST_F(PreviewTest, ResolverUsesTheDefaultBoxWhenThePanesFrameIsUnreadable) {
  const std::string file = folder_.file("shown.pdf");
  const auto view = finderworlds::addColumnView(
      world_, kWindowBounds, folder_.url(),
      {Item{"shown.pdf", std::nullopt, sim::AXUrlObject{fileURL(file)}}}, 0, "preview");
  set(view.pane, "AXPosition", sim::AXNoValue{});
  sim::setWorld(world_);
  const Point p{700, 300};
  ASSERT_TRUE(platform::CGRectContainsPoint(world_.nodes[view.pane].frame.value(), p));
  const auto trigger = finderworlds::resolveAt(p).trigger();
  ASSERT_TRUE(trigger);
  EXPECT_EQ((*trigger)["item"], nlohmann::json(std::vector<int64_t>{662, 252, 76, 96}));
  EXPECT_EQ((*trigger)["center"], nlohmann::json(std::vector<int64_t>{700, 300}));
}

TEST_F(PreviewTest, PreviewedFolderIsAFolderMiss) {
  const std::string sub = folder_.folder("Sub");
  const auto view = finderworlds::addColumnView(
      world_, kWindowBounds, folder_.url(),
      {Item{"Sub", std::nullopt, sim::AXUrlObject{fileURL(sub)}}}, 0, "preview");
  sim::setWorld(world_);
  EXPECT_EQ(finderworlds::resolveAt(middle(world_, view.paneImage)).missReason(), "folder");
}

TEST_F(PreviewTest, PreviewedFileThatIsGoneLeavesItToTheWalk) {
  // The selection still names the old file; the pane's text shows the new name.
  const std::string renamed = folder_.file("new.txt");
  const auto view = finderworlds::addColumnView(
      world_, kWindowBounds, folder_.url(),
      {Item{"new.txt", std::nullopt, sim::AXUrlObject{fileURL(folder_.path() + "/old.txt")}}}, 0,
      "preview");
  sim::setWorld(world_);
  // Over the pane's image no name is shown: the walk finds nothing.
  EXPECT_EQ(finderworlds::resolveAt(middle(world_, view.paneImage)).missReason(), "unknown");
  // Over the pane's text the walk finds the name in the window's folder; the text that showed
  // it is the target.
  const int text = world_.nodes[view.pane].children.back();
  world_.nodes[text].settable["AXSelected"] = true;  // selected: the target
  sim::setWorld(world_);
  const auto trigger = finderworlds::resolveAt(middle(world_, text)).trigger();
  ASSERT_TRUE(trigger);
  EXPECT_EQ((*trigger)["path"], renamed);
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.selectedWrites; }), std::vector<int>{text});
}

TEST_F(PreviewTest, NoSelectionInTheWindowLeavesItToTheWalk) {
  folder_.file("shown.pdf");
  const auto view = finderworlds::addColumnView(world_, kWindowBounds, folder_.url(),
                                                {Item{"shown.pdf"}}, std::nullopt, "preview");
  sim::setWorld(world_);
  const int text = world_.nodes[view.pane].children.back();
  EXPECT_EQ(finderworlds::resolveAt(middle(world_, text)).missReason(), "unknown");  // no text
  EXPECT_EQ(finderworlds::resolveAt(middle(world_, view.itemTexts[0])).trigger().has_value(), true);
}

// The pane's nearest sibling is searched first, breadth-first: within it a shallower selection
// before a deeper one in an earlier branch; a selection in a sibling further away, however
// shallow, only when the nearer ones hold none.
TEST_F(PreviewTest, WindowSearchTakesTheNearestSiblingFirstAndBreadthFirstWithin) {
  const std::string deep = folder_.file("deep.txt");
  const std::string shallow = folder_.file("shallow.txt");
  const std::string further = folder_.file("further.txt");
  const int window = add(finderworlds::finderApplication(world_), "AXWindow");
  const int pane = add(window, "AXGroup");
  set(pane, "AXIdentifier", std::string("preview"));
  const int view = add(window, "AXGroup");  // the nearest sibling
  const int outer = add(view, "AXGroup");   // its first branch: the selection two levels down
  const int inner = add(outer, "AXGroup");
  const int deepItem = add(inner, "AXImage");
  set(deepItem, "AXURL", sim::AXUrlObject{fileURL(deep)});
  set(inner, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{deepItem}});
  const int list = add(view, "AXList");  // its second branch: the selection right below
  const int shallowItem = add(list, "AXImage");
  set(shallowItem, "AXURL", sim::AXUrlObject{fileURL(shallow)});
  set(list, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{shallowItem}});
  const int away = add(window, "AXList");  // a sibling further away, its selection right below
  const int furtherItem = add(away, "AXImage");
  set(furtherItem, "AXURL", sim::AXUrlObject{fileURL(further)});
  set(away, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{furtherItem}});

  auto found = previewedFileOf(pane);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, shallow);
  set(list, "AXSelectedChildren", std::vector<sim::AXNodeRef>{});
  found = previewedFileOf(pane);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, deep);
  set(inner, "AXSelectedChildren", std::vector<sim::AXNodeRef>{});
  found = previewedFileOf(pane);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, further);
}

// The search starts beside the pane: the file view's selection is found before one in a branch
// nearer the window (the sidebar's), however shallow that one lies.
TEST_F(PreviewTest, WindowSearchStartsBesideThePane) {
  const std::string nearWindow = folder_.file("sidebar.txt");
  const std::string besidePane = folder_.file("column.txt");
  const int window = add(finderworlds::finderApplication(world_), "AXWindow");
  const int outer = add(window, "AXSplitGroup");
  const int inner = add(outer, "AXSplitGroup");
  const int pane = add(inner, "AXGroup");
  set(pane, "AXIdentifier", std::string("PreviewPane"));
  const int column = add(inner, "AXList");
  const int columnItem = add(column, "AXGroup");
  set(columnItem, "AXURL", sim::AXUrlObject{fileURL(besidePane)});
  set(column, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{columnItem}});
  const int sidebar = add(outer, "AXOutline");
  const int sidebarRow = add(sidebar, "AXRow");
  set(sidebarRow, "AXURL", sim::AXUrlObject{fileURL(nearWindow)});
  set(sidebar, "AXSelectedChildren", std::vector<sim::AXNodeRef>{{sidebarRow}});
  const auto found = previewedFileOf(add(pane, "AXImage"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, besidePane);
}

// The pane's frame is reported as read, without the size test of the walk's road.
TEST_F(PreviewTest, ResolverReportsASmallPaneFrameUnchanged) {
  const std::string file = folder_.file("shown.pdf");
  const auto view = finderworlds::addColumnView(
      world_, kWindowBounds, folder_.url(),
      {Item{"shown.pdf", std::nullopt, sim::AXUrlObject{fileURL(file)}}}, 0, "preview");
  const Rect pane = world_.nodes[view.pane].frame.value();
  set(view.pane, "AXSize", platform::AXBoxedValue{platform::kAXValueCGSizeType, pane.width, 5});
  sim::setWorld(world_);
  const Point p = middle(world_, view.paneImage);
  const auto trigger = finderworlds::resolveAt(p).trigger();
  ASSERT_TRUE(trigger);
  EXPECT_EQ((*trigger)["item"],
            nlohmann::json(std::vector<int64_t>{std::llround(pane.x), std::llround(pane.y),
                                                std::llround(pane.width), 5}));
}

}  // namespace
