// How long the next input event waits for the tap's answer while the main thread is busy: during a
// flood of 600 `clip` lines of 1 MiB (each copied to the clipboard on the main thread), and behind
// one main-thread task that takes 2 s. In process, at real time. Arg 0 puts the tap's source on
// the main run loop, where the helper kept it before the tap had a thread of its own; arg 1 leaves
// it on the tap's own thread, where startTap puts it. The helper's status lines go to standard
// output among the results. Every wait is bounded: a run that does not finish in time is marked
// failed and ends.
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
constexpr int kClickAfter = 100;
constexpr size_t kClipBytes = 1 << 20;

// Longest a run may take, in real seconds, before it is given up as failed.
constexpr double kRunLimit = 120;

// A fresh helper with its tap installed, its source on the main run loop (`onMain`) or on the
// tap's own thread; false when the tap could not be installed.
bool startHelper(bool onMain) {
  sim::setTimeScale(1.0);
  sim::drainQueues();
  sim::resetMainLoop();
  sim::setWorld(sim::basicWorld());
  vennick::createGlobals();
  if (!vennick::startTap()) return false;
  if (onMain) {
    platform::CFRunLoopRemoveSource(vennick::tapLoop, vennick::tapSource,
                                    platform::kCFRunLoopCommonModes);
    platform::CFRunLoopAddSource(platform::CFRunLoopGetMain(), vennick::tapSource,
                                 platform::kCFRunLoopCommonModes);
  }
  return true;
}

// A plain left click from the user's side, on a thread of its own, once `go` is set: the seconds
// until the tap answered it. `done` is set when it was answered.
std::thread clickWhen(const std::atomic<bool>& go, double& seconds, bool& delivered,
                      std::atomic<bool>& done) {
  return std::thread([&go, &seconds, &delivered, &done] {
    const auto giveUp = Clock::now() + std::chrono::duration<double>(kRunLimit);
    while (!go && Clock::now() < giveUp) std::this_thread::yield();
    const auto start = Clock::now();
    delivered =
        go && sim::injectEventRecorded(sim::InputEvent{platform::kCGEventLeftMouseDown, {5, 5}})
                  .delivered;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
  });
}

// Runs the main thread while the user clicks once `go` is set, until the click is answered,
// `busy` says nothing more is coming and the main loop is idle, and records how long the click
// waited; false (the run marked as failed) when the click never reached the tap or the run took
// longer than kRunLimit.
bool recordTheClick(benchmark::State& state, const std::atomic<bool>& go,
                    const std::atomic<bool>& busy) {
  double seconds = 0;
  bool delivered = false;
  std::atomic<bool> done{false};
  std::thread user = clickWhen(go, seconds, delivered, done);
  const auto giveUp = Clock::now() + std::chrono::duration<double>(kRunLimit);
  while ((!done || busy) && Clock::now() < giveUp) sim::runMainFor(0.005);
  sim::runMainUntilIdle();
  user.join();
  if (!delivered) {
    state.SkipWithError("the click did not reach the tap in time");
    return false;
  }
  if (busy) {
    state.SkipWithError("the run did not finish in time");
    return false;
  }
  state.SetIterationTime(seconds);
  state.counters["wait_ms"] = seconds * 1e3;
  return true;
}

// The reader hands 600 `clip` lines to the main thread as fast as it takes them (past the bound
// on waiting work it waits for room, as the real reader does); the click comes once the first 100
// are in, while the main thread works through the flood.
void BM_NextEventBehindAClipFlood(benchmark::State& state) {
  const bool onMain = state.range(0) == 0;
  const std::string line = "clip /" + std::string(kClipBytes - 1, 'a');
  for (auto _ : state) {
    if (!startHelper(onMain)) {
      state.SkipWithError("the tap could not be installed");
      return;
    }
    std::atomic<bool> go{false};
    std::atomic<bool> busy{true};
    std::thread reader([&] {
      for (int i = 0; i < kClipLines; ++i) {
        vennick::handleLine(line);
        if (i + 1 == kClickAfter) go = true;
      }
      busy = false;
    });
    const bool recorded = recordTheClick(state, go, busy);
    reader.join();
    if (!recorded) return;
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
    if (!startHelper(onMain)) {
      state.SkipWithError("the tap could not be installed");
      return;
    }
    std::atomic<bool> go{false};
    const std::atomic<bool> busy{false};
    platform::dispatchAsyncMain([&go] {
      go = true;  // the click comes while this task holds the main thread
      sim::sleepSimulated(2.0);
    });
    if (!recordTheClick(state, go, busy)) return;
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
