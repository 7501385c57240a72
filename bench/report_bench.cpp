// One trigger report at scale 2.0 (the 600-point backdrop becomes 1200 × 1200 pixels) on the
// placeholder path and on the capture path, and our PNG output against libpng's default settings
// on the same two images: a gradient and a screen capture compress very differently.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/state.h"
#include "capture/capture.h"
#include "capture/report.h"
#include "platform/sim/image.h"
#include "platform/sim/screen.h"
#include "platform/sim/sim.h"

namespace {

// A private folder for the files the benchmarks write.
const std::string& scratchFolder() {
  static const std::string folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vennick-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

// Windows of several colours over the desktop, some translucent, as a screen shows them.
sim::World benchWorld(bool screenRecording) {
  sim::World w = sim::basicWorld();  // 1440 × 900 points at scale 2
  w.screenRecording = screenRecording;
  w.temporaryDirectory = scratchFolder();
  w.capture.contentDelay = 0;
  w.capture.captureDelay = 0;
  const uint32_t colours[] = {0xF5F5F7FF, 0xFFFFFFFF, 0x1E1E1EFF, 0x007AFFFF,
                              0xFF3B30CC, 0x34C759FF, 0xFFCC00AA, 0xAF52DEFF};
  for (int i = 0; i < 24; ++i) {
    sim::Window window;
    window.number = i + 1;
    window.ownerPid = 200 + i % 3;
    window.bounds =
        platform::Rect{double(37 * i % 900), double(53 * i % 600), 180.0 + 13 * i, 120.0 + 7 * i};
    window.color = colours[i % 8];
    w.windows.push_back(window);
  }
  return w;
}

// Sends the report's message and timing line to /dev/null while the benchmark runs.
class QuietOutput {
 public:
  QuietOutput() {
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~QuietOutput() {
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
  }

 private:
  int savedOut_ = -1;
  int savedErr_ = -1;
};

void prepare(bool screenRecording) {
  sim::setTimeScale(1.0);
  sim::setWorld(benchWorld(screenRecording));
  vennick::createGlobals();
}

void BM_ReportPlaceholder(benchmark::State& state) {
  prepare(false);
  QuietOutput quiet;
  for (auto _ : state) vennick::report("/Users/a/b.txt", {700, 400}, {662, 352, 76, 96});
}
BENCHMARK(BM_ReportPlaceholder)->Unit(benchmark::kMillisecond);

void BM_ReportCapture(benchmark::State& state) {
  prepare(true);
  QuietOutput quiet;
  for (auto _ : state) vennick::report("/Users/a/b.txt", {700, 400}, {662, 352, 76, 96});
  sim::waitForCaptureDeliveries();
}
BENCHMARK(BM_ReportCapture)->Unit(benchmark::kMillisecond);

// ---- PNG encoding -------------------------------------------------------------------------------

platform::CGImage gradientImage() {
  prepare(false);
  return vennick::plainTint({600, 600}, 2.0);
}

platform::CGImage captureImage() {
  prepare(true);
  return sim::renderScreen({400, 100, 600, 600}, 1200, 1200);
}

platform::CGImage imageFor(int which) {
  return which == 0 ? gradientImage() : captureImage();
}

// libpng on the image's pixels: RGBA as the image holds them, or RGB (alpha left out, as our
// writer does for opaque images). A negative filter, level or strategy keeps libpng's default.
struct Settings {
  bool rgb = false;
  int filters = -1;
  int level = -1;
  int strategy = -1;
};

bool encodeWithLibpng(const sim::Pixels& p, const std::string& path, const Settings& s) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(p.width * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8,
               s.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
  if (s.level >= 0) png_set_compression_level(png, s.level);
  if (s.strategy >= 0) png_set_compression_strategy(png, s.strategy);
  png_write_info(png, info);
  for (size_t y = 0; y < p.height; ++y) {
    const uint8_t* src = p.at(0, y);
    if (s.rgb) {
      for (size_t x = 0; x < p.width; ++x) std::copy(src + x * 4, src + x * 4 + 3, &row[x * 3]);
      png_write_row(png, row.data());
    } else {
      png_write_row(png, const_cast<uint8_t*>(src));
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

void reportSize(benchmark::State& state, const std::string& path) {
  state.counters["bytes"] = double(std::filesystem::file_size(path));
}

// Our writer: the PNG output the report uses (new file beside the target, renamed into place).
void BM_EncodeOurs(benchmark::State& state) {
  const platform::CGImage image = imageFor(int(state.range(0)));
  const std::string path = scratchFolder() + "/ours.png";
  for (auto _ : state) {
    if (!vennick::writePNG(image, path)) state.SkipWithError("write failed");
  }
  reportSize(state, path);
}
BENCHMARK(BM_EncodeOurs)->ArgName("capture")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// libpng's defaults on the same image, as RGBA (arg 1 = 0) and as RGB (arg 1 = 1).
void BM_EncodeLibpngDefault(benchmark::State& state) {
  const sim::Pixels pixels = sim::imagePixels(imageFor(int(state.range(0))));
  const std::string path = scratchFolder() + "/libpng-default.png";
  const Settings settings{state.range(1) == 1};
  for (auto _ : state) {
    if (!encodeWithLibpng(pixels, path, settings)) state.SkipWithError("write failed");
  }
  reportSize(state, path);
}
BENCHMARK(BM_EncodeLibpngDefault)
    ->ArgNames({"capture", "rgb"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The settings our writer could use, RGB: filter (0 none, 1 sub, 2 up, 3 paeth, 4 all
// adaptive, 5 sub or up adaptive), zlib level, strategy (0 default, 1 filtered, 3 run-length). Run
// with
// --benchmark_filter=EncodeSettings to choose again.
void BM_EncodeSettings(benchmark::State& state) {
  const sim::Pixels pixels = sim::imagePixels(imageFor(int(state.range(0))));
  static const int filters[] = {PNG_FILTER_NONE,  PNG_FILTER_SUB,  PNG_FILTER_UP,
                                PNG_FILTER_PAETH, PNG_ALL_FILTERS, PNG_FILTER_SUB | PNG_FILTER_UP};
  const Settings settings{true, filters[state.range(1)], int(state.range(2)), int(state.range(3))};
  const std::string path = scratchFolder() + "/settings.png";
  for (auto _ : state) {
    if (!encodeWithLibpng(pixels, path, settings)) state.SkipWithError("write failed");
  }
  reportSize(state, path);
}
BENCHMARK(BM_EncodeSettings)
    ->ArgNames({"capture", "filter", "level", "strategy"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 4, 5}, {1, 2, 3, 4, 6}, {Z_DEFAULT_STRATEGY, Z_RLE}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
