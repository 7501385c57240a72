// The helper under a hard host, through the real process: how long an input event waits in the
// tap's callback while the host reads and while it does not, how soon the end of input ends the
// helper with the pipe to the host full, the peak memory while a 100 MB line arrives, and the
// resident memory before and after a long run of probe and demo lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/control.h"
#include "tests/support/helper_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::HelperProcess;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A value in kB from /proc/PID/status ("VmHWM" peak resident, "VmRSS" resident now).
double statusKilobytes(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
  }
  return 0;
}

// A helper on a small scene (one display at scale 1, time scaled down so the simulated capture
// waits cost nothing, one Finder window) with its control channel, in a folder of its own.
class Session {
 public:
  Session() {
    char name[] = "/tmp/vennick-bench-pressure-XXXXXX";
    folder_ = ::mkdtemp(name);
    nlohmann::json scene = testsupport::oneRowFinderScene("#3A6EA5", folder_);
    scene["timeScale"] = 0.01;
    std::ofstream(folder_ + "/scene.json") << scene.dump();
    const std::string socket = folder_ + "/control/socket";
    helper_ = std::make_unique<HelperProcess>(std::vector<std::pair<std::string, std::string>>{
        {"VENNICK_SIM_SCENE", folder_ + "/scene.json"}, {"VENNICK_SIM_CONTROL", socket}});
    auto client = sim::ControlClient::connect(socket, 30);
    if (!client) std::abort();
    control_.emplace(std::move(*client));
    if (!helper_->readLine(30) || !helper_->readLine(30)) std::abort();  // ready, status
  }
  ~Session() {
    helper_.reset();
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }
  HelperProcess& helper() { return *helper_; }
  std::string ctl(const std::string& request) {
    return control_->request(request, 30).value_or("");
  }

 private:
  std::string folder_;
  std::unique_ptr<HelperProcess> helper_;
  std::optional<sim::ControlClient> control_;
};

// Writes 3000 lines that each get an answer and waits until the pipe to the host is full.
void fillThePipe(HelperProcess& helper, const std::string& line) {
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst += line + "\n";
  if (!helper.writeBytes(burst)) std::abort();
  const auto start = Clock::now();
  while (helper.unreadOutputBytes() < 48 * 1024) {
    if (secondsSince(start) > 30) {
      std::fprintf(stderr, "unread %zu\n", helper.unreadOutputBytes());
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void reportPercentiles(benchmark::State& state, std::vector<double>& seconds) {
  std::sort(seconds.begin(), seconds.end());
  const auto at = [&](double q) {
    return seconds[std::min(seconds.size() - 1, static_cast<size_t>(q * seconds.size()))] * 1e3;
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = seconds.back() * 1e3;
}

// An armed press over the desktop, from the control channel's request to the tap's decision: the
// callback sends a `mouse` notice each time. Arg 1: the host reads everything; arg 0: the pipe to
// the host is full and a refused `clip` has queued an error from the main thread.
void BM_EventFateWhileTheHostReadsOrNot(benchmark::State& state) {
  const bool reading = state.range(0) == 1;
  Session session;
  HelperProcess& helper = session.helper();
  helper.writeLine("arm");
  std::atomic<bool> stop{false};
  std::thread host;
  if (reading) {
    host = std::thread([&] {
      while (!stop) helper.readLine(0.05);
    });
  } else {
    fillThePipe(helper, "probe 1 1");
    session.ctl("pasteboard-refuses on");
    helper.writeLine("clip /x");
  }
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (session.ctl("event left-down 1000 700") != "ok passed") std::abort();
    const double elapsed = secondsSince(start);
    state.SetIterationTime(elapsed);
    seconds.push_back(elapsed);
    session.ctl("event left-up 1000 700");
  }
  stop = true;
  if (host.joinable()) host.join();
  reportPercentiles(state, seconds);
}
BENCHMARK(BM_EventFateWhileTheHostReadsOrNot)
    ->ArgName("hostReads")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(500);

// The end of input to the helper's exit, with the pipe to the host full and usage errors waiting
// behind it.
void BM_EndOfInputToExitWithAFullPipe(benchmark::State& state) {
  std::vector<double> seconds;
  for (auto _ : state) {
    HelperProcess helper;
    if (!helper.readLine(30)) {
      state.SkipWithError("no ready");
      return;
    }
    fillThePipe(helper, "probe x");
    const auto start = Clock::now();
    helper.closeInput();
    const std::optional<int> status = helper.waitForExit(30);
    if (status != 0) {
      state.SkipWithError(("exit status " + std::to_string(status.value_or(-1))).c_str());
      return;
    }
    const double elapsed = secondsSince(start);
    state.SetIterationTime(elapsed);
    seconds.push_back(elapsed);
  }
  reportPercentiles(state, seconds);
}
BENCHMARK(BM_EndOfInputToExitWithAFullPipe)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Peak resident memory of the helper (VmHWM, read from /proc while it still runs) after a
// 100 MB line: arg 0 without a line feed until its end, arg 1 a `probe` whose argument is 100 MB
// of spaces.
void BM_PeakMemoryOfA100MegabyteLine(benchmark::State& state) {
  const bool spaces = state.range(0) == 1;
  for (auto _ : state) {
    HelperProcess helper;
    if (!helper.readLine(30) || !helper.readLine(30)) std::abort();
    const double before = statusKilobytes(helper.pid(), "VmHWM");
    helper.writeBytes(spaces ? "probe " : "x");
    const std::string chunk(1 << 20, spaces ? ' ' : 'x');
    for (int i = 0; i < 100; ++i) helper.writeBytes(chunk);
    helper.writeBytes(spaces ? "1 2\ntrigger\n" : "\ntrigger\n");
    if (!helper.readLine(30)) std::abort();  // the usage error after it
    state.counters["peak_before_MB"] = before / 1024;
    state.counters["peak_MB"] = statusKilobytes(helper.pid(), "VmHWM") / 1024;
  }
}
BENCHMARK(BM_PeakMemoryOfA100MegabyteLine)
    ->ArgName("spaces")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Resident memory before and after a run of `probe` (arg 0) and `demo` (arg 1) lines, the host
// reading every answer. A first, equal run lets the heap reach its working size, so the figure
// shows what each run leaves behind.
void BM_SoakProbesAndDemos(benchmark::State& state) {
  const int64_t probes = state.range(0);
  const int64_t demos = state.range(1);
  for (auto _ : state) {
    Session session;
    HelperProcess& helper = session.helper();
    // The host keeps at most a few thousand lines unanswered, as one that reads along would, so
    // the worker's backlog stays small and the figure shows what stays behind, not a high-water
    // mark of the heap.
    const auto run = [&](int64_t probeCount, int64_t demoCount) {
      std::atomic<int64_t> answered{0};
      std::thread writer([&] {
        std::string batch;
        for (int64_t i = 0; i < probeCount + demoCount; ++i) {
          // Demos spread evenly among the probes; probes alternate the desktop and the window's
          // list below its rows (a walk up from the list): both end in a miss.
          const bool demo = demoCount > 0 && i % ((probeCount + demoCount) / demoCount) == 0;
          batch += demo ? "demo 700 500 /tmp/soak\n" : (i % 2 ? "probe 1 1\n" : "probe 200 300\n");
          if (i % 1000 == 999) {
            while (i - answered.load() > 3000)
              std::this_thread::sleep_for(std::chrono::microseconds(200));
            helper.writeBytes(batch);
            batch.clear();
          }
        }
        helper.writeBytes(batch);
      });
      for (int64_t i = 0; i < probeCount + demoCount; ++i) {
        if (!helper.readLine(60)) std::abort();
        ++answered;
      }
      writer.join();
    };
    run(probes, demos);
    const double before = statusKilobytes(helper.pid(), "VmRSS");
    const auto start = Clock::now();
    run(probes, demos);
    state.SetIterationTime(secondsSince(start));
    const double after = statusKilobytes(helper.pid(), "VmRSS");
    state.counters["rss_before_MB"] = before / 1024;
    state.counters["rss_after_MB"] = after / 1024;
    state.counters["rss_growth_MB"] = (after - before) / 1024;
  }
}
BENCHMARK(BM_SoakProbesAndDemos)
    ->Args({1000000, 10000})
    ->Args({100000, 1})
    ->Args({400000, 1})
    ->Args({1, 1000})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
