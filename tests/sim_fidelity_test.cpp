// Where the simulated platform refuses the kindnesses macOS does not offer: Accessibility calls
// without the permission, the frozen screen-recording answer and capture without the permission,
// the position query by window order, key events without input monitoring, slow tap callbacks,
// taps that die silently, input held by a tap whose permission was revoked, and the stack size of
// secondary threads. Each behaviour also has its scene key for the old way.
#include <pthread.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/accessibility.h"
#include "platform/runtime.h"
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"

namespace {

using namespace platform;
using sim::World;

constexpr int32_t kFinder = 100;
constexpr int32_t kOther = 300;

sim::Window window(int number, int32_t owner, Rect bounds, int axNode = 0) {
  sim::Window w;
  w.number = number;
  w.ownerPid = owner;
  w.bounds = bounds;
  w.axNode = axNode;
  return w;
}

AXError hitAt(double x, double y, AXUIElement* element) {
  static AXUIElement systemWide = AXUIElementCreateSystemWide();
  return AXUIElementCopyElementAtPosition(systemWide, float(x), float(y), element);
}

class SimFidelity : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setTimeScale(0.001);
    sim::resetMainLoop();
    sim::resetMessagingTimeout();
  }
  void TearDown() override {
    sim::resetMainLoop();
    sim::setTimeScale(1.0);
  }
};

// ---- Accessibility -----------------------------------------------------------------------------

TEST_F(SimFidelity, AccessibilityCallsWithoutThePermissionAnswerAPIDisabled) {
  World w = sim::basicWorld();
  const int app = sim::addElement(w, 0, kFinder, "AXApplication");
  const int win = sim::addElement(w, app, kFinder, "AXWindow", Rect{0, 0, 100, 100});
  w.windows.push_back(window(1, kFinder, Rect{0, 0, 100, 100}, win));
  w.nodes[win].settable["AXSelected"] = true;
  sim::setWorld(w);
  AXUIElement element;
  ASSERT_EQ(hitAt(50, 50, &element), kAXErrorSuccess);

  for (bool oldWay : {false, true}) {
    sim::withWorld([&](World& w) {
      w.accessibilityTrusted = false;
      w.axAnswersWithoutPermission = oldWay;
    });
    const AXError expected = oldWay ? kAXErrorSuccess : kAXErrorAPIDisabled;
    AXUIElement again;
    EXPECT_EQ(hitAt(50, 50, &again), expected);
    std::optional<AXValue> role;
    EXPECT_EQ(AXUIElementCopyAttributeValue(element, "AXRole", &role), expected);
    EXPECT_EQ(AXUIElementSetAttributeValue(element, "AXSelected", AXValue{true}), expected);
    bool settable = false;
    EXPECT_EQ(AXUIElementIsAttributeSettable(element, "AXSelected", &settable), expected);
    // The process id is held in the element; nothing is asked of anyone.
    int32_t pid = 0;
    EXPECT_EQ(AXUIElementGetPid(element, &pid), kAXErrorSuccess);
    EXPECT_EQ(pid, kFinder);
  }
}

// Windows in order; inside a window the front-most child (the last) that holds the point; a
// window without a tree answers for its owner, or fails, unless it ignores the pointer.
TEST_F(SimFidelity, PositionQueryByWindowOrderFrontMostChildFirst) {
  World w = sim::basicWorld();
  w.apps.push_back(sim::App{kOther, "com.example.other", false, 0});
  w.apps.push_back(sim::App{400, "com.example.plain", false, 0});
  const int finder = sim::addElement(w, 0, kFinder, "AXApplication");
  const int win = sim::addElement(w, finder, kFinder, "AXWindow", Rect{0, 0, 400, 400});
  const int back = sim::addElement(w, win, kFinder, "AXGroup", Rect{0, 0, 200, 200});
  const int front = sim::addElement(w, win, kFinder, "AXGroup", Rect{100, 100, 200, 200});
  const int other = sim::addElement(w, 0, kOther, "AXApplication");
  w.apps[1].axRoot = other;
  w.windows.push_back(window(3, kOther, Rect{300, 300, 50, 50}));  // the owner has a tree
  w.windows.push_back(window(4, 400, Rect{0, 300, 50, 50}));       // the owner has none
  w.windows.push_back(window(5, 999, Rect{50, 300, 50, 50}));      // no such application
  sim::Window passThrough = window(6, kOther, Rect{0, 0, 50, 50});
  passThrough.ignoresPointer = true;
  w.windows.push_back(passThrough);
  w.windows.push_back(window(1, kFinder, Rect{0, 0, 400, 400}, win));
  sim::setWorld(w);

  const struct {
    double x, y;
    AXError error;
    int node;
  } cases[] = {
      {150, 150, kAXErrorSuccess, front},  // both groups hold it: the later one is in front
      {50, 50, kAXErrorSuccess, back},     // through the window that ignores the pointer
      {320, 320, kAXErrorSuccess, other},  // the other application's element
      {10, 310, kAXErrorCannotComplete, 0}, {60, 310, kAXErrorCannotComplete, 0},
      {500, 500, kAXErrorNoValue, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    AXUIElement element;
    EXPECT_EQ(hitAt(c.x, c.y, &element), c.error);
    EXPECT_EQ(sim::elementNode(element), c.node);
  }
}

// ---- Screen recording ------------------------------------------------------------------------

TEST_F(SimFidelity, ScreenRecordingPreflightIsFrozenAtItsFirstAnswer) {
  World w = sim::basicWorld();
  w.screenRecording = false;
  sim::setWorld(w);
  EXPECT_FALSE(CGPreflightScreenCaptureAccess());
  sim::withWorld([](World& w) { w.screenRecording = true; });
  EXPECT_FALSE(CGPreflightScreenCaptureAccess());
  // The old, live answer on request; a new world is a new process.
  sim::withWorld([](World& w) { w.screenRecordingLive = true; });
  EXPECT_TRUE(CGPreflightScreenCaptureAccess());
  sim::setWorld(sim::basicWorld());
  EXPECT_TRUE(CGPreflightScreenCaptureAccess());
  sim::withWorld([](World& w) { w.screenRecording = false; });
  EXPECT_TRUE(CGPreflightScreenCaptureAccess());
}

TEST_F(SimFidelity, CaptureFailsWithoutThePermissionWhateverThePreflightSaid) {
  sim::setWorld(sim::basicWorld());
  ASSERT_TRUE(CGPreflightScreenCaptureAccess());
  sim::withWorld([](World& w) { w.screenRecording = false; });
  std::promise<bool> content;
  SCShareableContentGet(
      false, true, [&](std::optional<SCShareableContent> c) { content.set_value(c.has_value()); });
  EXPECT_FALSE(content.get_future().get());
  // The legacy call is there, but gives no image.
  ASSERT_TRUE(sim::readWorld([](World& w) { return w.capture.legacyAvailable; }));
  EXPECT_FALSE(CGWindowListCreateImageLookedUp(Rect{0, 0, 10, 10}, 1, 0, 0));
}

// ---- Event taps --------------------------------------------------------------------------------

std::vector<uint32_t> seenTypes;
double callbackWait = 0;  // simulated seconds each callback spends

CGEventObject* slowCallback(void*, uint32_t type, CGEventObject*, void*) {
  seenTypes.push_back(type);
  if (type < 64) sim::sleepSimulated(callbackWait);
  return nullptr;  // deletes what it can
}

CFMachPort installTap(uint64_t mask) {
  CFMachPort tap = CGEventTapCreate(1, 0, 0, mask, slowCallback, nullptr);
  if (!tap) return tap;
  CFRunLoopAddSource(CFRunLoopGetMain(), CFMachPortCreateRunLoopSource(tap, 0),
                     kCFRunLoopCommonModes);
  CGEventTapEnable(tap, true);
  return tap;
}

class SimTaps : public SimFidelity {
 protected:
  void SetUp() override {
    SimFidelity::SetUp();
    sim::setWorld(sim::basicWorld());
    seenTypes.clear();
    callbackWait = 0;
  }
};

TEST_F(SimTaps, WithoutInputMonitoringKeyBitsAreClearedSilently) {
  sim::withWorld([](World& w) { w.inputMonitoring = false; });
  const uint64_t keys = (1u << kCGEventKeyDown) | (1u << kCGEventKeyUp);
  EXPECT_FALSE(installTap(keys));  // nothing left: refused
  ASSERT_TRUE(installTap(keys | (1u << kCGEventLeftMouseDown)));
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{kCGEventKeyDown, {1, 1}}), sim::Fate::passed);
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{kCGEventLeftMouseDown, {1, 1}}), sim::Fate::deleted);
  EXPECT_EQ(seenTypes, std::vector<uint32_t>{kCGEventLeftMouseDown});
  // Granting it later does not change a tap already made.
  sim::withWorld([](World& w) { w.inputMonitoring = true; });
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{kCGEventKeyDown, {1, 1}}), sim::Fate::passed);
}

TEST_F(SimTaps, ACallbackOverItsBudgetIsSwitchedOffAndToldSo) {
  CFMachPort tap = installTap(1u << kCGEventLeftMouseDown);
  callbackWait = 1.5;
  const sim::EventRecord slow = sim::injectEventRecorded(sim::InputEvent{1, {0, 0}});
  // Not waited for beyond the budget: the event went on untouched.
  EXPECT_EQ(slow.fate, sim::Fate::passed);
  EXPECT_DOUBLE_EQ(slow.held, 1.0);
  EXPECT_FALSE(CGEventTapIsEnabled(tap));
  EXPECT_EQ(seenTypes, (std::vector<uint32_t>{1, kCGEventTapDisabledByTimeout}));
  // Switched on again, a callback within the budget deletes as before.
  CGEventTapEnable(tap, true);
  callbackWait = 0.9;
  const sim::EventRecord quick = sim::injectEventRecorded(sim::InputEvent{1, {0, 0}});
  EXPECT_EQ(quick.fate, sim::Fate::deleted);
  EXPECT_DOUBLE_EQ(quick.held, 0.9);
  // Without a budget (the old way) nothing is switched off.
  sim::withWorld([](World& w) { w.tapCallbackBudget.reset(); });
  callbackWait = 50;
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{1, {0, 0}}), sim::Fate::deleted);
  EXPECT_TRUE(CGEventTapIsEnabled(tap));
}

TEST_F(SimTaps, ATapDiesWithoutANotification) {
  CFMachPort tap = installTap(1u << kCGEventLeftMouseDown);
  sim::killTaps(/*forGood=*/false);
  EXPECT_FALSE(CGEventTapIsEnabled(tap));
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{1, {0, 0}}), sim::Fate::passed);
  EXPECT_TRUE(seenTypes.empty());
  CGEventTapEnable(tap, true);
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{1, {0, 0}}), sim::Fate::deleted);

  // Dead for good: enabling does nothing; a new tap works.
  sim::killTaps(/*forGood=*/true);
  CGEventTapEnable(tap, true);
  EXPECT_FALSE(CGEventTapIsEnabled(tap));
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{1, {0, 0}}), sim::Fate::passed);
  CFMachPortInvalidate(tap);
  EXPECT_FALSE(sim::tapInstalled());
  ASSERT_TRUE(installTap(1u << kCGEventLeftMouseDown));
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{1, {0, 0}}), sim::Fate::deleted);
}

// Revoking Accessibility while an active tap runs: input waits on the tap, undelivered, until the
// tap leaves the run loop (or the world's bound passes).
TEST_F(SimTaps, RevokedPermissionHoldsInputUntilTheTapIsRemoved) {
  CFMachPort tap = installTap(1u << kCGEventLeftMouseDown);
  CFRunLoopSource source = CFMachPortCreateRunLoopSource(tap, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  sim::withWorld([](World& w) {
    w.accessibilityTrusted = false;
    w.revokedTapHold = 1e6;  // only the removal below ends the wait
  });
  std::promise<sim::EventRecord> done;
  std::future<sim::EventRecord> record = done.get_future();
  std::thread user([&] { done.set_value(sim::injectEventRecorded(sim::InputEvent{1, {0, 0}})); });
  // Once the event waits on the tap, it is still held after a good while (5 simulated seconds).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sim::inputsBeingHeld() == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sim::inputsBeingHeld(), 1);
  sim::runMainFor(5);
  EXPECT_EQ(record.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  CFRunLoopRemoveSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  while (record.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    sim::runMainFor(0.1);
  }
  user.join();
  const sim::EventRecord held = record.get();
  EXPECT_FALSE(held.delivered);
  EXPECT_EQ(held.fate, sim::Fate::passed);
  EXPECT_GE(held.held, 5);
  EXPECT_TRUE(seenTypes.empty());
}

TEST_F(SimTaps, RevokedPermissionHoldsInputAtMostTheBound) {
  installTap(1u << kCGEventLeftMouseDown);
  sim::withWorld([](World& w) {
    w.accessibilityTrusted = false;
    w.revokedTapHold = 2;
  });
  const sim::EventRecord held = sim::injectEventRecorded(sim::InputEvent{1, {0, 0}});
  EXPECT_FALSE(held.delivered);
  EXPECT_DOUBLE_EQ(held.held, 2);
  // The old way: the tap goes on working without the permission.
  sim::withWorld([](World& w) { w.revokedTapHold = 0; });
  const sim::EventRecord kind = sim::injectEventRecorded(sim::InputEvent{1, {0, 0}});
  EXPECT_EQ(kind.fate, sim::Fate::deleted);
  EXPECT_EQ(kind.held, 0);
}

// ---- Threads -----------------------------------------------------------------------------------

size_t ownStackSize() {
#ifdef __APPLE__
  return pthread_get_stacksize_np(pthread_self());
#else
  pthread_attr_t attributes;
  pthread_getattr_np(pthread_self(), &attributes);
  size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
#endif
}

TEST_F(SimFidelity, SecondaryThreadsHaveThePlatformsSmallStacks) {
  EXPECT_GE(sim::secondaryThreadStackSize(), size_t{512 * 1024});
  EXPECT_LE(sim::secondaryThreadStackSize(), size_t{4 * 512 * 1024});
  std::promise<size_t> reader;
  NSThreadStart([&] { reader.set_value(ownStackSize()); });
  EXPECT_EQ(reader.get_future().get(), sim::secondaryThreadStackSize());
  std::promise<size_t> queued;
  const DispatchQueue queue = dispatchQueueCreateSerial("test.stack");
  dispatchAsync(queue, [&] { queued.set_value(ownStackSize()); });
  EXPECT_EQ(queued.get_future().get(), sim::secondaryThreadStackSize());
  sim::drainQueues();
}

// ---- Scene keys --------------------------------------------------------------------------------

TEST(SimFidelityScene, BehaviourKeysAskForTheOldWays) {
  const sim::SceneContext context{"/tmp/root", 1};
  std::string error;
  const auto scene = sim::parseScene(R"({
    "permissions": {"inputMonitoring": false},
    "behaviour": {"perHandleTimeouts": true, "tapCallbackBudget": null, "revokedTapHold": 0,
                  "screenRecordingLive": true, "axAnswersWithoutPermission": true}})",
                                     "s.json", context, &error);
  ASSERT_TRUE(scene) << error;
  const World& w = scene->world;
  EXPECT_FALSE(w.inputMonitoring);
  EXPECT_TRUE(w.perHandleTimeouts);
  EXPECT_FALSE(w.tapCallbackBudget);
  EXPECT_EQ(w.revokedTapHold, 0);
  EXPECT_TRUE(w.screenRecordingLive);
  EXPECT_TRUE(w.axAnswersWithoutPermission);
  const auto defaults = sim::parseScene("{}", "s.json", context, &error);
  ASSERT_TRUE(defaults) << error;
  EXPECT_TRUE(defaults->world.inputMonitoring);
  EXPECT_FALSE(defaults->world.perHandleTimeouts);
  EXPECT_EQ(defaults->world.tapCallbackBudget, std::optional<double>(1.0));
  EXPECT_GT(defaults->world.revokedTapHold, 0);
  EXPECT_FALSE(defaults->world.screenRecordingLive);
  EXPECT_FALSE(defaults->world.axAnswersWithoutPermission);
  for (const char* bad :
       {R"({"behaviour": {"tapCallbackBudget": 0}})", R"({"behaviour": {"revokedTapHold": -1}})",
        R"({"behaviour": {"kind": true}})"}) {
    EXPECT_FALSE(sim::parseScene(bad, "s.json", context, &error)) << bad;
  }
}

}  // namespace
