// The event tap against a platform that is not kind to it: hit tests in the tap's callback stay
// within 0.3 s whatever the resolutions before them did to the messaging timeout, and the tap
// watch brings back a tap the system switched off or lost, and takes the tap away (telling the
// host) while the Accessibility permission is withdrawn, so that input never waits on it. A tap
// that comes back holds no release from before; the main thread never waits long on a tap's
// thread that is busy.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "app/state.h"
#include "platform/runtime.h"
#include "platform/sim/sim.h"
#include "resolve/resolver.h"
#include "tests/support/finder_worlds.h"
#include "tests/support/output_capture.h"
#include "trigger/tap.h"

namespace {

using finderworlds::Item;
using platform::Point;
using platform::Rect;
using sim::World;
using testsupport::OutputCapture;

const char kHookOn[] = "{\"type\":\"status\",\"hook\":true,\"trusted\":true}";
const char kHookLost[] = "{\"type\":\"status\",\"hook\":false,\"trusted\":false}";
const char kHookBroken[] = "{\"type\":\"status\",\"hook\":false,\"trusted\":true}";

const Rect kWindow{100, 100, 780, 400};
const Point kElsewhere{1200, 800};

constexpr uint64_t kOpt = platform::kCGEventFlagMaskAlternate;
constexpr uint64_t kCtl = platform::kCGEventFlagMaskControl;
constexpr uint64_t kCmd = platform::kCGEventFlagMaskCommand;
constexpr int64_t kSpace = 49;

sim::InputEvent optionRightDown(Point p) {
  return sim::InputEvent{platform::kCGEventRightMouseDown, p, platform::kCGEventFlagMaskAlternate};
}
sim::InputEvent rightUp(Point p) {
  return sim::InputEvent{platform::kCGEventRightMouseUp, p, platform::kCGEventFlagMaskAlternate};
}

sim::InputEvent input(uint32_t type, Point at, uint64_t flags = 0, int64_t button = 0) {
  sim::InputEvent e{type, at, flags};
  e.buttonNumber = button;
  return e;
}
sim::InputEvent key(uint32_t type, Point at, uint64_t flags, int64_t repeat = 0) {
  sim::InputEvent e{type, at, flags};
  e.keycode = kSpace;
  e.autorepeat = repeat;
  return e;
}

// Holds the tap's thread in a block of its own until released. Should the code under test wait for
// that thread without a limit, it would wait for this hold; the hold lets go by itself after
// 20 s so that such a test fails instead of hanging.
class TapThreadHold {
 public:
  TapThreadHold() : state_(std::make_shared<State>()) {
    platform::CFRunLoopPerformBlock(vennick::tapLoop, [state = state_] {
      std::unique_lock lock(state->mutex);
      state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state->released; });
      state->over = true;
    });
  }
  ~TapThreadHold() { release(); }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }
  // Whether the tap's thread is still held (or not yet there).
  bool holding() const {
    std::lock_guard lock(state_->mutex);
    return !state_->over;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool over = false;
  };
  std::shared_ptr<State> state_;
};

long hookLines(OutputCapture& capture) {
  const std::vector<std::string> lines = capture.errLines();
  return std::count(lines.begin(), lines.end(), "mouse hook on");
}

class TapWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setTimeScale(0.01);
    // The world is made before any output is captured: the first one may start a process that
    // would keep the capture's pipe open.
    sim::setWorld(sim::basicWorld());
    sim::drainQueues();
    sim::resetMainLoop();
    world_ = sim::basicWorld();
    world_.screenRecording = false;  // the placeholder backdrop: no capture threads to wait for
    view_ = finderworlds::addListView(world_, kWindow, folder_.url(), {Item{"a.txt"}});
    folder_.file("a.txt");
    over_ = finderworlds::middle(world_, view_.nameFields[0]);
  }
  void TearDown() override {
    sim::drainQueues();
    sim::resetMainLoop();
    sim::setTimeScale(1.0);
  }
  // Installs the world and starts as the helper does: globals, "ready", the watch, the hook.
  void start() {
    sim::setWorld(world_);
    vennick::createGlobals();
    vennick::announceAndHook(/*withReader=*/false);
  }
  // A whole gesture; true when both its events were deleted. The resolution it starts is waited
  // for.
  bool gestureWorks() {
    const bool press = sim::injectEvent(optionRightDown(over_)) == sim::Fate::deleted;
    const bool release = sim::injectEvent(rightUp(over_)) == sim::Fate::deleted;
    sim::drainQueues();
    return press && release;
  }

  finderworlds::TempFolder folder_;
  World world_;
  finderworlds::ListView view_;
  Point over_;
};

// A Finder that takes 1 s for every answer: the tap's hit test gives up after 0.3 s and the window
// list decides, before and after any number of resolutions, under either timeout model.
TEST_F(TapWatch, ASlowFinderNeverHoldsATriggerPressLongerThanTheTapTimeout) {
  for (bool perHandle : {false, true}) {
    SCOPED_TRACE(perHandle ? "per-handle timeouts" : "process-wide timeout");
    sim::resetMessagingTimeout();
    for (auto& [id, node] : world_.nodes) node.delay = 1.0;
    world_.perHandleTimeouts = perHandle;
    OutputCapture capture;
    start();
    for (int round = 0; round < 3; ++round) {
      const sim::EventRecord press = sim::injectEventRecorded(optionRightDown(over_));
      EXPECT_EQ(press.fate, sim::Fate::deleted);
      EXPECT_LE(press.held, 0.3 + 1e-3);
      sim::injectEvent(rightUp(over_));
      sim::drainQueues();  // the resolution (whose position query also gives up) runs first
      vennick::resolve(over_);
    }
    // No tap was switched off for being slow.
    EXPECT_TRUE(sim::tapEnabled());
    sim::resetMainLoop();
  }
}

// The resolution still gives every element it works with 1.5 s, although the process-wide value
// stays the tap's 0.3 s: a Finder whose window takes 1.2 s to answer is resolved (its two reads
// stay within the resolution's 3 s budget).
TEST_F(TapWatch, AResolutionStillWaitsOneAndAHalfSecondsForEachElement) {
  world_.nodes[view_.window.window].delay = 1.2;
  sim::setWorld(world_);
  vennick::createGlobals();
  const finderworlds::Outcome outcome = finderworlds::resolveAt(over_);
  ASSERT_TRUE(outcome.trigger()) << nlohmann::json(outcome.messages).dump();
  EXPECT_EQ((*outcome.trigger())["path"], folder_.path() + "/a.txt");
  // The tap's timeout is still the process's.
  EXPECT_NEAR(sim::messagingTimeout(), 0.3, 1e-6);
}

TEST_F(TapWatch, ATapTheSystemSwitchedOffSilentlyIsOnAgainAtTheNextTick) {
  OutputCapture capture;
  start();
  ASSERT_EQ(capture.waitForOutLines(2, 5).back(), kHookOn);
  sim::killTaps(/*forGood=*/false);
  const platform::CFMachPort before = vennick::tap;
  EXPECT_FALSE(gestureWorks());  // dead: the gesture reaches Finder
  sim::runMainFor(1.2);
  EXPECT_TRUE(gestureWorks());
  EXPECT_EQ(vennick::tap, before);
  // Nothing changed for the host: no status, no second "mouse hook on".
  EXPECT_EQ(capture.outLines().size(), 2u + 1u);  // ready, status, the gesture's one answer
  EXPECT_EQ(hookLines(capture), 1);
}

TEST_F(TapWatch, ATapThatStaysOffIsMadeAgain) {
  OutputCapture capture;
  start();
  ASSERT_EQ(capture.waitForOutLines(2, 5).back(), kHookOn);
  sim::killTaps(/*forGood=*/true);
  const platform::CFMachPort before = vennick::tap;
  sim::runMainFor(1.2);
  EXPECT_NE(vennick::tap, before);
  EXPECT_TRUE(gestureWorks());
  EXPECT_EQ(sim::tapRequests().size(), 2u);
  EXPECT_EQ(capture.outLines().size(), 2u + 1u);
  EXPECT_EQ(hookLines(capture), 1);
}

TEST_F(TapWatch, ATapThatCannotBeMadeAgainIsReportedOffThenOnOnceItCan) {
  OutputCapture capture;
  start();
  ASSERT_EQ(capture.waitForOutLines(2, 5).back(), kHookOn);
  sim::withWorld([](World& w) { w.tapRefused = true; });
  sim::killTaps(/*forGood=*/true);
  sim::runMainFor(3.2);
  EXPECT_FALSE(vennick::tap);
  // Said once, however many ticks fail.
  EXPECT_EQ(capture.outLines(),
            (std::vector<std::string>{"{\"type\":\"ready\"}", kHookOn, kHookBroken}));
  sim::withWorld([](World& w) { w.tapRefused = false; });
  sim::runMainFor(1.2);
  EXPECT_EQ(capture.waitForOutLines(4, 5).back(), kHookOn);
  EXPECT_EQ(capture.waitForErrLines(2, 5),
            (std::vector<std::string>{"mouse hook on", "mouse hook on"}));
  EXPECT_TRUE(gestureWorks());
}

// The whole gesture over Finder, press and release deleted and the item resolved, while the main
// thread is held by a task (until the gesture is done, or for two seconds): nothing of it waits
// for the main thread.
TEST_F(TapWatch, AGestureIsDeletedAndResolvedWhileTheMainThreadIsBusy) {
  OutputCapture capture;
  start();
  ASSERT_EQ(capture.waitForOutLines(2, 5).back(), kHookOn);
  bool doneWhileBusy = false;
  bool worked = false;
  std::future<bool> gesture;
  platform::dispatchAsyncMain([&] {
    gesture = std::async(std::launch::async, [this] { return gestureWorks(); });
    doneWhileBusy = gesture.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  });
  sim::runMainUntilIdle();
  ASSERT_TRUE(gesture.valid());
  worked = gesture.get();
  EXPECT_TRUE(doneWhileBusy);
  EXPECT_TRUE(worked);
  // The resolution's answer reached the host.
  EXPECT_EQ(capture.waitForOutLines(3, 5).size(), 3u);
}

// Revoking the permission while the tap runs holds the user's input on it; the watch removes the
// tap at its next tick, so the held input goes on, and tells the host. When the permission comes
// back, the hook is installed again as at start-up.
TEST_F(TapWatch, WithdrawnPermissionRemovesTheTapAtOnceAndItsReturnInstallsItAgain) {
  world_.revokedTapHold = 600;  // only a hang waits that long
  OutputCapture capture;
  start();
  ASSERT_EQ(capture.waitForOutLines(2, 5).back(), kHookOn);
  sim::withWorld([](World& w) { w.accessibilityTrusted = false; });

  // The user clicks from another thread, as the window server would; the main loop runs on.
  std::promise<sim::EventRecord> clicked;
  std::future<sim::EventRecord> record = clicked.get_future();
  std::thread user([&] { clicked.set_value(sim::injectEventRecorded(optionRightDown(over_))); });
  while (record.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    sim::runMainFor(0.1);
  }
  user.join();
  const sim::EventRecord held = record.get();
  EXPECT_EQ(held.fate, sim::Fate::passed);
  EXPECT_FALSE(held.delivered);
  EXPECT_LT(held.held, 600);
  EXPECT_FALSE(vennick::tap);
  EXPECT_FALSE(sim::tapInstalled());
  EXPECT_EQ(capture.waitForOutLines(3, 5).back(), kHookLost);

  // Input flows untouched while the permission is off; no more status lines.
  EXPECT_EQ(sim::injectEventRecorded(optionRightDown(over_)).held, 0);
  sim::runMainFor(3.0);
  EXPECT_EQ(capture.outLines().size(), 3u);

  sim::withWorld([](World& w) { w.accessibilityTrusted = true; });
  sim::runMainFor(1.2);
  EXPECT_EQ(capture.waitForOutLines(4, 5).back(), kHookOn);
  EXPECT_EQ(capture.waitForErrLines(2, 5).back(), "mouse hook on");
  EXPECT_TRUE(gestureWorks());
}

}  // namespace

namespace {

// A trigger press deleted, then the tap goes away for a while and comes back: meanwhile the
// press's release and a new press of the same button or key go by unseen. What comes after the
// tap's return must pass: the release of that unseen press, or the repeats and release of the key,
// then an ordinary click or keystroke.
struct Absence {
  const char* name;
  std::function<void()> begin;  // the tap goes away
  std::function<void()> end;    // and comes back
};

struct Gesture {
  const char* name;
  int64_t mods, button, key;  // the trigger
  sim::InputEvent press;      // the trigger press, over Finder
  std::vector<sim::InputEvent> unseen;
  std::vector<sim::InputEvent> after;  // each must pass
};

void runMain(double seconds) {
  sim::runMainFor(seconds);
}

}  // namespace

TEST_F(TapWatch, AReleasePendingBeforeTheTapWentAwayNeverSwallowsInputAfterItsReturn) {
  const Point at = over_;
  const Absence absences[] = {
      {"the tap dies silently and the watch switches it on again",
       [] { sim::killTaps(/*forGood=*/false); }, [] { runMain(1.2); }},
      {"the tap dies for good and the watch makes a new one",
       [] { sim::killTaps(/*forGood=*/true); }, [] { runMain(1.2); }},
      {"the window server switches the tap off for a slow callback",
       [] { sim::killTaps(/*forGood=*/false); },
       [] { sim::injectTapDisabled(platform::kCGEventTapDisabledByTimeout); }},
      {"the window server switches the tap off for user input",
       [] { sim::killTaps(/*forGood=*/false); },
       [] { sim::injectTapDisabled(platform::kCGEventTapDisabledByUserInput); }},
      {"the Accessibility permission goes off and comes back",
       [] {
         sim::withWorld([](World& w) { w.accessibilityTrusted = false; });
         runMain(1.2);  // the watch takes the tap away
       },
       [] {
         sim::withWorld([](World& w) { w.accessibilityTrusted = true; });
         runMain(1.2);  // and installs it again
       }},
  };
  const Gesture gestures[] = {
      {"option + secondary click",
       2,
       1,
       -1,
       input(platform::kCGEventRightMouseDown, at, kOpt),
       {input(platform::kCGEventRightMouseUp, at), input(platform::kCGEventRightMouseDown, at)},
       {input(platform::kCGEventRightMouseUp, at),
        input(platform::kCGEventRightMouseDown, kElsewhere),
        input(platform::kCGEventRightMouseUp, kElsewhere)}},
      {"option + control-click",
       2,
       1,
       -1,
       input(platform::kCGEventLeftMouseDown, at, kOpt | kCtl),
       {input(platform::kCGEventLeftMouseUp, at),
        input(platform::kCGEventLeftMouseDown, kElsewhere)},
       {input(platform::kCGEventLeftMouseUp, kElsewhere),
        input(platform::kCGEventLeftMouseDown, at), input(platform::kCGEventLeftMouseUp, at)}},
      {"command + button 3",
       8,
       3,
       -1,
       input(platform::kCGEventOtherMouseDown, at, kCmd, 3),
       {input(platform::kCGEventOtherMouseUp, at, 0, 3),
        input(platform::kCGEventOtherMouseDown, at, 0, 3)},
       {input(platform::kCGEventOtherMouseUp, at, 0, 3),
        input(platform::kCGEventOtherMouseDown, kElsewhere, 0, 3),
        input(platform::kCGEventOtherMouseUp, kElsewhere, 0, 3)}},
      {"option + space",
       2,
       1,
       kSpace,
       key(platform::kCGEventKeyDown, at, kOpt),
       {key(platform::kCGEventKeyUp, at, 0), key(platform::kCGEventKeyDown, at, 0)},
       {key(platform::kCGEventKeyDown, at, 0, 1), key(platform::kCGEventKeyDown, at, 0, 1),
        key(platform::kCGEventKeyUp, at, 0), key(platform::kCGEventKeyDown, kElsewhere, 0),
        key(platform::kCGEventKeyUp, kElsewhere, 0)}},
  };
  for (const Absence& absence : absences) {
    for (const Gesture& gesture : gestures) {
      SCOPED_TRACE(std::string(absence.name) + ", " + gesture.name);
      OutputCapture capture;
      start();
      ASSERT_EQ(capture.waitForOutLines(2, 5).back(), kHookOn);
      vennick::setTrigger(gesture.mods, gesture.button, gesture.key);
      ASSERT_EQ(sim::injectEvent(gesture.press), sim::Fate::deleted);
      absence.begin();
      for (const sim::InputEvent& e : gesture.unseen) {
        const sim::EventRecord record = sim::injectEventRecorded(e);
        EXPECT_FALSE(record.delivered);
        EXPECT_EQ(record.fate, sim::Fate::passed);
      }
      absence.end();
      ASSERT_TRUE(sim::tapInstalled() && sim::tapEnabled());
      for (size_t i = 0; i < gesture.after.size(); ++i) {
        const sim::EventRecord record = sim::injectEventRecorded(gesture.after[i]);
        EXPECT_TRUE(record.delivered) << "event " << i;
        EXPECT_EQ(record.fate, sim::Fate::passed) << "event " << i;
      }
      // The tap works again: the same trigger over Finder is deleted.
      EXPECT_EQ(sim::injectEvent(gesture.press), sim::Fate::deleted);
      sim::drainQueues();
      sim::resetMainLoop();
    }
  }
}

// The permission check asks the system's privacy service, another process: the start-up, the
// retry and the watch ask it on the main thread and hand the answer to the tap's thread, which
// never asks itself, through the hook's removal, its return and a tap made anew.
TEST_F(TapWatch, TheTapsThreadNeverAsksForThePermission) {
  world_.accessibilityTrusted = false;
  OutputCapture capture;
  start();
  sim::withWorld([](World& w) { w.accessibilityTrusted = true; });
  sim::runMainFor(2.5);  // the retry installs the hook
  ASSERT_EQ(capture.waitForOutLines(4, 5).back(), kHookOn);
  sim::killTaps(/*forGood=*/true);
  sim::runMainFor(1.2);  // made anew
  EXPECT_TRUE(gestureWorks());
  sim::withWorld([](World& w) { w.accessibilityTrusted = false; });
  sim::runMainFor(1.2);  // removed
  EXPECT_FALSE(sim::tapInstalled());
  sim::withWorld([](World& w) { w.accessibilityTrusted = true; });
  sim::runMainFor(1.2);  // back
  EXPECT_TRUE(gestureWorks());
  EXPECT_EQ(sim::tapRequests().size(), 3u);
  EXPECT_EQ(sim::readWorld([](World& w) { return w.trustChecksOnLoopThreads; }), 0);
}

// The window server lets a trigger press pass when the callback took longer than it allows, and
// switches the tap off: the release that follows is the user's, and passes too.
TEST_F(TapWatch, ATriggerPressTheWindowServerLetThroughLeavesNoReleasePending) {
  for (auto& [id, node] : world_.nodes) node.delay = 1.0;  // the hit test waits its 0.3 s
  world_.tapCallbackBudget = 0.2;
  OutputCapture capture;
  start();
  ASSERT_EQ(capture.waitForOutLines(2, 5).back(), kHookOn);
  const sim::EventRecord press = sim::injectEventRecorded(optionRightDown(over_));
  EXPECT_EQ(press.fate, sim::Fate::passed);
  EXPECT_TRUE(sim::tapEnabled());  // switched on again by the notification
  EXPECT_EQ(sim::injectEvent(rightUp(over_)), sim::Fate::passed);
}

// The tap's thread is busy (here: held) when the helper starts: the start-up goes on after a
// bounded wait, reports the hook as not installed and retries; the attempt waiting on the tap's
// thread is not queued twice, and installs the hook once the thread is free, which the host hears.
TEST_F(TapWatch, AStartUpThatFindsTheTapsThreadBusyGoesOnAndTheHookComesOnceItIsFree) {
  OutputCapture capture;
  sim::setWorld(world_);
  vennick::createGlobals();
  TapThreadHold hold;
  vennick::announceAndHook(/*withReader=*/false);
  EXPECT_TRUE(hold.holding());
  EXPECT_EQ(capture.waitForOutLines(3, 5),
            (std::vector<std::string>{
                "{\"type\":\"ready\"}",
                "{\"type\":\"error\",\"where\":\"hook\",\"message\":\"Could not install the mouse "
                "hook\"}",
                kHookBroken}));
  // Retries and watches come and go while the thread stays busy; the main thread runs on.
  sim::runMainFor(4.5);
  EXPECT_TRUE(hold.holding());
  EXPECT_TRUE(sim::tapRequests().empty());
  hold.release();
  EXPECT_EQ(capture.waitForOutLines(4, 5).back(), kHookOn);
  sim::runMainFor(2.5);  // the retry's next tick finds the hook and stops
  EXPECT_EQ(sim::tapRequests().size(), 1u);
  EXPECT_EQ(sim::liveTimers(), 1u);  // the watch alone
  EXPECT_EQ(capture.outLines().size(), 4u);
  EXPECT_EQ(hookLines(capture), 1);
  EXPECT_TRUE(gestureWorks());
}

// A watch that finds the tap's thread busy does not hold the main thread; the check it queued
// runs once the thread is free and switches the dead tap on again, silently.
TEST_F(TapWatch, AWatchThatFindsTheTapsThreadBusyLetsTheMainThreadGoOn) {
  OutputCapture capture;
  start();
  ASSERT_EQ(capture.waitForOutLines(2, 5).back(), kHookOn);
  sim::killTaps(/*forGood=*/false);
  TapThreadHold hold;
  bool ranMeanwhile = false;
  platform::NSTimerScheduledRepeating(2.5, [&ranMeanwhile](platform::NSTimerObject* timer) {
    ranMeanwhile = true;
    platform::NSTimerInvalidate(timer);
  });
  sim::runMainFor(3.2);
  EXPECT_TRUE(hold.holding());
  EXPECT_TRUE(ranMeanwhile);
  EXPECT_FALSE(sim::tapEnabled());
  hold.release();
  for (int i = 0; i < 500 && !sim::tapEnabled(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(sim::tapEnabled());
  EXPECT_TRUE(gestureWorks());
  EXPECT_EQ(capture.outLines().size(), 2u + 1u);  // ready, status, the gesture's answer
}
