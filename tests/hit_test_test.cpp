// The Finder hit test: the Accessibility route, the window-list fallback, and Finder's process as
// the main thread keeps it from the workspace's notices, never looked up on the tap's thread.
#include <gtest/gtest.h>

#include <functional>

#include "app/state.h"
#include "platform/sim/sim.h"
#include "tests/support/output_capture.h"
#include "trigger/hit_test.h"
#include "trigger/tap.h"

namespace {

using platform::Point;
using platform::Rect;
using sim::World;

constexpr int32_t kFinder = 100;
constexpr int32_t kOther = 200;
const Rect kFinderFrame{100, 100, 400, 300};

sim::Window makeWindow(int number, int32_t owner, std::optional<Rect> bounds, int axNode,
                       std::optional<double> alpha = 1.0) {
  sim::Window w;
  w.number = number;
  w.ownerPid = owner;
  w.bounds = bounds;
  w.axNode = axNode;
  w.alpha = alpha;
  return w;
}

// The window's element: an AXWindow of the application with a group filling it.
int addWindowElement(World& w, int32_t pid, Rect frame) {
  const int window = sim::addElement(w, 0, pid, "AXWindow", frame);
  sim::addElement(w, window, pid, "AXGroup", frame);
  return window;
}

// Finder (pid 100) with one window at kFinderFrame, its element included, and another
// application (pid 200) with no window yet.
World finderWorld() {
  World w = sim::basicWorld();
  w.apps.push_back(sim::App{kOther, "com.example.other", false, 0});
  w.windows.push_back(
      makeWindow(1, kFinder, kFinderFrame, addWindowElement(w, kFinder, kFinderFrame)));
  return w;
}

// The Finder window's element stops answering the position query, so the window list decides.
void finderElementFails(World& w, platform::AXError error = platform::kAXErrorCannotComplete) {
  for (auto& [id, node] : w.nodes) {
    if (node.pid == kFinder) node.hitError = error;
  }
}

void putInFront(World& w, sim::Window window) {
  w.windows.insert(w.windows.begin(), window);
}

const Point kInside{200.5, 150.25};

struct Case {
  const char* name;
  std::function<void(World&)> build;
  Point point;
  bool expected;
  int32_t finder;          // Finder's process as found at start-up
  size_t positionQueries;  // made through tapAX
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const Case kCases[] = {
    {"element of Finder", [](World&) {}, kInside, true, kFinder, 1},
    {"no Finder running: no query at all", [](World& w) { w.apps.erase(w.apps.begin()); }, kInside,
     false, 0, 0},
    {"only a terminated Finder: no query at all", [](World& w) { w.apps[0].terminated = true; },
     kInside, false, 0, 0},
    {"a terminated Finder and a running one: the running one",
     [](World& w) {
       w.apps[0].terminated = true;
       w.apps.push_back(sim::App{101, "com.apple.finder", false, 0});
       w.windows.clear();
       w.windows.push_back(
           makeWindow(1, 101, kFinderFrame, addWindowElement(w, 101, kFinderFrame)));
     },
     kInside, true, 101, 1},
    {"old Finder's entry gone, a new one without windows",
     [](World& w) {
       w.apps.erase(w.apps.begin());
       w.apps.push_back(sim::App{101, "com.apple.finder", false, 0});
     },
     kInside, false, 101, 1},
    {"two applications with Finder's id: the first listed is Finder",
     [](World& w) {
       w.apps.push_back(sim::App{300, "com.apple.finder", false, 0});
     },
     kInside, true, kFinder, 1},
    {"two applications with Finder's id: the second one's window is not Finder's",
     [](World& w) {
       w.apps.insert(w.apps.begin(), sim::App{300, "com.apple.finder", false, 0});
     },
     kInside, false, 300, 1},
    {"another application's element over a Finder window; the window list is not asked",
     [](World& w) {
       // A window list would look through this nearly invisible window to Finder's.
       putInFront(w, makeWindow(2, kOther, kFinderFrame, addWindowElement(w, kOther, kFinderFrame),
                                0.001));
     },
     kInside, false, kFinder, 1},
    {"Accessibility query times out over Finder: the window list decides",
     [](World& w) {
       for (auto& [id, node] : w.nodes) node.delay = 0.5;
     },
     kInside, true, kFinder, 1},
    {"query times out over another application's window: the window list says no",
     [](World& w) {
       putInFront(w,
                  makeWindow(2, kOther, kFinderFrame, addWindowElement(w, kOther, kFinderFrame)));
       for (auto& [id, node] : w.nodes) node.delay = 0.5;
     },
     kInside, false, kFinder, 1},
    {"query succeeds without an element: the window list decides",
     [](World& w) {
       for (auto& [id, node] : w.nodes) node.hitNoElement = true;
     },
     kInside, true, kFinder, 1},
    {"element's process id unreadable: the window list decides",
     [](World& w) {
       for (auto& [id, node] : w.nodes) node.pidFails = true;
     },
     kInside, true, kFinder, 1},
    {"nearly invisible overlay in front of Finder is looked through",
     [](World& w) {
       finderElementFails(w);
       putInFront(w, makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0, 0.009));
     },
     kInside, true, kFinder, 1},
    {"overlay of opacity 0.01 hides Finder",
     [](World& w) {
       finderElementFails(w);
       putInFront(w, makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0, 0.01));
     },
     kInside, false, kFinder, 1},
    {"overlay without an opacity entry hides Finder",
     [](World& w) {
       finderElementFails(w);
       putInFront(w, makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0, std::nullopt));
     },
     kInside, false, kFinder, 1},
    {"window without bounds is skipped whatever it covers",
     [](World& w) {
       finderElementFails(w);
       putInFront(w, makeWindow(2, kOther, std::nullopt, 0));
     },
     kInside, true, kFinder, 1},
    {"window whose bounds are no dictionary or no rectangle is skipped",
     [](World& w) {
       finderElementFails(w);
       for (auto bounds : {platform::PlistValue{std::string("0 0 1440 900")},
                           platform::PlistValue{platform::PlistDictionary{
                               {"X", {0.0}}, {"Y", {0.0}}, {"Width", {1440.0}}}}}) {
         sim::Window overlay;
         overlay.rawEntry = platform::PlistValue{platform::PlistDictionary{
             {std::string(platform::kCGWindowBounds), bounds},
             {std::string(platform::kCGWindowOwnerPID), {double(kOther)}}}};
         putInFront(w, overlay);
       }
     },
     kInside, true, kFinder, 1},
    {"point on Finder window's right edge is outside it",
     [](World& w) {
       finderElementFails(w);
       w.windows.push_back(makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0));
     },
     Point{500, 150}, false, kFinder, 1},
    {"point on Finder window's bottom edge is outside it",
     [](World& w) {
       finderElementFails(w);
       w.windows.push_back(makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0));
     },
     Point{200, 400}, false, kFinder, 1},
    {"point on Finder window's left and top edges is inside it",
     [](World& w) { finderElementFails(w); }, Point{100, 100}, true, kFinder, 1},
    {"no window under the point", [](World&) {}, Point{1000, 800}, false, kFinder, 1},
    {"window list unavailable",
     [](World& w) {
       finderElementFails(w);
       w.windowListFails = true;
     },
     kInside, false, kFinder, 1},
    {"window list with an entry that is no dictionary is unusable",
     [](World& w) {
       finderElementFails(w);
       sim::Window broken;
       broken.rawEntry = platform::PlistValue{std::string("window")};
       w.windows.push_back(broken);
     },
     kInside, false, kFinder, 1},
    {"Finder window without an owner entry",
     [](World& w) {
       finderElementFails(w);
       w.windows[0].rawEntry = platform::PlistValue{platform::PlistDictionary{
           {std::string(platform::kCGWindowBounds),
            {platform::PlistDictionary{
                {"X", {100.0}}, {"Y", {100.0}}, {"Width", {400.0}}, {"Height", {300.0}}}}}}};
     },
     kInside, false, kFinder, 1},
    {"owner entry that is no number",
     [](World& w) {
       finderElementFails(w);
       w.windows[0].rawEntry = platform::PlistValue{platform::PlistDictionary{
           {std::string(platform::kCGWindowBounds),
            {platform::PlistDictionary{
                {"X", {100.0}}, {"Y", {100.0}}, {"Width", {400.0}}, {"Height", {300.0}}}}},
           {std::string(platform::kCGWindowOwnerPID), {std::string("100")}}}};
     },
     kInside, false, kFinder, 1},
    {"alpha entry that is no number counts as opaque",
     [](World& w) {
       finderElementFails(w);
       sim::Window overlay;
       overlay.rawEntry = platform::PlistValue{platform::PlistDictionary{
           {std::string(platform::kCGWindowBounds),
            {platform::PlistDictionary{
                {"X", {0.0}}, {"Y", {0.0}}, {"Width", {1440.0}}, {"Height", {900.0}}}}},
           {std::string(platform::kCGWindowAlpha), {std::string("0")}},
           {std::string(platform::kCGWindowOwnerPID), {double(kOther)}}}};
       putInFront(w, overlay);
     },
     kInside, false, kFinder, 1},
    {"off-screen window in front is not in the list",
     [](World& w) {
       finderElementFails(w);
       sim::Window hidden = makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0);
       hidden.onScreen = false;
       putInFront(w, hidden);
     },
     kInside, true, kFinder, 1},
};

class HitTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    sim::setTimeScale(0.001);  // timeouts of 0.3 s pass in 0.3 ms
    sim::setWorld(sim::basicWorld());
    vennick::createGlobals();
  }
  void TearDown() override { sim::setTimeScale(1.0); }
};

TEST_P(HitTest, Answers) {
  const Case& c = GetParam();
  World w = finderWorld();
  c.build(w);
  sim::setWorld(w);
  vennick::createGlobals();  // start-up on this desktop

  EXPECT_EQ(vennick::isFinderAt(c.point), c.expected);
  EXPECT_EQ(vennick::currentFinderPid(), c.finder);
  const auto queries = sim::readWorld([](World& w) { return w.systemWideQueries; });
  ASSERT_EQ(queries.size(), c.positionQueries);
  if (!queries.empty()) {
    EXPECT_EQ(queries[0], c.point);
    // Asked through tapAX, whose timeout is 0.3 s.
    EXPECT_NEAR(sim::readWorld([](World& w) { return w.systemWideQueryTimeouts[0]; }), 0.3, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// The window-list road asks for the three entries it reads of every window; the list then holds
// nothing else, and entries that are not dictionaries come whole (they make the list unusable).
TEST(HitTestSequence, TheWindowListGivesOnlyTheEntriesAsked) {
  World w = finderWorld();
  sim::Window raw;
  raw.rawEntry = platform::PlistValue{
      platform::PlistDictionary{{std::string(platform::kCGWindowOwnerPID), {double(kOther)}},
                                {"kCGWindowName", {std::string("Overlay")}}}};
  w.windows.push_back(raw);
  sim::Window broken;
  broken.rawEntry = platform::PlistValue{std::string("window")};
  w.windows.push_back(broken);
  sim::setWorld(w);
  const auto list = platform::CGWindowListCopyWindowInfo(
      platform::kCGWindowListOptionOnScreenOnly, platform::kCGNullWindowID,
      {platform::kCGWindowBounds, platform::kCGWindowOwnerPID});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  const auto& finder = std::get<platform::PlistDictionary>((*list)[0].value);
  EXPECT_EQ(finder.size(), 2u);
  EXPECT_TRUE(finder.count(platform::kCGWindowBounds));
  EXPECT_EQ(std::get<double>(finder.at(std::string(platform::kCGWindowOwnerPID)).value), kFinder);
  const auto& overlay = std::get<platform::PlistDictionary>((*list)[1].value);
  EXPECT_EQ(overlay.size(), 1u);
  EXPECT_TRUE(overlay.count(platform::kCGWindowOwnerPID));
  EXPECT_EQ(std::get<std::string>((*list)[2].value), "window");
  // The whole list still has every entry.
  const auto whole = platform::CGWindowListCopyWindowInfo(platform::kCGWindowListOptionOnScreenOnly,
                                                          platform::kCGNullWindowID);
  ASSERT_TRUE(whole);
  EXPECT_GT(std::get<platform::PlistDictionary>((*whole)[0].value).size(), 3u);
}

// Finder's process is kept by the main thread from the workspace's notices: a Finder that
// launches counts once the main thread has heard of it, a Finder that quits stops counting at once
// (its process is gone), and one relaunched under a new id counts once heard of.
TEST(HitTestSequence, FinderIsFollowedThroughItsLaunchesAndTerminations) {
  sim::setTimeScale(0.001);
  World w = finderWorld();
  w.apps.erase(w.apps.begin());
  sim::setWorld(w);
  sim::resetMainLoop();
  vennick::createGlobals();
  EXPECT_EQ(vennick::currentFinderPid(), 0);
  EXPECT_FALSE(vennick::isFinderAt(kInside));

  sim::launchApplication(sim::App{kFinder, "com.apple.finder", false, 0});
  EXPECT_EQ(vennick::currentFinderPid(), 0);  // the notice waits for the main thread
  sim::runMainUntilIdle();
  EXPECT_EQ(vennick::currentFinderPid(), kFinder);
  EXPECT_TRUE(vennick::isFinderAt(kInside));

  ASSERT_TRUE(sim::terminateApplication(kFinder));
  EXPECT_EQ(vennick::currentFinderPid(), 0);  // before the notice: the process is gone
  EXPECT_FALSE(vennick::isFinderWindowAt(kInside));
  sim::runMainUntilIdle();
  EXPECT_EQ(vennick::finderProcess.load().pid, 0);

  ASSERT_TRUE(sim::relaunchApplication(kFinder, 107));
  sim::runMainUntilIdle();
  EXPECT_EQ(vennick::currentFinderPid(), 107);
  EXPECT_TRUE(vennick::isFinderAt(kInside));

  // Another application with Finder's bundle identifier launching later leaves Finder as it is.
  sim::launchApplication(sim::App{300, "com.apple.finder", false, 0});
  sim::runMainUntilIdle();
  EXPECT_EQ(vennick::currentFinderPid(), 107);
  sim::resetMainLoop();
  sim::setTimeScale(1.0);
}

// Finder ends and, before the main thread has heard of it, another process is given Finder's old
// id and shows a window under the pointer: it is not taken for Finder, on either road.
TEST(HitTestSequence, AProcessGivenFindersOldIdIsNotFinder) {
  sim::setTimeScale(0.001);
  sim::setWorld(finderWorld());
  sim::resetMainLoop();
  vennick::createGlobals();
  ASSERT_TRUE(vennick::isFinderAt(kInside));

  ASSERT_TRUE(sim::terminateApplication(kFinder));
  sim::launchApplication(sim::App{kFinder, "com.example.other", false, 0});
  // The same window and element, now the other process's (its id is the same).
  EXPECT_FALSE(vennick::isFinderAt(kInside));
  EXPECT_FALSE(vennick::isFinderWindowAt(kInside));
  EXPECT_EQ(vennick::currentFinderPid(), 0);
  sim::withWorld([](World& w) { finderElementFails(w); });
  EXPECT_FALSE(vennick::isFinderAt(kInside));

  // Once the notices are in, no Finder is kept.
  sim::runMainUntilIdle();
  EXPECT_EQ(vennick::finderProcess.load().pid, 0);
  sim::resetMainLoop();
  sim::setTimeScale(1.0);
}

// LaunchServices answers with no time limit; a trigger press in the tap's callback never waits
// for it, on either road of the hit test.
TEST(HitTestSequence, ATriggerPressNeverWaitsForLaunchServices) {
  for (bool accessibility : {true, false}) {
    SCOPED_TRACE(accessibility ? "Accessibility road" : "window-list road");
    World w = finderWorld();
    if (!accessibility) finderElementFails(w);
    sim::setTimeScale(1.0);
    sim::setWorld(w);
    sim::resetMainLoop();
    vennick::createGlobals();
    testsupport::OutputCapture quiet;
    ASSERT_TRUE(vennick::startTap());
    sim::setTimeScale(0.001);
    sim::withWorld([](World& w) { w.launchServicesDelay = 60; });
    const sim::EventRecord press = sim::injectEventRecorded(sim::InputEvent{
        platform::kCGEventRightMouseDown, kInside, platform::kCGEventFlagMaskAlternate});
    EXPECT_EQ(press.fate, sim::Fate::deleted);
    EXPECT_LT(press.held, 0.5);
    EXPECT_EQ(vennick::currentFinderPid(), kFinder);
    sim::drainQueues();
  }
  sim::resetMainLoop();
  sim::setTimeScale(1.0);
}

}  // namespace
