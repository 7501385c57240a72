// The simulated application services: the main loop's order and thread, repeating timers on the
// scaled clock, serial queues, semaphores with timed waits and the activation policy; the
// workspace's notices of applications and the kernel's start times of processes.
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/runtime.h"
#include "platform/sim/main_loop.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"

namespace {

class SimRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setWorld(sim::basicWorld());
    sim::resetMainLoop();
    sim::setTimeScale(0.01);
  }
  void TearDown() override {
    sim::resetMainLoop();
    sim::setTimeScale(1.0);
  }
};

TEST_F(SimRuntimeTest, TheInitialThreadIsMainUntilAnotherTakesTheRole) {
  EXPECT_TRUE(sim::isMainThread());
  bool otherIsMain = true;
  std::thread([&] { otherIsMain = sim::isMainThread(); }).join();
  EXPECT_FALSE(otherIsMain);
}

TEST_F(SimRuntimeTest, RepeatingTimerFiresOnTheScaledClockUntilInvalidated) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> ticks;
  bool onMain = false;
  const Clock::time_point scheduled = Clock::now();
  platform::NSTimerScheduledRepeating(1.0, [&](platform::NSTimerObject* timer) {
    onMain = sim::isMainThread();
    ticks.push_back(Clock::now());
    if (ticks.size() == 3) platform::NSTimerInvalidate(timer);
  });
  // Run until the third tick (however loaded the machine), then some more.
  for (int step = 0; step < 2000 && ticks.size() < 3; ++step) sim::runMainFor(1.0);
  sim::runMainFor(3.0);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_TRUE(onMain);
  // The first tick comes one interval after scheduling, the k-th k intervals after: never sooner
  // (late is allowed, the clock being real time scaled).
  const auto interval = std::chrono::duration<double>(sim::timeScale());
  for (size_t k = 0; k < ticks.size(); ++k) {
    EXPECT_GE(std::chrono::duration<double>(ticks[k] - scheduled).count(),
              static_cast<double>(k + 1) * interval.count())
        << "tick " << k + 1;
  }
}

TEST_F(SimRuntimeTest, TasksRunBeforeTimersAndOneAtATime) {
  std::vector<int> order;
  platform::NSTimerScheduledRepeating(0.0, [&](platform::NSTimerObject* timer) {
    order.push_back(0);
    platform::NSTimerInvalidate(timer);
  });
  platform::dispatchAsyncMain([&] { order.push_back(1); });
  platform::dispatchAsyncMain([&] { order.push_back(2); });
  sim::runMainFor(0.5);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
}

TEST_F(SimRuntimeTest, SerialQueueRunsTasksInOrderOnItsOwnThread) {
  platform::DispatchQueue queue = platform::dispatchQueueCreateSerial("test.queue");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  bool onMain = false;
  for (int i = 0; i < 50; ++i) {
    platform::dispatchAsync(queue, [&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      onMain = onMain || sim::isMainThread();
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  sim::drainQueues();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(onMain);
}

TEST_F(SimRuntimeTest, AQueueFinishesItsWorkAfterItsLastHandleIsGone) {
  std::atomic<int> ran{0};
  {
    platform::DispatchQueue queue = platform::dispatchQueueCreateSerial("short.lived");
    for (int i = 0; i < 10; ++i) platform::dispatchAsync(queue, [&] { ++ran; });
  }
  sim::drainQueues();
  EXPECT_EQ(ran.load(), 10);
}

TEST_F(SimRuntimeTest, SemaphoreWaitTimesOutOnTheScaledClockOrTakesASignal) {
  platform::DispatchSemaphore semaphore = platform::dispatchSemaphoreCreate(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::dispatchSemaphoreWait(semaphore, 3.0));  // 30 ms
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::thread signaller([&] { platform::dispatchSemaphoreSignal(semaphore); });
  EXPECT_TRUE(platform::dispatchSemaphoreWait(semaphore, 1e6));
  signaller.join();
  platform::DispatchSemaphore counted = platform::dispatchSemaphoreCreate(2);
  EXPECT_TRUE(platform::dispatchSemaphoreWait(counted, 0));
  EXPECT_TRUE(platform::dispatchSemaphoreWait(counted, 0));
  EXPECT_FALSE(platform::dispatchSemaphoreWait(counted, 0));
}

TEST_F(SimRuntimeTest, ActivationPolicyIsRecordedInTheWorld) {
  platform::NSApplicationSetActivationPolicy(platform::NSApplicationActivationPolicyProhibited);
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.activationPolicy; }), 2);
}

// The operations that belong to the main thread (AppKit's, and the screen-recording prompt) end
// the process, naming themselves, when another thread calls them: logic that reaches one from the
// tap's thread or a queue cannot pass a test that takes that road. Each case dies in a child
// process of its own; on the main thread the same call takes effect.
TEST(SimMainThreadDeathTest, MainThreadOperationsEndTheProcessOnAnyOtherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<platform::Url> urls{platform::Url{"file:///tmp/vennick-main-thread"}};
  const struct {
    const char* name;
    std::function<void()> call;
    std::function<size_t(sim::World&)> effect;  // 0 before the call, 1 after
  } cases[] = {
      {"pasteboardClearContents", [] { platform::pasteboardClearContents(); },
       [](sim::World& w) { return static_cast<size_t>(w.pasteboardClears); }},
      {"pasteboardWriteObjects", [&] { platform::pasteboardWriteObjects(urls); },
       [](sim::World& w) { return w.pasteboard.size(); }},
      {"activateFileViewerSelectingURLs", [&] { platform::activateFileViewerSelectingURLs(urls); },
       [](sim::World& w) { return w.revealRequests.size(); }},
      {"NSApplicationSetActivationPolicy",
       [] {
         platform::NSApplicationSetActivationPolicy(
             platform::NSApplicationActivationPolicyProhibited);
       },
       [](sim::World& w) { return static_cast<size_t>(w.activationPolicy == 2); }},
      {"CGRequestScreenCaptureAccess", [] { platform::CGRequestScreenCaptureAccess(); },
       [](sim::World& w) { return static_cast<size_t>(w.screenRecordingRequests); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::setWorld(sim::basicWorld());
    EXPECT_DEATH(std::thread(c.call).join(), std::string(c.name) + " called off the main thread");
    EXPECT_EQ(sim::readWorld(c.effect), 0u);
    c.call();
    EXPECT_EQ(sim::readWorld(c.effect), 1u);
  }
}

// A task that throws ends there, as a block of the helper does on the platform: the loop, queue
// or thread that ran it goes on (past the block, the platform would end the process).
TEST_F(SimRuntimeTest, ATaskThatThrowsEndsThereAndWhatRanItGoesOn) {
  std::vector<int> order;
  platform::dispatchAsyncMain([] { throw std::runtime_error("main"); });
  platform::dispatchAsyncMain([&] { order.push_back(1); });
  sim::runMainUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1}));

  const platform::DispatchQueue queue = platform::dispatchQueueCreateSerial("throwing");
  std::atomic<int> after{0};
  platform::dispatchAsync(queue, [] { throw std::logic_error("queue"); });
  platform::dispatchAsync(queue, [&] { ++after; });
  sim::drainQueues();
  EXPECT_EQ(after, 1);

  const platform::DispatchSemaphore done = platform::dispatchSemaphoreCreate(0);
  platform::NSThreadStart([] { throw 7; });
  platform::CFRunLoopObject* loop = platform::NSThreadStartWithRunLoop();
  platform::CFRunLoopPerformBlock(loop, [] { throw std::runtime_error("run loop"); });
  platform::CFRunLoopPerformBlock(loop, [done] { platform::dispatchSemaphoreSignal(done); });
  EXPECT_TRUE(platform::dispatchSemaphoreWait(done, 1000));

  int ticks = 0;
  platform::NSTimerScheduledRepeating(0.1, [&](platform::NSTimerObject* timer) {
    if (++ticks == 2) platform::NSTimerInvalidate(timer);
    throw std::runtime_error("timer");
  });
  sim::runMainFor(1.0);
  EXPECT_EQ(ticks, 2);
}

// A thread with a run loop of its own runs the blocks handed to it there, in order, never on the
// main thread and never inline; its loop is the current one there only.
TEST_F(SimRuntimeTest, AThreadsOwnRunLoopRunsItsBlocksInOrderOnThatThread) {
  platform::CFRunLoopObject* loop = platform::NSThreadStartWithRunLoop();
  ASSERT_NE(loop, nullptr);
  EXPECT_NE(loop, platform::CFRunLoopGetMain());
  EXPECT_EQ(platform::CFRunLoopGetCurrent(), platform::CFRunLoopGetMain());
  std::thread([] { EXPECT_EQ(platform::CFRunLoopGetCurrent(), nullptr); }).join();

  std::vector<int> order;
  bool onMain = true;
  platform::CFRunLoopObject* current = nullptr;
  const platform::DispatchSemaphore done = platform::dispatchSemaphoreCreate(0);
  for (int i = 0; i < 3; ++i)
    platform::CFRunLoopPerformBlock(loop, [&order, i] { order.push_back(i); });
  platform::CFRunLoopPerformBlock(loop, [&] {
    onMain = sim::isMainThread();
    current = platform::CFRunLoopGetCurrent();
    platform::dispatchSemaphoreSignal(done);
  });
  ASSERT_TRUE(platform::dispatchSemaphoreWait(done, 1000));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(onMain);
  EXPECT_EQ(current, loop);
}

TEST_F(SimRuntimeTest, ResetDropsQueuedTasksAndTimers) {
  int ran = 0;
  platform::dispatchAsyncMain([&] { ++ran; });
  platform::NSTimerScheduledRepeating(0.1, [&](platform::NSTimerObject*) { ++ran; });
  sim::resetMainLoop();
  sim::runMainFor(1.0);
  EXPECT_EQ(ran, 0);
}

// The workspace tells its observers of launches and terminations on the main thread, when the
// main loop gets to them; an application object follows its process, not its id; the kernel's
// start time tells a process from a later one given the same id.
TEST_F(SimRuntimeTest, ApplicationNoticesComeOnTheMainLoopAndStartTimesTellProcessesApart) {
  struct Heard {
    platform::ApplicationNotice notice;
    int32_t pid;
    bool terminated;
    bool onMain;
  };
  static std::vector<Heard>* heard = new std::vector<Heard>;  // the observer lives on
  heard->clear();
  static bool observing = false;
  if (!observing) {
    platform::NSWorkspaceObserveApplications(
        [](platform::ApplicationNotice notice, const platform::NSRunningApplication& app) {
          heard->push_back(Heard{notice, platform::processIdentifier(app),
                                 platform::isTerminated(app), sim::isMainThread()});
        });
    observing = true;
  }
  const std::optional<int64_t> finderStart = platform::procPidInfoStartTime(100);
  ASSERT_TRUE(finderStart);
  const platform::NSRunningApplication finder =
      platform::runningApplicationWithProcessIdentifier(100);
  ASSERT_TRUE(finder);

  ASSERT_TRUE(sim::terminateApplication(100));
  EXPECT_FALSE(sim::terminateApplication(100));  // no longer running
  EXPECT_FALSE(platform::procPidInfoStartTime(100));
  const int64_t otherStart = sim::launchApplication(sim::App{100, "com.example.other", false, 0});
  EXPECT_GT(otherStart, *finderStart);
  EXPECT_EQ(platform::procPidInfoStartTime(100), otherStart);
  // The old object still stands for the old process.
  EXPECT_TRUE(platform::isTerminated(finder));
  EXPECT_EQ(platform::bundleIdentifier(finder), "com.apple.finder");
  EXPECT_FALSE(platform::isTerminated(platform::runningApplicationWithProcessIdentifier(100)));

  // Nothing is heard until the main loop runs; then in order, on the main thread.
  EXPECT_TRUE(heard->empty());
  sim::runMainUntilIdle();
  ASSERT_EQ(heard->size(), 2u);
  EXPECT_EQ((*heard)[0].notice, platform::ApplicationNotice::didTerminate);
  EXPECT_EQ((*heard)[0].pid, 100);
  EXPECT_TRUE((*heard)[0].terminated);
  EXPECT_EQ((*heard)[1].notice, platform::ApplicationNotice::didLaunch);
  EXPECT_EQ((*heard)[1].pid, 100);
  EXPECT_FALSE((*heard)[1].terminated);
  EXPECT_TRUE((*heard)[0].onMain && (*heard)[1].onMain);

  // A relaunch: the end of the old process, then the new one under its new id.
  heard->clear();
  ASSERT_TRUE(sim::relaunchApplication(100, 4242));
  sim::runMainUntilIdle();
  ASSERT_EQ(heard->size(), 2u);
  EXPECT_EQ((*heard)[0].notice, platform::ApplicationNotice::didTerminate);
  EXPECT_EQ((*heard)[1].notice, platform::ApplicationNotice::didLaunch);
  EXPECT_EQ((*heard)[1].pid, 4242);
  EXPECT_GT(platform::procPidInfoStartTime(4242).value_or(0), otherStart);
}

// LaunchServices takes its time; nothing bounds it.
TEST_F(SimRuntimeTest, LaunchServicesLookUpsTakeTheWorldsDelay) {
  sim::withWorld([](sim::World& w) { w.launchServicesDelay = 2.0; });
  // Counted in the simulated seconds this thread waited, which the machine's load does not move.
  const double start = sim::simulatedWaitsOnThisThread();
  EXPECT_EQ(platform::runningApplicationsWithBundleIdentifier("com.apple.finder").size(), 1u);
  EXPECT_TRUE(platform::runningApplicationWithProcessIdentifier(100));
  EXPECT_DOUBLE_EQ(sim::simulatedWaitsOnThisThread() - start, 4.0);
  // The kernel's record is no look-up.
  const double kernel = sim::simulatedWaitsOnThisThread();
  EXPECT_TRUE(platform::procPidInfoStartTime(100));
  EXPECT_DOUBLE_EQ(sim::simulatedWaitsOnThisThread() - kernel, 0.0);
}

}  // namespace
