// The event tap on the simulated window server: which events reach the callback and on which
// thread, their recorded fate, enabling and the tap-disabled notifications; and the helper's own
// tap, which hands every event to recognition and is re-enabled after a notification.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/runtime.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"
#include "tests/support/fresh_helper.h"
#include "tests/support/output_capture.h"
#include "trigger/tap.h"

namespace vennick {
namespace {

// What a test tap's callback saw.
struct Seen {
  uint32_t type;
  bool onMainThread;
  platform::Point location;
  uint64_t flags;
  int64_t button, autorepeat, keycode;
};
std::vector<Seen> seen;
bool deleteEverything = false;

platform::CGEventObject* recordingCallback(void*, uint32_t type, platform::CGEventObject* event,
                                           void*) {
  seen.push_back(Seen{type, sim::isMainThread(), platform::CGEventGetLocation(event),
                      platform::CGEventGetFlags(event),
                      platform::CGEventGetIntegerValueField(event, 3),
                      platform::CGEventGetIntegerValueField(event, 8),
                      platform::CGEventGetIntegerValueField(event, 9)});
  return deleteEverything ? nullptr : event;
}

class SimTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setWorld(sim::basicWorld());
    sim::resetMainLoop();
    seen.clear();
    deleteEverything = false;
  }
  void TearDown() override { sim::resetMainLoop(); }

  // A tap for the left button and key presses, on the main run loop.
  platform::CFMachPort install(uint64_t mask = (1u << 1) | (1u << 10)) {
    platform::CFMachPort tap =
        platform::CGEventTapCreate(1, 0, 0, mask, recordingCallback, nullptr);
    if (!tap) return tap;
    platform::CFRunLoopAddSource(platform::CFRunLoopGetMain(),
                                 platform::CFMachPortCreateRunLoopSource(tap, 0),
                                 platform::kCFRunLoopCommonModes);
    platform::CGEventTapEnable(tap, true);
    return tap;
  }
  static std::vector<sim::EventRecord> events() {
    return sim::readWorld([](sim::World& w) { return w.events; });
  }
};

TEST_F(SimTapTest, CreationFailsWithoutPermissionOrWhenRefused) {
  sim::withWorld([](sim::World& w) { w.accessibilityTrusted = false; });
  EXPECT_FALSE(platform::AXIsProcessTrusted());
  EXPECT_FALSE(install());
  sim::withWorld([](sim::World& w) {
    w.accessibilityTrusted = true;
    w.tapRefused = true;
  });
  EXPECT_TRUE(platform::AXIsProcessTrusted());
  EXPECT_FALSE(install());
  sim::withWorld([](sim::World& w) { w.tapRefused = false; });
  EXPECT_TRUE(install());
  EXPECT_TRUE(sim::tapInstalled());
}

TEST_F(SimTapTest, DeliversOnlyTheTypesOfTheMaskWithTheirFields) {
  install();
  sim::InputEvent press{1, {10.5, -4}, platform::kCGEventFlagMaskAlternate, 0, 0, 0};
  sim::InputEvent key{10, {1, 2}, platform::kCGEventFlagMaskCommand, 0, 1, 49};
  sim::InputEvent moved{5, {3, 3}, 0, 0, 0, 0};
  sim::InputEvent right{3, {3, 3}, 0, 1, 0, 0};
  EXPECT_EQ(sim::injectEvent(press), sim::Fate::passed);
  EXPECT_EQ(sim::injectEvent(key), sim::Fate::passed);
  EXPECT_EQ(sim::injectEvent(moved), sim::Fate::passed);
  EXPECT_EQ(sim::injectEvent(right), sim::Fate::passed);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, 1u);
  EXPECT_EQ(seen[0].location, (platform::Point{10.5, -4}));
  EXPECT_EQ(seen[0].flags, platform::kCGEventFlagMaskAlternate);
  EXPECT_EQ(seen[1].type, 10u);
  EXPECT_EQ(seen[1].autorepeat, 1);
  EXPECT_EQ(seen[1].keycode, 49);
  EXPECT_TRUE(seen[0].onMainThread);
  const std::vector<sim::EventRecord> records = events();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(records[0].delivered);
  EXPECT_TRUE(records[1].delivered);
  EXPECT_FALSE(records[2].delivered);
  EXPECT_FALSE(records[3].delivered);
}

TEST_F(SimTapTest, RecordsDeletedEvents) {
  install();
  deleteEverything = true;
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{1, {0, 0}}), sim::Fate::deleted);
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{2, {0, 0}}), sim::Fate::passed);  // not in the mask
  const std::vector<sim::EventRecord> records = events();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fate, sim::Fate::deleted);
  EXPECT_EQ(records[1].fate, sim::Fate::passed);
}

TEST_F(SimTapTest, AListeningTapSeesEventsButCannotDeleteThem) {
  platform::CFMachPort listener = platform::CGEventTapCreate(
      1, 0, platform::kCGEventTapOptionListenOnly, 1u << 1, recordingCallback, nullptr);
  ASSERT_TRUE(listener);
  platform::CFRunLoopAddSource(platform::CFRunLoopGetMain(),
                               platform::CFMachPortCreateRunLoopSource(listener, 0),
                               platform::kCFRunLoopCommonModes);
  deleteEverything = true;
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{1, {0, 0}}), sim::Fate::passed);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SimTapTest, ATapNotOnTheRunLoopOrDisabledGetsNothing) {
  platform::CFMachPort loose =
      platform::CGEventTapCreate(1, 0, 0, ~uint64_t{0}, recordingCallback, nullptr);
  ASSERT_TRUE(loose);
  EXPECT_FALSE(sim::tapInstalled());
  sim::injectEvent(sim::InputEvent{1, {0, 0}});
  EXPECT_TRUE(seen.empty());

  platform::CFMachPort tap = install();
  platform::CGEventTapEnable(tap, false);
  EXPECT_FALSE(sim::tapEnabled());
  sim::injectEvent(sim::InputEvent{1, {0, 0}});
  EXPECT_TRUE(seen.empty());
  platform::CGEventTapEnable(tap, true);
  sim::injectEvent(sim::InputEvent{1, {0, 0}});
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SimTapTest, TapDisabledNotificationsSwitchTheTapOffAndReachTheCallbackWhateverTheMask) {
  install(/*mask=*/0);
  for (uint32_t type :
       {platform::kCGEventTapDisabledByTimeout, platform::kCGEventTapDisabledByUserInput}) {
    seen.clear();
    sim::injectTapDisabled(type);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, type);
    EXPECT_FALSE(sim::tapEnabled());
  }
}

TEST_F(SimTapTest, EventsInjectedFromAnotherThreadAreDeliveredOnTheMainThread) {
  install();
  // Shared with the injector, which may outlive the test if the event never comes.
  const auto fate = std::make_shared<std::atomic<sim::Fate>>(sim::Fate::passed);
  deleteEverything = true;  // read by the callback only after the post below
  std::thread injector([fate] { *fate = sim::injectEvent(sim::InputEvent{1, {0, 0}}); });
  // The injector waits for its fate until this (main) thread runs the loop: run it until the
  // event arrives, within a bound only a hang reaches.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (events().empty() && std::chrono::steady_clock::now() < giveUp) sim::runMainFor(0.01);
  if (events().empty()) {
    injector.detach();
    FAIL() << "the event injected from another thread never reached the main thread";
  }
  injector.join();
  EXPECT_EQ(fate->load(), sim::Fate::deleted);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].onMainThread);
}

// A tap on a thread's own run loop is called on that thread, and an event waits for that thread
// only: the main thread may be busy meanwhile.
TEST_F(SimTapTest, ATapOnAThreadsOwnLoopIsCalledThereWhileTheMainThreadIsBusy) {
  platform::CFRunLoopObject* loop = platform::NSThreadStartWithRunLoop();
  platform::CFMachPort tap =
      platform::CGEventTapCreate(1, 0, 0, 1u << 1, recordingCallback, nullptr);
  ASSERT_TRUE(tap);
  platform::CFRunLoopAddSource(loop, platform::CFMachPortCreateRunLoopSource(tap, 0),
                               platform::kCFRunLoopCommonModes);
  EXPECT_EQ(sim::tapRunLoop(), loop);
  deleteEverything = true;
  // The main thread (this one) injects and is answered by the tap's thread at once.
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{1, {0, 0}}), sim::Fate::deleted);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].onMainThread);
}

// The helper's own tap.
class HelperTapTest : public testsupport::FreshHelperTest {};

// The tap's source is on the run loop of the tap's own thread, never on the main run loop: the
// callback runs there.
TEST_F(HelperTapTest, RunsOnTheRunLoopOfItsOwnThread) {
  testsupport::OutputCapture capture;
  ASSERT_TRUE(startTap());
  EXPECT_EQ(sim::tapRunLoop(), tapLoop);
  EXPECT_NE(sim::tapRunLoop(), platform::CFRunLoopGetMain());
  // An option + right click: the trigger press makes the hit test, in the callback.
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{
                platform::kCGEventRightMouseDown, {5, 5}, platform::kCGEventFlagMaskAlternate}),
            sim::Fate::passed);  // not over Finder
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.systemWideQueryInTap; }),
            (std::vector<bool>{true}));
}

// Whatever the main thread is doing (here: a task that holds it until the event is answered, or
// for two seconds), the user's input does not wait for it. With the tap on the main run loop the
// event would be answered only after the task.
TEST_F(HelperTapTest, AnEventIsAnsweredWhileTheMainThreadIsBusy) {
  testsupport::OutputCapture capture;
  ASSERT_TRUE(startTap());
  std::future<sim::EventRecord> answer;
  bool answeredWhileBusy = false;
  platform::dispatchAsyncMain([&] {
    answer = std::async(std::launch::async, [] {
      return sim::injectEventRecorded(sim::InputEvent{1, {5, 5}});
    });
    answeredWhileBusy = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  });
  sim::runMainUntilIdle();
  ASSERT_TRUE(answer.valid());
  const sim::EventRecord record = answer.get();
  EXPECT_TRUE(answeredWhileBusy);
  EXPECT_TRUE(record.delivered);
}

// An active filter at the head of the session's event stream, served in every run-loop mode: a
// listening tap, or one placed after other taps, could not delete the gesture.
TEST_F(HelperTapTest, IsAnActiveFilterAtTheHeadOfTheSessionInTheCommonModes) {
  testsupport::OutputCapture capture;
  ASSERT_TRUE(startTap());
  const std::vector<sim::TapRequest> requests = sim::tapRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].location, 1u);   // the login session's stream
  EXPECT_EQ(requests[0].placement, 0u);  // ahead of existing taps
  EXPECT_EQ(requests[0].options, 0u);    // an active filter, not listen-only
  EXPECT_EQ(requests[0].eventsOfInterest, tapMask);
  EXPECT_EQ(sim::tapRunLoopMode(), platform::kCFRunLoopCommonModes);
}

TEST_F(HelperTapTest, HandsEventsOfItsMaskToRecognitionOnly) {
  testsupport::OutputCapture capture;
  ASSERT_TRUE(startTap());
  // Mouse movement, drags and modifier-only changes are not asked for.
  for (uint32_t type : {5u, 6u, 7u, 27u, 12u}) {
    EXPECT_EQ(sim::injectEvent(sim::InputEvent{type, {5, 5}}), sim::Fate::passed);
  }
  // A plain left click is no trigger: recognition sees it and lets it pass.
  EXPECT_EQ(sim::injectEvent(sim::InputEvent{1, {5, 5}}), sim::Fate::passed);
  const std::vector<sim::EventRecord> records =
      sim::readWorld([](sim::World& w) { return w.events; });
  ASSERT_EQ(records.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(records[i].delivered) << records[i].event.type;
  EXPECT_TRUE(records[5].delivered);
}

TEST_F(HelperTapTest, ATapDisabledNotificationReEnablesTheTapSilently) {
  testsupport::OutputCapture capture;
  ASSERT_TRUE(startTap());
  capture.waitForOutLines(1, 5);
  armed = true;
  for (uint32_t type :
       {platform::kCGEventTapDisabledByTimeout, platform::kCGEventTapDisabledByUserInput}) {
    sim::injectTapDisabled(type);
    EXPECT_TRUE(sim::tapEnabled());
    const sim::EventRecord last = sim::readWorld([](sim::World& w) { return w.events.back(); });
    EXPECT_TRUE(last.delivered);
    EXPECT_EQ(last.fate, sim::Fate::passed);
  }
  sim::runMainUntilIdle();
  // Only startTap's own status: no "mouse" message, nothing logged for the re-enabling.
  EXPECT_EQ(capture.outLines().size(), 1u);
  EXPECT_EQ(capture.errLines().size(), 1u);
}

}  // namespace
}  // namespace vennick
