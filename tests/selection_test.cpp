// Selecting the resolved item as Finder takes it: the simulated Finder's settability (its defaults
// and the scene keys that change them) and its writes, applied to the tree; the resolver's choice
// of what to write for each view through the real walk, with the line a selection not taken
// leaves on standard error; and the same through the helper's process on the default scene and
// tests/scenes/finder.json.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/state.h"
#include "platform/accessibility.h"
#include "platform/sim/control.h"
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"
#include "resolve/readers.h"
#include "resolve/resolver.h"
#include "resolve/selection.h"
#include "resolve/walk.h"
#include "tests/support/finder_world_test.h"
#include "tests/support/finder_worlds.h"
#include "tests/support/helper_process.h"
#include "tests/support/json_line.h"
#include "tests/support/output_capture.h"

namespace {

using finderworlds::elementOf;
using finderworlds::Item;
using finderworlds::kFinderPid;
using finderworlds::middle;
using nlohmann::json;
using platform::AXError;
using platform::AXUIElement;
using platform::AXValue;
using platform::Point;
using platform::Rect;

sim::AXAttribute pathURLOf(const std::string& path) {
  return sim::AXUrlObject{platform::fileURLWithPath(path)->text};
}

// The members of an element-array value as world nodes; nothing for any other value.
std::optional<std::vector<int>> nodesIn(const std::optional<AXValue>& value) {
  const auto* members = value ? std::get_if<std::vector<AXUIElement>>(&*value) : nullptr;
  if (!members) return std::nullopt;
  std::vector<int> out;
  for (const AXUIElement& m : *members) out.push_back(sim::elementNode(m));
  return out;
}

// The boolean a value holds, if it is one.
std::optional<bool> flagIn(const std::optional<AXValue>& value) {
  const bool* flag = value ? std::get_if<bool>(&*value) : nullptr;
  return flag ? std::optional<bool>(*flag) : std::nullopt;
}
std::optional<bool> flagIn(const std::map<std::string, sim::AXAttribute, std::less<>>& answers) {
  const auto it = answers.find("AXSelected");
  const bool* flag = it == answers.end() ? nullptr : std::get_if<bool>(&it->second);
  return flag ? std::optional<bool>(*flag) : std::nullopt;
}

std::vector<sim::SelectionWrite> selectionWrites() {
  return sim::readWorld([](sim::World& w) { return w.selectionWrites; });
}

// ---- The simulated Finder ----------------------------------------------------------------------

// Finder's list, icon and column views and its Desktop, side by side in one world.
class SimSelection : public finderworlds::FinderWorldTest {
 protected:
  void SetUp() override {
    FinderWorldTest::SetUp();
    const std::string file = folder_.file("a.txt");
    const Item item{"a", "a", pathURLOf(file)};
    list_ = finderworlds::addFinderListView(world_, Rect{20, 40, 700, 300}, {item, item});
    icons_ = finderworlds::addFinderIconView(world_, Rect{740, 40, 680, 300}, {item, item});
    columns_ = finderworlds::addFinderColumnView(world_, Rect{20, 400, 700, 300}, {item});
    desktop_ = finderworlds::addDesktop(world_, {Item{"d.txt"}, Item{"e.txt"}});
    collection_ = world_.nodes.at(icons_.section).parent;
  }
  // The element of the node, asked through the platform.
  AXUIElement at(int node) { return elementOf(node); }

  finderworlds::ListView list_;
  finderworlds::FinderIconView icons_;
  finderworlds::ColumnView columns_;
  finderworlds::Desktop desktop_;
  int collection_ = 0;
};

// Which attributes Finder lets be written, as it reports them: a row's flag, an outline's rows,
// the icon view's collection's and the Desktop group's children; not the flag of an icon, an
// icon-view item or a Name field, nor the children of a section or of a column's list.
TEST_F(SimSelection, FinderReportsWhatMayBeWritten) {
  sim::setWorld(world_);
  const struct {
    const char* what;
    int node;
    const char* attribute;
    AXError code;
    bool settable;
  } cases[] = {
      {"list row", list_.rows[0], "AXSelected", platform::kAXErrorSuccess, true},
      {"outline", list_.outline, "AXSelectedRows", platform::kAXErrorSuccess, true},
      {"outline's children", list_.outline, "AXSelectedChildren",
       platform::kAXErrorAttributeUnsupported, false},
      {"Name field", list_.nameFields[0], "AXSelected", platform::kAXErrorAttributeUnsupported,
       false},
      {"Name field's value, answered but not settable", list_.nameFields[0], "AXValue",
       platform::kAXErrorSuccess, false},
      {"icon-view image", icons_.images[0], "AXSelected", platform::kAXErrorAttributeUnsupported,
       false},
      {"icon-view item group", icons_.items[0], "AXSelected",
       platform::kAXErrorAttributeUnsupported, false},
      {"icon-view section", icons_.section, "AXSelectedChildren",
       platform::kAXErrorAttributeUnsupported, false},
      {"icon-view collection", collection_, "AXSelectedChildren", platform::kAXErrorSuccess, true},
      {"Desktop icon", desktop_.icons[0], "AXSelected", platform::kAXErrorAttributeUnsupported,
       false},
      {"Desktop group", desktop_.group, "AXSelectedChildren", platform::kAXErrorSuccess, true},
      {"Desktop scroll area", desktop_.scrollArea, "AXSelectedChildren",
       platform::kAXErrorAttributeUnsupported, false},
      {"column list, answering its selection", columns_.list, "AXSelectedChildren",
       platform::kAXErrorSuccess, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool settable = !c.settable;
    EXPECT_EQ(platform::AXUIElementIsAttributeSettable(at(c.node), c.attribute, &settable), c.code);
    EXPECT_EQ(settable, c.settable);
  }
  // What may be written is answered too, with nothing selected, and listed among the names.
  std::optional<AXValue> value;
  ASSERT_EQ(platform::AXUIElementCopyAttributeValue(at(list_.rows[0]), "AXSelected", &value),
            platform::kAXErrorSuccess);
  EXPECT_EQ(flagIn(value), false);
  for (const auto& [node, attribute] : {std::pair{collection_, "AXSelectedChildren"},
                                        std::pair{desktop_.group, "AXSelectedChildren"},
                                        std::pair{list_.outline, "AXSelectedRows"}}) {
    SCOPED_TRACE(attribute);
    ASSERT_EQ(platform::AXUIElementCopyAttributeValue(at(node), attribute, &value),
              platform::kAXErrorSuccess);
    EXPECT_EQ(nodesIn(value), std::vector<int>{});
    std::vector<std::string> names;
    ASSERT_EQ(platform::AXUIElementCopyAttributeNames(at(node), &names), platform::kAXErrorSuccess);
    EXPECT_NE(std::find(names.begin(), names.end(), attribute), names.end());
  }
  // Finder slow to answer: the question fails like any other call.
  const AXUIElement collection = at(collection_);
  sim::withWorld([&](sim::World& w) { w.nodes[collection_].delay = 2; });
  platform::AXUIElementSetMessagingTimeout(platform::AXUIElementCreateSystemWide(), 1.5f);
  bool settable = true;
  EXPECT_EQ(platform::AXUIElementIsAttributeSettable(collection, "AXSelectedChildren", &settable),
            platform::kAXErrorCannotComplete);
  EXPECT_FALSE(settable);
}

// A scene says what differs from Finder's defaults, element by element, or (a recording, which
// lists everything it found) that nothing it does not name may be written.
TEST_F(SimSelection, SceneKeysChangeWhatMayBeWritten) {
  const std::string scene = R"({
    "apps": [ { "pid": 100, "bundleId": "com.apple.finder", "ui": { "children": [
      { "name": "window", "role": "AXWindow", "frame": [0, 0, 400, 400], "children": [
        { "name": "outline", "role": "AXOutline", "settable": { "AXSelectedRows": false },
          "frame": [0, 0, 400, 400], "children": [
          { "name": "plain-row", "role": "AXRow", "frame": [0, 0, 400, 20] },
          { "name": "old-row", "role": "AXRow", "selectable": false, "frame": [0, 20, 400, 20] },
          { "name": "field", "role": "AXTextField", "settable": { "AXValue": true, "AXSelected": true },
            "frame": [0, 40, 400, 20] } ] } ] } ] } } ] })";
  struct Expected {
    const char* element;
    const char* attribute;
    bool withDefaults, withoutDefaults;
  };
  const Expected expected[] = {
      {"plain-row", "AXSelected", true, false},    {"old-row", "AXSelected", false, false},
      {"outline", "AXSelectedRows", false, false}, {"field", "AXValue", true, true},
      {"field", "AXSelected", true, true},         {"window", "AXSelected", false, false},
  };
  for (const bool defaults : {true, false}) {
    SCOPED_TRACE(defaults ? "with Finder's defaults" : "a recording: settableDefaults false");
    json text = json::parse(scene);
    if (!defaults) text["settableDefaults"] = false;
    std::string error;
    auto world = sim::tryLoadScene(text.dump(), "scene", &error);
    ASSERT_TRUE(world) << error;
    const std::string root = sim::sceneRoot();
    sim::setWorld(std::move(*world));
    for (const Expected& e : expected) {
      SCOPED_TRACE(std::string(e.element) + " " + e.attribute);
      bool settable = false;
      platform::AXUIElementIsAttributeSettable(at(sim::sceneElementId(e.element)), e.attribute,
                                               &settable);
      EXPECT_EQ(settable, defaults ? e.withDefaults : e.withoutDefaults);
    }
    // A change through the control channel takes one attribute and leaves the others.
    EXPECT_EQ(sim::handleControlRequest(R"(element field {"settable": {"AXValue": false}})"), "ok");
    bool value = true, selected = false;
    platform::AXUIElementIsAttributeSettable(at(sim::sceneElementId("field")), "AXValue", &value);
    platform::AXUIElementIsAttributeSettable(at(sim::sceneElementId("field")), "AXSelected",
                                             &selected);
    EXPECT_FALSE(value);
    EXPECT_TRUE(selected);
    std::filesystem::remove_all(root);
  }
  // A value that is no boolean is refused with its place.
  json bad = json::parse(scene);
  bad["apps"][0]["ui"]["children"][0]["settable"] = {{"AXSelected", 1}};
  std::string error;
  EXPECT_FALSE(sim::tryLoadScene(bad.dump(), "bad", &error));
  EXPECT_NE(error.find("/apps/0/ui/children/0/settable/AXSelected"), std::string::npos) << error;
}

// Writes as Finder takes them: a container's selection names the elements it lists (the icon
// view's collection its item groups, through its section; the Desktop's group its images; an
// outline its rows), is read back as written, and changes nothing else; a write Finder does not
// take changes nothing at all.
TEST_F(SimSelection, WritesAreTakenAsFinderTakesThem) {
  const struct {
    const char* what;
    int node;
    const char* attribute;
    std::function<AXValue()> value;
    AXError code;
  } cases[] = {
      {"the collection, an item group", collection_, "AXSelectedChildren",
       [this] { return AXValue{std::vector{at(icons_.items[1])}}; }, platform::kAXErrorSuccess},
      {"the collection, an item's image", collection_, "AXSelectedChildren",
       [this] { return AXValue{std::vector{at(icons_.images[1])}}; },
       platform::kAXErrorIllegalArgument},
      {"the collection, its section", collection_, "AXSelectedChildren",
       [this] { return AXValue{std::vector{at(icons_.section)}}; },
       platform::kAXErrorIllegalArgument},
      {"the collection, a Desktop icon", collection_, "AXSelectedChildren",
       [this] { return AXValue{std::vector{at(desktop_.icons[0])}}; },
       platform::kAXErrorIllegalArgument},
      {"the collection, a boolean", collection_, "AXSelectedChildren", [] { return AXValue{true}; },
       platform::kAXErrorIllegalArgument},
      {"the collection, nothing", collection_, "AXSelectedChildren",
       [] { return AXValue{std::vector<AXUIElement>{}}; }, platform::kAXErrorSuccess},
      {"the section", icons_.section, "AXSelectedChildren",
       [this] { return AXValue{std::vector{at(icons_.items[1])}}; },
       platform::kAXErrorAttributeUnsupported},
      {"an icon-view image's flag", icons_.images[1], "AXSelected", [] { return AXValue{true}; },
       platform::kAXErrorAttributeUnsupported},
      {"the Desktop group, an icon", desktop_.group, "AXSelectedChildren",
       [this] { return AXValue{std::vector{at(desktop_.icons[1])}}; }, platform::kAXErrorSuccess},
      {"a Desktop icon's flag", desktop_.icons[1], "AXSelected", [] { return AXValue{true}; },
       platform::kAXErrorAttributeUnsupported},
      {"a row's flag", list_.rows[1], "AXSelected", [] { return AXValue{true}; },
       platform::kAXErrorSuccess},
      {"a row's flag, text", list_.rows[1], "AXSelected",
       [] { return AXValue{std::string("yes")}; }, platform::kAXErrorIllegalArgument},
      {"the outline, a row", list_.outline, "AXSelectedRows",
       [this] { return AXValue{std::vector{at(list_.rows[1])}}; }, platform::kAXErrorSuccess},
      {"the outline, a cell", list_.outline, "AXSelectedRows",
       [this] { return AXValue{std::vector{at(list_.nameCells[1])}}; },
       platform::kAXErrorIllegalArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::setWorld(world_);
    const AXValue value = c.value();
    const auto before = sim::readWorld([](sim::World& w) { return w.nodes; });
    ASSERT_EQ(platform::AXUIElementSetAttributeValue(at(c.node), c.attribute, value), c.code);
    const auto after = sim::readWorld([](sim::World& w) { return w.nodes; });
    const auto writes = selectionWrites();
    const auto selected = sim::readWorld([](sim::World& w) { return w.selectedWrites; });
    if (c.code != platform::kAXErrorSuccess) {
      EXPECT_TRUE(writes.empty());
      EXPECT_TRUE(selected.empty());
      for (const auto& [id, node] : before) {
        EXPECT_EQ(node.attributes.size(), after.at(id).attributes.size()) << id;
      }
      continue;
    }
    // Read back as written; no other element's answers changed.
    std::optional<AXValue> read;
    ASSERT_EQ(platform::AXUIElementCopyAttributeValue(at(c.node), c.attribute, &read),
              platform::kAXErrorSuccess);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].element, c.node);
    EXPECT_EQ(writes[0].attribute, c.attribute);
    if (const bool* flag = std::get_if<bool>(&value)) {
      EXPECT_EQ(flagIn(read), *flag);
      EXPECT_TRUE(writes[0].selected);
      EXPECT_EQ(selected, std::vector<int>{c.node});
    } else {
      const auto members = nodesIn(value);
      EXPECT_EQ(nodesIn(read), members);
      EXPECT_EQ(writes[0].members, *members);
      EXPECT_EQ(selected, *members);
    }
    for (const auto& [id, node] : before) {
      if (id == c.node) continue;
      EXPECT_EQ(node.attributes.size(), after.at(id).attributes.size()) << id;
      EXPECT_EQ(flagIn(node.attributes), flagIn(after.at(id).attributes)) << id;
    }
  }
}

// ---- The resolver's selection, through the real walk -------------------------------------------

const Rect kWindow{100, 100, 780, 400};

// Resolutions in Finder-shaped worlds, with what they wrote on standard error.
class SelectionTest : public finderworlds::FinderWorldTest {
 protected:
  struct Result {
    finderworlds::Outcome outcome;
    std::vector<std::string> errors;
  };
  Result resolveAt(Point p) {
    sim::setWorld(world_);
    testsupport::OutputCapture capture;
    vennick::resolve(p);
    Result r;
    for (const auto& line : capture.waitForOutLines(1, 5.0)) {
      r.outcome.messages.push_back(testsupport::parseJsonLine(line).value_or(json()));
    }
    // The report's own line (the backdrop's timing) is left out.
    for (std::string& line : capture.errLines()) {
      if (line.rfind("backdrop: ", 0) != 0) r.errors.push_back(std::move(line));
    }
    return r;
  }
  void expectTriggerFor(const Result& r, const std::string& path, int item) {
    const auto trigger = r.outcome.trigger();
    ASSERT_TRUE(trigger) << json(r.outcome.messages).dump();
    EXPECT_EQ((*trigger)["path"], path);
    const Rect f = world_.nodes.at(item).frame.value();
    EXPECT_EQ((*trigger)["item"], json({f.x, f.y, f.width, f.height}));
  }
};

// What a resolution selects: the element written, the attribute and its members (none for
// AXSelected); or the line a selection not taken leaves.
struct Expected {
  int element = 0;
  std::string attribute;
  std::vector<int> members;
  std::string error;
};
Expected taken(int element, std::string attribute, std::vector<int> members = {}) {
  return Expected{element, std::move(attribute), std::move(members), ""};
}
Expected notTaken(std::string line) {
  return Expected{0, "", {}, std::move(line)};
}

// What each view selects, and what a selection not taken says. The report is the same either way.
TEST_F(SelectionTest, EachViewSelectsAsFinderTakesIt) {
  const std::string file = folder_.file("a.txt");
  const Item item{"a", "a", pathURLOf(file)};
  const struct {
    const char* what;
    // Builds the view; gives the point, the item reported and what is selected.
    std::function<std::tuple<Point, int, Expected>(sim::World&)> build;
  } cases[] = {
      {"list view, the date cell: the row's own flag",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderListView(w, kWindow, {item});
         const int dateCell = w.nodes.at(v.dateFields[0]).parent;
         const Rect cell = w.nodes.at(dateCell).frame.value();
         return std::tuple{Point{cell.x + 2, cell.y + 10}, v.rows[0],
                           taken(v.rows[0], "AXSelected")};
       }},
      {"list view, the Name field that carries the URL: the row it lies in",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderListView(w, kWindow, {item});
         return std::tuple{middle(w, v.nameFields[0]), v.nameFields[0],
                           taken(v.rows[0], "AXSelected")};
       }},
      {"list view, a row whose flag Finder does not let be written: the outline's rows",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderListView(w, kWindow, {item});
         w.nodes[v.rows[0]].settable["AXSelected"] = false;
         return std::tuple{middle(w, v.dateFields[0]), v.rows[0],
                           taken(v.outline, "AXSelectedRows", {v.rows[0]})};
       }},
      {"icon view, the image: the collection's children, the item group alone",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderIconView(w, kWindow, {item, item});
         const int collection = w.nodes.at(v.section).parent;
         return std::tuple{middle(w, v.images[1]), v.images[1],
                           taken(collection, "AXSelectedChildren", {v.items[1]})};
       }},
      {"icon view, the label: the same",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderIconView(w, kWindow, {item});
         const int collection = w.nodes.at(v.section).parent;
         const Rect group = w.nodes.at(v.items[0]).frame.value();
         return std::tuple{Point{group.x + 38, group.y + 80}, v.items[0],
                           taken(collection, "AXSelectedChildren", {v.items[0]})};
       }},
      {"icon view whose section takes the selection: the nearest container",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderIconView(w, kWindow, {item});
         w.nodes[v.section].settable["AXSelectedChildren"] = true;
         return std::tuple{middle(w, v.images[0]), v.images[0],
                           taken(v.section, "AXSelectedChildren", {v.items[0]})};
       }},
      {"Desktop icon: the group's children, the icon alone",
       [&](sim::World& w) {
         desktop_.file("d.txt");
         const auto d = finderworlds::addDesktop(w, {Item{"c.txt"}, Item{"d.txt"}});
         return std::tuple{middle(w, d.icons[1]), d.icons[1],
                           taken(d.group, "AXSelectedChildren", {d.icons[1]})};
       }},
      {"column view: nothing lets a selection be written",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderColumnView(w, kWindow, {item});
         return std::tuple{middle(w, v.itemTexts[0]), v.itemTexts[0],
                           notTaken("selection: not taken (nothing settable)")};
       }},
      {"a row in an outline that lists it only through a group: the write is refused",
       [&](sim::World& w) {
         const auto v = finderworlds::addFinderListView(w, kWindow, {item});
         w.nodes[v.rows[0]].settable["AXSelected"] = false;
         // The row moves into a group of the outline's.
         const int group =
             sim::addElement(w, v.outline, kFinderPid, "AXGroup", w.nodes.at(v.outline).frame);
         std::erase(w.nodes[v.outline].children, v.rows[0]);
         w.nodes[v.rows[0]].parent = group;
         w.nodes[group].children.push_back(v.rows[0]);
         return std::tuple{
             middle(w, v.dateFields[0]), v.rows[0],
             notTaken("selection: not taken (writing AXSelectedRows failed: -25201)")};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
    const auto [pointer, reported, expected] = c.build(world_);
    const Result r = resolveAt(pointer);
    const std::string path =
        std::string(c.what).rfind("Desktop", 0) == 0 ? desktop_.path() + "/d.txt" : file;
    expectTriggerFor(r, path, reported);
    const auto writes = selectionWrites();
    if (expected.error.empty()) {
      EXPECT_TRUE(r.errors.empty()) << json(r.errors).dump();
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].element, expected.element);
      EXPECT_EQ(writes[0].attribute, expected.attribute);
      EXPECT_EQ(writes[0].members, expected.members);
    } else {
      EXPECT_TRUE(writes.empty());
      EXPECT_EQ(r.errors, std::vector<std::string>{expected.error});
      // The report is the one a selection taken would have let out: the item's own flag made
      // settable changes nothing but the selection.
      world_.nodes[reported].settable["AXSelected"] = true;
      const Result taken = resolveAt(pointer);
      ASSERT_TRUE(taken.outcome.trigger() && r.outcome.trigger());
      json with = *taken.outcome.trigger(), without = *r.outcome.trigger();
      with.erase("shot");
      without.erase("shot");
      EXPECT_EQ(without, with);
      EXPECT_TRUE(taken.errors.empty()) << json(taken.errors).dump();
    }
  }
}

// A Finder that does not answer the question, or is out of the resolution's time, leaves the
// selection untaken and says why; the report goes out as it would have.
TEST_F(SelectionTest, FinderTooSlowToAskSaysWhy) {
  const std::string file = folder_.file("a.txt");
  const Item item{"a", "a", pathURLOf(file)};
  const struct {
    const char* what;
    double section, collection;  // seconds each takes to answer
    std::string error;
  } cases[] = {
      {"the collection answers after the 1.5 s a question may take", 0, 1.6,
       "selection: not taken (Finder did not answer: -25204)"},
      {"the elements above the image take the resolution's 3 s", 1.4, 0,
       "selection: not taken (out of time)"},
  };
  sim::clockFromSimulatedWaitsOnly(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = sim::basicWorld();
    const auto v = finderworlds::addFinderIconView(world_, kWindow, {item});
    world_.nodes[v.items[0]].delay = c.section;
    world_.nodes[v.section].delay = c.section;
    world_.nodes[world_.nodes.at(v.section).parent].delay = c.collection;
    const Result r = resolveAt(middle(world_, v.images[0]));
    expectTriggerFor(r, file, v.images[0]);
    EXPECT_TRUE(selectionWrites().empty());
    EXPECT_EQ(r.errors, std::vector<std::string>{c.error});
  }
  sim::clockFromSimulatedWaitsOnly(false);
}

// Only Finder's elements are asked or written: an item of another application is left alone,
// and so is a container of another application's above Finder's item.
TEST_F(SelectionTest, NothingOfAnotherApplicationIsAskedOrWritten) {
  constexpr int32_t kOther = 200;
  world_.apps.push_back(sim::App{kOther, "com.example.other", false, 0});
  const std::string file = folder_.file("a.txt");
  const std::string named = desktop_.file("b.txt");
  // An icon with its URL (the walk ends at it) and one found by name (the walk goes on through
  // the group).
  const auto d = finderworlds::addDesktop(world_, {Item{"x", "x", pathURLOf(file)}, Item{"b.txt"}});
  // The Desktop's group belongs to another process: its selection may be written, but not by us.
  world_.nodes[d.group].pid = kOther;
  for (const auto& [icon, path] : {std::pair{d.icons[0], file}, std::pair{d.icons[1], named}}) {
    SCOPED_TRACE(path);
    Result r = resolveAt(middle(world_, icon));
    expectTriggerFor(r, path, icon);
    EXPECT_TRUE(selectionWrites().empty());
    EXPECT_EQ(r.errors, std::vector<std::string>{"selection: not taken (nothing settable)"});
  }

  // An item of another application's, walked as it stands.
  world_.nodes[d.group].pid = kFinderPid;
  world_.nodes[d.icons[0]].pid = kOther;
  world_.nodes[d.icons[0]].settable["AXSelected"] = true;
  sim::setWorld(world_);
  const AXUIElement icon = elementOf(d.icons[0]);
  vennick::allowResolutionTime(icon);
  const vennick::Walk walk =
      vennick::walkUp(icon, [](const vennick::Attributes&) { return false; });
  ASSERT_TRUE(walk.last);
  testsupport::OutputCapture capture;
  {
    const vennick::ReadBudget budget(3.0);
    vennick::selectItem(walk, *walk.last, budget);
  }
  EXPECT_TRUE(selectionWrites().empty());
  EXPECT_EQ(capture.errLines(),
            std::vector<std::string>{"selection: not taken (another application's item)"});
}

// A miss selects nothing and says nothing about a selection.
TEST_F(SelectionTest, AMissSelectsNothing) {
  const std::string folder = folder_.folder("Folder");
  const auto v = finderworlds::addFinderIconView(world_, kWindow,
                                                 {Item{"Folder", "Folder", pathURLOf(folder)}});
  const Result r = resolveAt(middle(world_, v.images[0]));
  EXPECT_EQ(r.outcome.missReason(), "folder");
  EXPECT_TRUE(selectionWrites().empty());
  EXPECT_TRUE(r.errors.empty()) << json(r.errors).dump();
}

// ---- Through the helper's process ---------------------------------------------------------------

// The helper on a scene (the default one without a path), with its control channel.
class Helper {
 public:
  explicit Helper(const std::optional<std::string>& scene) {
    char folder[] = "/tmp/vennick-selection-XXXXXX";
    folder_ = ::mkdtemp(folder);
    const std::string socket = folder_ + "/control/socket";
    std::vector<std::pair<std::string, std::string>> environment{{"VENNICK_SIM_CONTROL", socket}};
    if (scene) environment.emplace_back("VENNICK_SIM_SCENE", *scene);
    process_ = std::make_unique<testsupport::HelperProcess>(environment);
    if (auto client = sim::ControlClient::connect(socket, 10)) {
      control_ = std::make_unique<sim::ControlClient>(std::move(*client));
    }
    // Gestures are recognised once the hook is installed.
    while (const auto line = process_->readLine(10)) {
      const auto parsed = testsupport::parseJsonLine(*line);
      if (parsed && parsed->value("type", "") == "status" && parsed->value("hook", false)) break;
    }
  }
  ~Helper() {
    process_.reset();
    std::filesystem::remove_all(folder_);
  }
  bool connected() const { return control_ != nullptr; }
  std::string ok(const std::string& request) {
    const std::string reply = control_->request(request).value_or("error no reply");
    EXPECT_EQ(reply.rfind("ok", 0), 0u) << request << " -> " << reply;
    return reply.size() > 3 ? reply.substr(3) : std::string();
  }
  // An Option + secondary click at the point; the message it brings and the diagnostic lines
  // written up to that report's backdrop line.
  std::pair<json, std::vector<std::string>> gesture(double x, double y) {
    const std::string where = " " + std::to_string(x) + " " + std::to_string(y) + " option";
    EXPECT_EQ(ok("event right-down" + where), "deleted");
    EXPECT_EQ(ok("event right-up" + where), "deleted");
    json message;
    while (const auto line = process_->readLine(10)) {
      const auto parsed = testsupport::parseJsonLine(*line);
      if (parsed && parsed->value("type", "") == "trigger") {
        message = *parsed;
        break;
      }
    }
    std::vector<std::string> errors;
    while (const auto line = process_->readErrorLine(10)) {
      if (line->rfind("backdrop: ", 0) == 0) break;
      if (*line != "mouse hook on") errors.push_back(*line);
    }
    return {message, errors};
  }
  json selected() { return json::parse(ok("selected")); }

 private:
  std::string folder_;
  std::unique_ptr<testsupport::HelperProcess> process_;
  std::unique_ptr<sim::ControlClient> control_;
};

json write(const std::string& element, const std::string& attribute, const json& value) {
  return {{"element", element}, {"attribute", attribute}, {"value", value}};
}

TEST(SelectionProcess, TheDefaultScenesRowAndDesktopIconAreSelected) {
  Helper helper(std::nullopt);
  ASSERT_TRUE(helper.connected());
  const auto [row, rowErrors] = helper.gesture(500, 214);
  ASSERT_EQ(row.value("type", ""), "trigger") << row;
  EXPECT_EQ(row["path"], helper.ok("root") + "/Documents/Report.pdf");
  EXPECT_TRUE(rowErrors.empty()) << json(rowErrors).dump();
  const auto [icon, iconErrors] = helper.gesture(1378, 88);
  ASSERT_EQ(icon.value("type", ""), "trigger") << icon;
  EXPECT_EQ(icon["path"], helper.ok("root") + "/Desktop/Welcome.txt");
  EXPECT_TRUE(iconErrors.empty()) << json(iconErrors).dump();
  EXPECT_EQ(helper.selected(),
            json({write("row-report", "AXSelected", true),
                  write("desktop-icons", "AXSelectedChildren", {"icon-welcome"})}));
}

TEST(SelectionProcess, FinderScenesIconItemIsSelectedAndAColumnItemIsSaidNotTaken) {
  Helper helper(std::string(VENNICK_SOURCE_DIR) + "/tests/scenes/finder.json");
  ASSERT_TRUE(helper.connected());
  const auto [icon, iconErrors] = helper.gesture(778, 158);
  ASSERT_EQ(icon.value("type", ""), "trigger") << icon;
  EXPECT_TRUE(iconErrors.empty()) << json(iconErrors).dump();
  const auto [label, labelErrors] = helper.gesture(778, 195);
  ASSERT_EQ(label.value("type", ""), "trigger") << label;
  EXPECT_TRUE(labelErrors.empty()) << json(labelErrors).dump();
  const auto [column, columnErrors] = helper.gesture(130, 556);
  ASSERT_EQ(column.value("type", ""), "trigger") << column;
  EXPECT_EQ(column["path"], helper.ok("root") + "/Cols/Two.txt");
  EXPECT_EQ(columnErrors, std::vector<std::string>{"selection: not taken (nothing settable)"});
  EXPECT_EQ(helper.selected(), json({write("icon-view", "AXSelectedChildren", {"item-photo"}),
                                     write("icon-view", "AXSelectedChildren", {"item-photo"})}));
}

}  // namespace
