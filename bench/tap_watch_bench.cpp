// The event tap against an unkind platform: how long a trigger press waits in the tap's callback
// over a Finder that takes 1 s to answer, after 100 resolutions, with one process-wide messaging
// timeout; how long input waits after the Accessibility permission is withdrawn; how long a gesture
// stays dead after the tap died silently; and what one tick of the tap watch costs. Simulated
// seconds come from the simulator's records (the waits a callback made, the time input was held).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "app/startup.h"
#include "app/state.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"
#include "resolve/resolver.h"
#include "tests/support/finder_worlds.h"
#include "trigger/tap.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::Point;

// Standard output and error go to /dev/null while it lives.
class Quiet {
 public:
  Quiet() : out_(::dup(1)), err_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
  }
  ~Quiet() {
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }

 private:
  int out_, err_;
};

struct Desk {
  finderworlds::TempFolder folder;
  sim::World world = sim::basicWorld();
  Point over;
  Desk() {
    world.screenRecording = false;
    const auto view = finderworlds::addListView(world, {100, 100, 780, 400}, folder.url(),
                                                {finderworlds::Item{"a.txt"}});
    folder.file("a.txt");
    over = finderworlds::middle(world, view.nameFields[0]);
  }
};

sim::InputEvent press(Point p) {
  return sim::InputEvent{platform::kCGEventRightMouseDown, p, platform::kCGEventFlagMaskAlternate};
}
sim::InputEvent release(Point p) {
  return sim::InputEvent{platform::kCGEventRightMouseUp, p, platform::kCGEventFlagMaskAlternate};
}

// Longest any wait of these benchmarks lasts, in real seconds, before the run is given up.
constexpr double kRunLimit = 60;

Clock::time_point deadline() {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRunLimit));
}

// A fresh helper started as at start-up, its hook installed; false when the hook did not come
// within kRunLimit (a start-up whose bounded wait for the tap's thread ran out installs it a
// moment later).
bool startHelper(const sim::World& world, double scale) {
  sim::setTimeScale(scale);
  sim::drainQueues();
  sim::resetMainLoop();
  sim::resetMessagingTimeout();
  sim::setWorld(world);
  vennick::createGlobals();
  vennick::announceAndHook(/*withReader=*/false);
  const Clock::time_point giveUp = deadline();
  while (!sim::tapInstalled() && Clock::now() < giveUp) sim::runMainFor(0.05);
  return sim::tapInstalled();
}

// Every Finder element takes 1 s to answer; 100 resolutions first, then trigger presses. Counters:
// the longest simulated wait of a press in the callback (target 0.3 s), and the longest and mean
// real time the callback spent besides that wait (its own work, the window-list fallback, and the
// overshoot of the simulator's sleeps on a loaded machine).
void BM_TapWaitOverASlowFinderAfterResolutions(benchmark::State& state) {
  Quiet quiet;
  Desk desk;
  for (auto& [id, node] : desk.world.nodes) node.delay = 1.0;
  const double scale = 0.001;
  if (!startHelper(desk.world, scale)) return state.SkipWithError("the hook did not come");
  for (int i = 0; i < 100; ++i) vennick::resolve(desk.over);
  double longestHeld = 0, longestOwn = 0, totalOwn = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const sim::EventRecord record = sim::injectEventRecorded(press(desk.over));
    const double real = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    longestHeld = std::max(longestHeld, record.held);
    longestOwn = std::max(longestOwn, real - record.held * scale);
    totalOwn += real - record.held * scale;
    sim::injectEvent(release(desk.over));
    sim::drainQueues();
    state.ResumeTiming();
  }
  state.counters["held_s"] = longestHeld;
  state.counters["own_ms"] = longestOwn * 1e3;
  state.counters["own_mean_ms"] = totalOwn * 1e3 / double(std::max<int64_t>(state.iterations(), 1));
  sim::resetMainLoop();
  sim::setTimeScale(1.0);
}
BENCHMARK(BM_TapWaitOverASlowFinderAfterResolutions)->Iterations(20)->Unit(benchmark::kMillisecond);

// From the permission's withdrawal to input flowing again: a click made right after it waits on
// the tap until the watch removes the tap. Counters: the longest and mean simulated hold.
void BM_RevokedPermissionToInputFlowing(benchmark::State& state) {
  Quiet quiet;
  Desk desk;
  desk.world.revokedTapHold = 60;
  // Real time passed outside the simulated waits counts too, divided by the scale: a scale near 1
  // keeps the machine's own delays from swelling the figure.
  const double scale = 0.5;
  if (!startHelper(desk.world, scale)) return state.SkipWithError("the hook did not come");
  double longest = 0, total = 0;
  int rounds = 0;
  for (auto _ : state) {
    sim::withWorld([](sim::World& w) { w.accessibilityTrusted = false; });
    std::promise<sim::EventRecord> done;
    std::future<sim::EventRecord> record = done.get_future();
    std::thread user([&] { done.set_value(sim::injectEventRecorded(press(desk.over))); });
    // Bounded by the world's hold; the deadline only stops a run that hangs for another reason.
    const Clock::time_point giveUp = deadline();
    while (record.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           Clock::now() < giveUp) {
      sim::runMainFor(0.02);
    }
    if (record.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      // The permission's return lets the held click go.
      sim::withWorld([](sim::World& w) { w.accessibilityTrusted = true; });
      user.join();
      return state.SkipWithError("the click was held beyond the limit");
    }
    user.join();
    const double held = record.get().held;
    state.PauseTiming();
    longest = std::max(longest, held);
    total += held;
    ++rounds;
    // The permission returns; the next tick installs the hook again. A random pause puts the
    // next withdrawal at another point of the watch's second.
    sim::withWorld([](sim::World& w) { w.accessibilityTrusted = true; });
    const Clock::time_point hookBy = deadline();
    while (!sim::tapInstalled() && Clock::now() < hookBy) sim::runMainFor(0.05);
    if (!sim::tapInstalled()) return state.SkipWithError("the hook did not come back");
    sim::runMainFor(0.05 + 0.9 * (rounds % 10) / 10.0);
    state.ResumeTiming();
  }
  state.counters["longest_s"] = longest;
  state.counters["mean_s"] = total / std::max(rounds, 1);
  sim::resetMainLoop();
  sim::setTimeScale(1.0);
}
BENCHMARK(BM_RevokedPermissionToInputFlowing)->Iterations(10)->Unit(benchmark::kMillisecond);

// From a tap that died silently to a gesture that works again, probed every 20 simulated ms.
// Counter: the longest simulated time the gesture stayed dead.
void BM_TapDiedToWorkingGesture(benchmark::State& state) {
  Quiet quiet;
  Desk desk;
  const double scale = 0.5;
  if (!startHelper(desk.world, scale)) return state.SkipWithError("the hook did not come");
  double longest = 0;
  int rounds = 0;
  for (auto _ : state) {
    sim::killTaps(/*forGood=*/rounds % 2 == 1);
    const Clock::time_point start = Clock::now();
    const Clock::time_point giveUp = deadline();
    while (sim::injectEvent(press(desk.over)) != sim::Fate::deleted && Clock::now() < giveUp) {
      sim::runMainFor(0.02);
    }
    if (Clock::now() >= giveUp) return state.SkipWithError("the gesture never worked again");
    const double dead = std::chrono::duration<double>(Clock::now() - start).count() / scale;
    state.PauseTiming();
    sim::injectEvent(release(desk.over));
    sim::drainQueues();
    longest = std::max(longest, dead);
    ++rounds;
    sim::runMainFor(0.05 + 0.9 * (rounds % 10) / 10.0);
    state.ResumeTiming();
  }
  state.counters["longest_s"] = longest;
  sim::resetMainLoop();
  sim::setTimeScale(1.0);
}
BENCHMARK(BM_TapDiedToWorkingGesture)->Iterations(10)->Unit(benchmark::kMillisecond);

// One tick of the watch over a healthy tap: the permission check and the tap's state.
void BM_TapWatchTick(benchmark::State& state) {
  Quiet quiet;
  Desk desk;
  if (!startHelper(desk.world, 1.0)) return state.SkipWithError("the hook did not come");
  for (auto _ : state) vennick::watchTap();
  sim::resetMainLoop();
}
BENCHMARK(BM_TapWatchTick);

}  // namespace
