// The simulator under large and hostile scenes: reading a scene of many windows (linear in their
// number), refusing a value nested 20,000 deep, and the memory the records of hit tests hold
// after many probes (bounded).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/accessibility.h"
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"

namespace {

const sim::SceneContext kContext{"/bench-root", 1};

std::string windowsScene(int64_t count) {
  std::string text = "{\"windows\": [";
  for (int64_t i = 1; i <= count; ++i) {
    if (i > 1) text += ',';
    text += "{\"number\": " + std::to_string(i) + ", \"owner\": 100, \"bounds\": [0, 0, 10, 10]}";
  }
  return text + "]}";
}

// Up to 100,000 windows load; more are refused while the text is read.
void BM_SceneWindows(benchmark::State& state) {
  const std::string text = windowsScene(state.range(0));
  const bool loads = state.range(0) <= 100000;
  std::string error;
  for (auto _ : state) {
    const auto scene = sim::parseScene(text, "bench.json", kContext, &error);
    if (loads != scene.has_value()) state.SkipWithError(error.c_str());
  }
  state.counters["windows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SceneWindows)
    ->Arg(80000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SceneDeepValueRefused(benchmark::State& state) {
  const int depth = 20000;
  std::string raw;
  for (int i = 0; i < depth; ++i) raw += "{\"a\": ";
  raw += "1";
  raw += std::string(depth, '}');
  const std::string text = "{\"windows\": [{\"rawEntry\": " + raw + "}]}";
  std::string error;
  for (auto _ : state) {
    if (sim::parseScene(text, "bench.json", kContext, &error))
      state.SkipWithError("a value nested 20,000 deep was read");
  }
}
BENCHMARK(BM_SceneDeepValueRefused)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 100,000 hit tests through the system-wide element; the counter is the bytes the two records of
// hit tests hold afterwards (their vectors' capacity).
void BM_HitTestRecordsAfter100000Probes(benchmark::State& state) {
  sim::setWorld(sim::basicWorld());
  const platform::AXUIElement systemWide = platform::AXUIElementCreateSystemWide();
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) {
      platform::AXUIElement found;
      platform::AXUIElementCopyElementAtPosition(systemWide, static_cast<float>(i % 1000), 1,
                                                 &found);
    }
  }
  const size_t bytes = sim::readWorld([](sim::World& w) {
    return w.systemWideQueries.capacity() * sizeof(platform::Point) +
           w.systemWideQueryTimeouts.capacity() * sizeof(double);
  });
  state.counters["recordBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HitTestRecordsAfter100000Probes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
