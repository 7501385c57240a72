// Start-up on the simulated desktop, in process: the globals' start values, "ready", the hook's
// error and status when it cannot be installed, the silent retry every 2 seconds, and the status
// and log line when it is installed; the trigger's value read whole while it changes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "app/state.h"
#include "platform/runtime.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"
#include "tests/support/output_capture.h"
#include "trigger/tap.h"

namespace vennick {
namespace {

using testsupport::OutputCapture;

const char kReady[] = "{\"type\":\"ready\"}";
const char kHookOn[] = "{\"type\":\"status\",\"hook\":true,\"trusted\":true}";
const char kPermissionOff[] =
    "{\"type\":\"error\",\"where\":\"hook\",\"message\":\"Accessibility permission is off\"}";
const char kCouldNotInstall[] =
    "{\"type\":\"error\",\"where\":\"hook\",\"message\":\"Could not install the mouse hook\"}";

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2 simulated seconds pass in 100 ms.
    sim::setTimeScale(0.05);
    sim::resetMainLoop();
  }
  void TearDown() override {
    sim::resetMainLoop();
    sim::setTimeScale(1.0);
  }
  void startWith(bool trusted, bool refused) {
    sim::World world = sim::basicWorld();
    world.accessibilityTrusted = trusted;
    world.tapRefused = refused;
    sim::setWorld(world);
    createGlobals();
  }
};

TEST_F(StartUpTest, GlobalsHaveTheirStartValues) {
  startWith(true, false);
  EXPECT_EQ(OVERLAY_PT, 600.0);
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(armed);
  const TriggerState trigger = readTrigger();
  EXPECT_FALSE(trigger.swallowUp.has_value());
  EXPECT_EQ(trigger.swallowUpButton, -1);
  EXPECT_EQ(trigger.mods, 2);
  EXPECT_EQ(trigger.button, 1);
  EXPECT_EQ(trigger.key, -1);
  EXPECT_FALSE(trigger.keyHeld);
  EXPECT_FALSE(tap);
  EXPECT_EQ(shotCounter, 0);
  EXPECT_TRUE(worker);
  EXPECT_EQ(tapTypes, (std::vector<uint32_t>{1, 2, 3, 4, 25, 26, 22, 10, 11}));
  EXPECT_EQ(tapMask, 0x6400C1Eu);
  EXPECT_EQ(finderProcess.load().pid, 100);  // Finder, found at start-up
  EXPECT_TRUE(tapAX);
  EXPECT_TRUE(systemWide);
  EXPECT_EQ(CONTAINERS,
            (std::vector<std::string>{"AXWindow", "AXApplication", "AXScrollArea", "AXOutline",
                                      "AXList", "AXTable", "AXBrowser", "AXSplitGroup",
                                      "AXTabGroup", "AXToolbar", "AXSheet"}));
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.activationPolicy; }), 2);
  // The tap's own thread runs a loop that is not the main one.
  ASSERT_NE(tapLoop, nullptr);
  EXPECT_NE(tapLoop, platform::CFRunLoopGetMain());
}

// The activity that keeps the system from napping the helper: begun once per start-up, after the
// activation policy, user-initiated (idle system sleep still allowed) and latency-critical.
TEST_F(StartUpTest, BeginsAnActivityThatKeepsTheProcessFromBeingNapped) {
  startWith(true, false);
  const auto activities = sim::readWorld([](sim::World& w) { return w.activities; });
  ASSERT_EQ(activities.size(), 1u);
  const uint64_t options = activities[0].first;
  EXPECT_EQ(options, platform::NSActivityUserInitiatedAllowingIdleSystemSleep |
                         platform::NSActivityLatencyCritical);
  // Idle system sleep stays allowed; the user-initiated bits and the latency bits are all set.
  EXPECT_EQ(options & platform::NSActivityIdleSystemSleepDisabled, 0u);
  EXPECT_EQ(options & 0xFFFFFFFFFFULL, 0xFF00EFFFFFULL);
  EXPECT_FALSE(activities[0].second.empty());
}

TEST_F(StartUpTest, WithoutPermissionReportsOnceStaysSilentThenHooksWithinOneRetry) {
  startWith(false, false);
  OutputCapture capture;
  announceAndHook(false);
  EXPECT_EQ(capture.waitForOutLines(3, 5),
            (std::vector<std::string>{kReady, kPermissionOff,
                                      "{\"type\":\"status\",\"hook\":false,\"trusted\":false}"}));
  EXPECT_FALSE(sim::tapInstalled());

  // Several retries while the permission stays off: nothing more.
  sim::runMainFor(7.0);
  EXPECT_EQ(capture.outLines().size(), 3u);
  EXPECT_TRUE(capture.errLines().empty());
  EXPECT_FALSE(tap);
  // The retry timer and the tap watch.
  EXPECT_EQ(sim::liveTimers(), 2u);

  sim::withWorld([](sim::World& w) { w.accessibilityTrusted = true; });
  sim::runMainFor(2.5);
  EXPECT_EQ(capture.waitForOutLines(4, 5).back(), kHookOn);
  EXPECT_EQ(capture.waitForErrLines(1, 5), std::vector<std::string>{"mouse hook on"});
  EXPECT_TRUE(sim::tapInstalled());
  EXPECT_TRUE(sim::tapEnabled());

  // The timer stopped itself: it is gone from the loop (only the tap watch is left), and brings no
  // second status and no second log line.
  EXPECT_EQ(sim::liveTimers(), 1u);
  sim::runMainFor(6.0);
  EXPECT_EQ(capture.outLines().size(), 4u);
  EXPECT_EQ(capture.errLines().size(), 1u);
}

TEST_F(StartUpTest, TheFirstRetryComesTwoSecondsAfterTheFailure) {
  startWith(false, false);
  OutputCapture capture;
  const size_t before = sim::timerIntervals().size();
  announceAndHook(false);
  sim::withWorld([](sim::World& w) { w.accessibilityTrusted = true; });
  // The retry is a timer of two simulated seconds (a timer's first tick comes one interval after
  // it is scheduled, never sooner: sim_runtime_test), read off the loop rather than timed.
  const std::vector<double> intervals = sim::timerIntervals();
  ASSERT_EQ(intervals.size(), before + 2);  // the retry and the tap watch
  EXPECT_NE(std::find(intervals.begin(), intervals.end(), 2.0), intervals.end());
  EXPECT_EQ(capture.outLines().size(), 3u);
  // Then the hook comes with the first retry, waited for on the line itself.
  for (int step = 0; step < 400 && capture.outLines().size() < 4; ++step) sim::runMainFor(0.5);
  EXPECT_EQ(capture.waitForOutLines(4, 5).back(), kHookOn);
}

TEST_F(StartUpTest, RefusedTapWithPermissionSaysItCouldNotInstall) {
  startWith(true, true);
  OutputCapture capture;
  announceAndHook(false);
  EXPECT_EQ(capture.waitForOutLines(3, 5),
            (std::vector<std::string>{kReady, kCouldNotInstall,
                                      "{\"type\":\"status\",\"hook\":false,\"trusted\":true}"}));
  sim::runMainFor(5.0);
  EXPECT_EQ(capture.outLines().size(), 3u);
  sim::withWorld([](sim::World& w) { w.tapRefused = false; });
  sim::runMainFor(2.5);
  EXPECT_EQ(capture.waitForOutLines(4, 5).back(), kHookOn);
}

TEST_F(StartUpTest, WithPermissionLogsTheHookBeforeItsStatus) {
  startWith(true, false);
  OutputCapture capture(/*mergeErrorIntoOut=*/true);
  announceAndHook(false);
  EXPECT_EQ(capture.waitForOutLines(3, 5),
            (std::vector<std::string>{kReady, "mouse hook on", kHookOn}));
  EXPECT_TRUE(sim::tapInstalled());
  EXPECT_TRUE(sim::tapEnabled());
  // No retry timer was scheduled: only the tap watch runs.
  EXPECT_EQ(sim::liveTimers(), 1u);
  sim::runMainFor(5.0);
  EXPECT_EQ(capture.outLines().size(), 3u);
}

TEST_F(StartUpTest, ASecondStartTapDoesNothing) {
  startWith(true, false);
  OutputCapture capture;
  ASSERT_TRUE(startTap());
  const platform::CFMachPort first = tap;
  capture.waitForOutLines(1, 5);
  ASSERT_TRUE(startTap());
  EXPECT_EQ(tap, first);
  sim::runMainUntilIdle();
  EXPECT_EQ(capture.outLines(), std::vector<std::string>{kHookOn});
  EXPECT_EQ(capture.errLines(), std::vector<std::string>{"mouse hook on"});
}

TEST_F(StartUpTest, StartTapWithoutPermissionDoesNotTryToCreateATap) {
  startWith(false, false);
  OutputCapture capture;
  EXPECT_FALSE(startTap());
  EXPECT_FALSE(tap);
  EXPECT_TRUE(sim::tapRequests().empty());
  EXPECT_FALSE(sim::tapInstalled());
  EXPECT_TRUE(capture.outBytes().empty());
  EXPECT_TRUE(capture.errLines().empty());
}

// The tap's callback reads the trigger without a lock while the main thread sets it and the tap's
// thread stores what is pending: every read is one whole value, never part of one and part of
// another.
TEST(TriggerCellTest, AReadIsAlwaysOneWholeValueWhileWritersChangeIt) {
  createGlobals();
  std::atomic<bool> stop{false};
  std::atomic<long> sets{0}, stores{0};
  std::thread setter([&] {
    for (long i = 0; !stop; ++i) {
      if (i % 2 == 0) {
        setTrigger(2, 1, -1);
      } else {
        setTrigger(8, 3, 49);
      }
      ++sets;
      // Room for the pending releases to be stored between two settings.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  std::thread pending([&] {
    while (!stop) {
      TriggerState decided = readTrigger();
      decided.keyHeld = decided.key >= 0;
      decided.swallowUp =
          decided.key >= 0 ? platform::kCGEventOtherMouseUp : platform::kCGEventRightMouseUp;
      decided.swallowUpButton = decided.key >= 0 ? 3 : -1;
      storePending(decided);
      ++stores;
    }
  });
  long reads = 0, torn = 0, withPending = 0;
  // Bounded, should a writer never get going.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((reads < 300000 || sets < 500 || stores < 500) &&
         std::chrono::steady_clock::now() < giveUp) {
    const TriggerState t = readTrigger();
    ++reads;
    const bool first = t.mods == 2 && t.button == 1 && t.key == -1;
    const bool second = t.mods == 8 && t.button == 3 && t.key == 49;
    if (!first && !second) ++torn;
    if (t.swallowUp) {
      ++withPending;
      // What is pending was decided for the setting it is stored with.
      const bool matches = first ? !t.keyHeld && *t.swallowUp == platform::kCGEventRightMouseUp
                                 : t.keyHeld && *t.swallowUp == platform::kCGEventOtherMouseUp &&
                                       t.swallowUpButton == 3;
      if (!matches) ++torn;
    }
  }
  stop = true;
  setter.join();
  pending.join();
  EXPECT_GE(sets, 500);
  EXPECT_GE(stores, 500);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(withPending, 0);  // the stores took effect some of the time
}

}  // namespace
}  // namespace vennick
