// How long the next input event waits for the tap's answer while the main thread is busy: behind a
// flood of 600 `clip` lines of 1 MiB (each copied to the clipboard on the main thread), and behind
// one main-thread task that takes 2 s. In process, at real time. Arg 0 puts the tap's source on
// the main run loop, where the helper kept it before the tap had a thread of its own; arg 1 leaves
// it on the tap's own thread, where startTap puts it. The helper's status lines go to standard
// output among the results.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/state.h"
#include "channel/commands.h"
#include "platform/runtime.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"
#include "trigger/tap.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClipLines = 600;
constexpr size_t kClipBytes = 1 << 20;

// A fresh helper with its tap installed, its source on the main run loop (`onMain`) or on the
// tap's own thread.
void startHelper(bool onMain) {
  sim::setTimeScale(1.0);
  sim::drainQueues();
  sim::resetMainLoop();
  sim::setWorld(sim::basicWorld());
  vennick::createGlobals();
  if (!vennick::startTap()) std::abort();
  if (onMain) {
    platform::CFRunLoopRemoveSource(vennick::tapLoop, vennick::tapSource,
                                    platform::kCFRunLoopCommonModes);
    platform::CFRunLoopAddSource(platform::CFRunLoopGetMain(), vennick::tapSource,
                                 platform::kCFRunLoopCommonModes);
  }
}

// A plain left click from the user's side, on a thread of its own, once `go` is set: the seconds
// until the tap answered it.
std::thread clickWhen(const std::atomic<bool>& go, double& seconds, bool& delivered) {
  return std::thread([&go, &seconds, &delivered] {
    while (!go) std::this_thread::yield();
    const auto start = Clock::now();
    delivered = sim::injectEventRecorded(sim::InputEvent{platform::kCGEventLeftMouseDown, {5, 5}})
                    .delivered;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  });
}

// Runs the main thread until it is idle while the user clicks once `go` is set, and records how
// long the click waited; false (the run marked as failed) when the click never reached the tap.
bool recordTheClick(benchmark::State& state, const std::atomic<bool>& go) {
  double seconds = 0;
  bool delivered = false;
  std::thread user = clickWhen(go, seconds, delivered);
  sim::runMainUntilIdle();
  user.join();
  if (!delivered) {
    state.SkipWithError("the click did not reach the tap");
    return false;
  }
  state.SetIterationTime(seconds);
  state.counters["wait_ms"] = seconds * 1e3;
  return true;
}

void BM_NextEventBehindAClipFlood(benchmark::State& state) {
  const bool onMain = state.range(0) == 0;
  const std::string line = "clip /" + std::string(kClipBytes - 1, 'a');
  for (auto _ : state) {
    startHelper(onMain);
    // The reader has handed every line to the main thread before the click comes.
    for (int i = 0; i < kClipLines; ++i) vennick::handleLine(line);
    const std::atomic<bool> go{true};
    if (!recordTheClick(state, go)) return;
  }
}
BENCHMARK(BM_NextEventBehindAClipFlood)
    ->ArgName("ownThread")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_NextEventBehindATwoSecondMainTask(benchmark::State& state) {
  const bool onMain = state.range(0) == 0;
  for (auto _ : state) {
    startHelper(onMain);
    std::atomic<bool> go{false};
    platform::dispatchAsyncMain([&go] {
      go = true;  // the click comes while this task holds the main thread
      sim::sleepSimulated(2.0);
    });
    if (!recordTheClick(state, go)) return;
  }
}
BENCHMARK(BM_NextEventBehindATwoSecondMainTask)
    ->ArgName("ownThread")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
