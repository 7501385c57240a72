// Floods of host commands through the real process: the helper's peak memory while a host writes
// 600 `clip` lines of 1 MiB each, and a flood of 200,000 `probe` lines behind a worker stalled by
// a host that does not read: how much memory it takes, and how long the answers take once the
// host reads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/helper_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::HelperProcess;

// A value in kB from /proc/PID/status ("VmHWM" peak resident, "VmRSS" resident now).
double statusKilobytes(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
  }
  return 0;
}

// 600 `clip` lines of 1 MiB (a path of 1 MiB less the command word), written as fast as the helper
// takes them; the peak resident memory once the last one is carried out (a `probe` after them is
// answered after the reader took every clip).
void BM_PeakMemoryOfAClipFlood(benchmark::State& state) {
  const int64_t lines = state.range(0);
  for (auto _ : state) {
    HelperProcess helper;
    if (!helper.readLine(30) || !helper.readLine(30)) std::abort();  // ready, status
    const double before = statusKilobytes(helper.pid(), "VmHWM");
    const std::string clip = "clip /" + std::string((1 << 20) - 6, 'c') + "\n";
    const auto start = Clock::now();
    for (int64_t i = 0; i < lines; ++i) helper.writeBytes(clip);
    helper.writeBytes("probe 1 1\n");
    if (!helper.readLine(120)) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["peak_before_MB"] = before / 1024;
    state.counters["peak_MB"] = statusKilobytes(helper.pid(), "VmHWM") / 1024;
    helper.closeInput();
    helper.waitForExit(30);
  }
}
BENCHMARK(BM_PeakMemoryOfAClipFlood)
    ->Arg(600)
    ->Arg(1500)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Twelve 1 MB demos fill the output queue, so the worker waits for the host; then 200,000 probes.
// Reported: the resident memory once the reader has stopped taking input (the host's writes
// wait), and the time from the host's first read until the last answer.
void BM_ProbeFloodBehindAStalledWorker(benchmark::State& state) {
  const int64_t probes = state.range(0);
  for (auto _ : state) {
    HelperProcess helper;
    if (!helper.readLine(30) || !helper.readLine(30)) std::abort();
    const std::string demo = "demo 100 100 /" + std::string(1000000, 'a') + "\n";
    for (int i = 0; i < 12; ++i) helper.writeBytes(demo);
    std::string flood;
    for (int64_t i = 0; i < probes; ++i) flood += "probe 1 1\n";
    std::atomic<bool> written{false};
    std::thread host([&] {
      helper.writeBytes(flood);
      written = true;
    });
    // The reader has stopped once the pipe to it stays full.
    for (int full = 0; full < 50 && !written;) {
      full = helper.unreadInputBytes() >= 60000 ? full + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state.counters["rss_waiting_MB"] = statusKilobytes(helper.pid(), "VmRSS") / 1024;
    state.counters["reader_stopped"] = written ? 0 : 1;
    const auto start = Clock::now();
    for (int64_t i = 0; i < probes + 12; ++i) {
      if (!helper.readLine(120)) std::abort();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    host.join();
    state.counters["peak_MB"] = statusKilobytes(helper.pid(), "VmHWM") / 1024;
    helper.closeInput();
    helper.waitForExit(30);
  }
}
BENCHMARK(BM_ProbeFloodBehindAStalledWorker)
    ->Arg(200000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
