// The Finder hit test: the Accessibility route, the window-list fallback, and the caching of
// Finder's process id.
#include <gtest/gtest.h>

#include <functional>

#include "app/state.h"
#include "platform/sim/sim.h"
#include "trigger/hit_test.h"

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
  int32_t cachedBefore;  // finderPid when the test starts
  bool expected;
  int32_t cachedAfter;
  size_t positionQueries;  // made through tapAX
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const Case kCases[] = {
    {"element of Finder", [](World&) {}, kInside, 0, true, kFinder, 1},
    {"no Finder running: no query at all", [](World& w) { w.apps.erase(w.apps.begin()); }, kInside,
     0, false, 0, 0},
    {"only a terminated Finder; the stale cache is dropped",
     [](World& w) { w.apps[0].terminated = true; }, kInside, kFinder, false, 0, 0},
    {"Finder relaunched under a new id is found and cached",
     [](World& w) {
       w.apps[0].terminated = true;
       w.apps.push_back(sim::App{101, "com.apple.finder", false, 0});
       w.windows.clear();
       w.windows.push_back(
           makeWindow(1, 101, kFinderFrame, addWindowElement(w, 101, kFinderFrame)));
     },
     kInside, kFinder, true, 101, 1},
    {"old Finder's entry gone, new one found",
     [](World& w) {
       w.apps.erase(w.apps.begin());
       w.apps.push_back(sim::App{101, "com.apple.finder", false, 0});
     },
     kInside, kFinder, false, 101, 1},
    {"a cached Finder that still runs is kept, even behind another with the id",
     [](World& w) {
       w.apps.insert(w.apps.begin(), sim::App{300, "com.apple.finder", false, 0});
     },
     kInside, kFinder, true, kFinder, 1},
    {"two applications with Finder's id: the first listed is Finder",
     [](World& w) {
       w.apps.push_back(sim::App{300, "com.apple.finder", false, 0});
     },
     kInside, 0, true, kFinder, 1},
    {"two applications with Finder's id: the second one's window is not Finder's",
     [](World& w) {
       w.apps.insert(w.apps.begin(), sim::App{300, "com.apple.finder", false, 0});
     },
     kInside, 0, false, 300, 1},
    {"another application's element over a Finder window; the window list is not asked",
     [](World& w) {
       // A window list would look through this nearly invisible window to Finder's.
       putInFront(w, makeWindow(2, kOther, kFinderFrame, addWindowElement(w, kOther, kFinderFrame),
                                0.001));
     },
     kInside, 0, false, kFinder, 1},
    {"Accessibility query times out over Finder: the window list decides",
     [](World& w) {
       for (auto& [id, node] : w.nodes) node.delay = 0.5;
     },
     kInside, 0, true, kFinder, 1},
    {"query times out over another application's window: the window list says no",
     [](World& w) {
       putInFront(w,
                  makeWindow(2, kOther, kFinderFrame, addWindowElement(w, kOther, kFinderFrame)));
       for (auto& [id, node] : w.nodes) node.delay = 0.5;
     },
     kInside, 0, false, kFinder, 1},
    {"query succeeds without an element: the window list decides",
     [](World& w) {
       for (auto& [id, node] : w.nodes) node.hitNoElement = true;
     },
     kInside, 0, true, kFinder, 1},
    {"element's process id unreadable: the window list decides",
     [](World& w) {
       for (auto& [id, node] : w.nodes) node.pidFails = true;
     },
     kInside, 0, true, kFinder, 1},
    {"nearly invisible overlay in front of Finder is looked through",
     [](World& w) {
       finderElementFails(w);
       putInFront(w, makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0, 0.009));
     },
     kInside, 0, true, kFinder, 1},
    {"overlay of opacity 0.01 hides Finder",
     [](World& w) {
       finderElementFails(w);
       putInFront(w, makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0, 0.01));
     },
     kInside, 0, false, kFinder, 1},
    {"overlay without an opacity entry hides Finder",
     [](World& w) {
       finderElementFails(w);
       putInFront(w, makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0, std::nullopt));
     },
     kInside, 0, false, kFinder, 1},
    {"window without bounds is skipped whatever it covers",
     [](World& w) {
       finderElementFails(w);
       putInFront(w, makeWindow(2, kOther, std::nullopt, 0));
     },
     kInside, 0, true, kFinder, 1},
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
     kInside, 0, true, kFinder, 1},
    {"point on Finder window's right edge is outside it",
     [](World& w) {
       finderElementFails(w);
       w.windows.push_back(makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0));
     },
     Point{500, 150}, 0, false, kFinder, 1},
    {"point on Finder window's bottom edge is outside it",
     [](World& w) {
       finderElementFails(w);
       w.windows.push_back(makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0));
     },
     Point{200, 400}, 0, false, kFinder, 1},
    {"point on Finder window's left and top edges is inside it",
     [](World& w) { finderElementFails(w); }, Point{100, 100}, 0, true, kFinder, 1},
    {"no window under the point", [](World&) {}, Point{1000, 800}, 0, false, kFinder, 1},
    {"window list unavailable",
     [](World& w) {
       finderElementFails(w);
       w.windowListFails = true;
     },
     kInside, 0, false, kFinder, 1},
    {"window list with an entry that is no dictionary is unusable",
     [](World& w) {
       finderElementFails(w);
       sim::Window broken;
       broken.rawEntry = platform::PlistValue{std::string("window")};
       w.windows.push_back(broken);
     },
     kInside, 0, false, kFinder, 1},
    {"Finder window without an owner entry",
     [](World& w) {
       finderElementFails(w);
       w.windows[0].rawEntry = platform::PlistValue{platform::PlistDictionary{
           {std::string(platform::kCGWindowBounds),
            {platform::PlistDictionary{
                {"X", {100.0}}, {"Y", {100.0}}, {"Width", {400.0}}, {"Height", {300.0}}}}}}};
     },
     kInside, 0, false, kFinder, 1},
    {"owner entry that is no number",
     [](World& w) {
       finderElementFails(w);
       w.windows[0].rawEntry = platform::PlistValue{platform::PlistDictionary{
           {std::string(platform::kCGWindowBounds),
            {platform::PlistDictionary{
                {"X", {100.0}}, {"Y", {100.0}}, {"Width", {400.0}}, {"Height", {300.0}}}}},
           {std::string(platform::kCGWindowOwnerPID), {std::string("100")}}}};
     },
     kInside, 0, false, kFinder, 1},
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
     kInside, 0, false, kFinder, 1},
    {"off-screen window in front is not in the list",
     [](World& w) {
       finderElementFails(w);
       sim::Window hidden = makeWindow(2, kOther, Rect{0, 0, 1440, 900}, 0);
       hidden.onScreen = false;
       putInFront(w, hidden);
     },
     kInside, 0, true, kFinder, 1},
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

TEST_P(HitTest, AnswersAndCaches) {
  const Case& c = GetParam();
  World w = finderWorld();
  c.build(w);
  sim::setWorld(w);
  vennick::finderPid = c.cachedBefore;

  EXPECT_EQ(vennick::isFinderAt(c.point), c.expected);
  EXPECT_EQ(vennick::finderPid, c.cachedAfter);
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

TEST(HitTestSequence, NoFinderSearchesAgainOnEveryCallUntilOneStarts) {
  sim::setWorld(sim::basicWorld());
  vennick::createGlobals();
  World w = finderWorld();
  w.apps.erase(w.apps.begin());
  sim::setWorld(w);

  EXPECT_EQ(vennick::currentFinderPid(), 0);
  EXPECT_EQ(vennick::currentFinderPid(), 0);
  EXPECT_FALSE(vennick::isFinderAt(kInside));
  sim::withWorld([](World& w) {
    w.apps.push_back(sim::App{kFinder, "com.apple.finder", false, 0});
  });
  EXPECT_EQ(vennick::currentFinderPid(), kFinder);
  EXPECT_TRUE(vennick::isFinderAt(kInside));

  // Finder quits and comes back under a new id: the first call afterwards finds the new one.
  sim::withWorld([](World& w) {
    w.apps.back().terminated = true;
    w.apps.push_back(sim::App{107, "com.apple.finder", false, 0});
  });
  EXPECT_EQ(vennick::currentFinderPid(), 107);
  EXPECT_EQ(vennick::finderPid, 107);
}

// The window list route asks for Finder's id itself: a window left behind by a Finder that has
// ended no longer counts.
TEST(HitTestSequence, WindowRouteAsksForFinderAgain) {
  sim::setTimeScale(0.001);
  sim::setWorld(sim::basicWorld());
  vennick::createGlobals();
  World w = finderWorld();
  finderElementFails(w);
  sim::setWorld(w);
  EXPECT_TRUE(vennick::isFinderWindowAt(kInside));
  sim::withWorld([](World& w) { w.apps[0].terminated = true; });
  EXPECT_FALSE(vennick::isFinderWindowAt(kInside));
  EXPECT_EQ(vennick::finderPid, 0);
  sim::setTimeScale(1.0);
}

}  // namespace
