// The event-tap path as the user's input feels it: the callback for an event that simply passes,
// for a press while armed (which writes a "mouse" notice), for a trigger press over Finder (the
// hit test, the deletion and the hand-over to the worker) by either road of the hit test, and the
// Finder hit test alone on a desktop of 100 windows, by the Accessibility route and by the
// window-list fallback.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/state.h"
#include "platform/runtime.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"
#include "trigger/hit_test.h"
#include "trigger/tap.h"

namespace {

using platform::Point;
using platform::Rect;

constexpr int32_t kFinder = 100;
const Point kOverFinder{700.5, 450.25};

// A desktop of 100 on-screen windows, frontmost first: 99 of other applications that do not
// cover the point, and a Finder window at the back that does. With `finderAnswers` false the
// Finder window's element fails the position query, so the window list decides.
sim::World hundredWindows(bool finderAnswers) {
  sim::World w = sim::basicWorld();
  w.apps.push_back(sim::App{200, "com.example.other", false, 0});
  for (int i = 0; i < 99; ++i) {
    const Rect bounds{double(i % 10) * 30, double(i / 10) * 30, 25, 25};
    sim::Window window;
    window.number = i + 1;
    window.ownerPid = 200;
    window.bounds = bounds;
    window.axNode = sim::addElement(w, 0, 200, "AXWindow", bounds);
    w.windows.push_back(window);
  }
  const Rect finderFrame{400, 300, 800, 500};
  sim::Window finder;
  finder.number = 100;
  finder.ownerPid = kFinder;
  finder.bounds = finderFrame;
  finder.axNode = sim::addElement(w, 0, kFinder, "AXWindow", finderFrame);
  if (!finderAnswers) w.nodes[finder.axNode].hitError = platform::kAXErrorCannotComplete;
  w.windows.push_back(finder);
  return w;
}

// Standard output goes to /dev/null while it lives (the armed notices are real writes).
class QuietOutput {
 public:
  QuietOutput() : saved_(::dup(1)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietOutput() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

void setUp(bool finderAnswers) {
  sim::setTimeScale(1.0);
  sim::setWorld(hundredWindows(finderAnswers));
  QuietOutput quiet;
  vennick::createGlobals();
}

void BM_TapCallbackPassThrough(benchmark::State& state) {
  setUp(true);
  // A plain left click: not the trigger (option + secondary click), nothing pending, not armed.
  sim::InputEvent input;
  input.type = platform::kCGEventLeftMouseDown;
  input.location = kOverFinder;
  const auto event = sim::createEvent(input);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vennick::tapCallback(nullptr, platform::kCGEventLeftMouseDown, event.get(), nullptr));
  }
}
BENCHMARK(BM_TapCallbackPassThrough);

void BM_TapCallbackArmedPress(benchmark::State& state) {
  setUp(true);
  vennick::armed = true;
  sim::InputEvent input;
  input.type = platform::kCGEventLeftMouseDown;
  input.location = kOverFinder;
  const auto event = sim::createEvent(input);
  QuietOutput quiet;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vennick::tapCallback(nullptr, platform::kCGEventLeftMouseDown, event.get(), nullptr));
  }
  vennick::armed = false;
}
BENCHMARK(BM_TapCallbackArmedPress);

// Holds the worker with a task of its own while it lives, so that the resolutions the trigger
// presses hand over wait instead of running beside the callback; once it goes they run, each a
// quick miss on an empty desktop.
class HeldWorker {
 public:
  HeldWorker() : state_(std::make_shared<State>()) {
    platform::dispatchAsync(vennick::worker, [state = state_] {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  ~HeldWorker() {
    sim::setWorld(sim::basicWorld());
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
    sim::drainQueues();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

// Option + secondary click over Finder, decided by the callback: the hit test, the deletion and
// the resolution handed to the worker. Each press follows the one before without its release,
// so each also ends the release the one before left pending, as a new press of that button does.
// Counter: 1 when the press was deleted (a trigger over Finder).
void tapCallbackTriggerPress(benchmark::State& state, bool finderAnswers) {
  setUp(finderAnswers);
  QuietOutput quiet;
  sim::InputEvent input;
  input.type = platform::kCGEventRightMouseDown;
  input.location = kOverFinder;
  input.flags = platform::kCGEventFlagMaskAlternate;
  const auto event = sim::createEvent(input);
  platform::CGEventObject* answer = event.get();
  {
    const HeldWorker held;
    for (auto _ : state) {
      answer = vennick::tapCallback(nullptr, input.type, event.get(), nullptr);
      benchmark::DoNotOptimize(answer);
    }
  }
  state.counters["deleted"] = answer == nullptr;
  sim::withWorld([](sim::World& w) { w.systemWideQueries.clear(); });
}

void BM_TapCallbackTriggerPressAccessibility(benchmark::State& state) {
  tapCallbackTriggerPress(state, /*finderAnswers=*/true);
}
// A fixed count: every press queues a resolution behind the held worker.
BENCHMARK(BM_TapCallbackTriggerPressAccessibility)->Iterations(20000);

void BM_TapCallbackTriggerPressWindowList(benchmark::State& state) {
  tapCallbackTriggerPress(state, /*finderAnswers=*/false);
}
BENCHMARK(BM_TapCallbackTriggerPressWindowList)->Iterations(20000);

void BM_HitTestHundredWindowsAccessibility(benchmark::State& state) {
  setUp(true);
  for (auto _ : state) benchmark::DoNotOptimize(vennick::isFinderAt(kOverFinder));
  state.counters["answer"] = vennick::isFinderAt(kOverFinder);
  sim::withWorld([](sim::World& w) { w.systemWideQueries.clear(); });
}
BENCHMARK(BM_HitTestHundredWindowsAccessibility);

void BM_HitTestHundredWindowsWindowList(benchmark::State& state) {
  setUp(false);
  for (auto _ : state) benchmark::DoNotOptimize(vennick::isFinderAt(kOverFinder));
  state.counters["answer"] = vennick::isFinderAt(kOverFinder);
  sim::withWorld([](sim::World& w) { w.systemWideQueries.clear(); });
}
BENCHMARK(BM_HitTestHundredWindowsWindowList);

}  // namespace
