// Screen capture and its placeholder: which path is taken, what the modern capture leaves out,
// the single bounded wait and late completions, the gradient placeholder, and PNG output that
// replaces files whole.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/state.h"
#include "capture/capture.h"
#include "capture/display.h"
#include "platform/sim/image.h"
#include "platform/sim/screen.h"
#include "platform/sim/sim.h"
#include "tests/support/finder_worlds.h"

namespace {

using platform::CGImage;
using platform::Rect;

constexpr int32_t kHostPid = 4242;
constexpr uint32_t kDesktop = 0x3A6EA5FF;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0x00FF00FF;
constexpr uint32_t kBlue = 0x0000FFFF;

uint32_t rgbaAt(const sim::Pixels& p, size_t x, size_t y) {
  const uint8_t* q = p.at(x, y);
  return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
}

sim::Window window(int number, int32_t owner, Rect bounds, uint32_t color) {
  sim::Window w;
  w.number = number;
  w.ownerPid = owner;
  w.bounds = bounds;
  w.color = color;
  return w;
}

// The main display (0, 0, 1440, 900) at scale 2 with, front to back: the host's window, a window
// without an owning application (though its pid is the host's), another application's window,
// and an off-screen host window.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real time: a capture that arrives ends the wait at once, and one that fails signals at
    // once too, so only a capture that never comes in time waits out the 3 s (see below).
    sim::setTimeScale(1.0);
    vennick::parentPid = kHostPid;
    world = sim::basicWorld();
    world.windows.push_back(window(1, kHostPid, {100, 100, 100, 100}, kRed));
    sim::Window ownerless = window(2, kHostPid, {300, 100, 100, 100}, kGreen);
    ownerless.hasOwningApplication = false;
    world.windows.push_back(ownerless);
    world.windows.push_back(window(3, 200, {50, 50, 500, 300}, kBlue));
    sim::Window hidden = window(4, 200, {0, 400, 100, 100}, kGreen);
    hidden.onScreen = false;
    world.windows.push_back(hidden);
    sim::setWorld(world);
    sim::resetCaptureCounts();
  }
  void TearDown() override {
    sim::waitForCaptureDeliveries();
    sim::setTimeScale(1.0);
  }

  void apply() { sim::setWorld(world); }

  sim::World world;
  const Rect shot{0, 0, 600, 600};
};

TEST_F(Capture, ModernCaptureLeavesTheHostsWindowsOut) {
  const vennick::Display display = vennick::displayAt({300, 300});
  const sim::Pixels p = sim::imagePixels(vennick::grab(shot, display));
  ASSERT_EQ(p.width, 1200u);
  ASSERT_EQ(p.height, 1200u);
  EXPECT_EQ(rgbaAt(p, 2 * 150, 2 * 150), kBlue);     // the host's window is not there
  EXPECT_EQ(rgbaAt(p, 2 * 350, 2 * 150), kGreen);    // no owning application: kept
  EXPECT_EQ(rgbaAt(p, 2 * 560, 2 * 200), kDesktop);  // nothing there
  EXPECT_EQ(rgbaAt(p, 2 * 50, 2 * 450), kDesktop);   // off-screen windows are not drawn
  const sim::CaptureCounts counts = sim::captureCounts();
  EXPECT_EQ(counts.contentRequests, 1);
  EXPECT_EQ(counts.imageRequests, 1);
  EXPECT_EQ(counts.legacyLookups, 0);
}

TEST_F(Capture, HostWithoutWindowsLeavesEverythingIn) {
  vennick::parentPid = 9999;
  const sim::Pixels p = sim::imagePixels(vennick::grab(shot, vennick::displayAt({300, 300})));
  ASSERT_EQ(p.width, 1200u);
  EXPECT_EQ(rgbaAt(p, 2 * 150, 2 * 150), kRed);
}

TEST_F(Capture, SourceRectIsInTheDisplaysOwnCoordinates) {
  world.displays.push_back(
      sim::Display{2, {-1000, -500, 1000, 1000}, sim::DisplayMode{1000, 1000}});
  world.windows.push_back(window(5, 200, {-700, -200, 100, 100}, kRed));
  apply();
  const vennick::Display display = vennick::displayAt({-650, -150});
  ASSERT_EQ(display.id, 2u);
  const sim::Pixels p = sim::imagePixels(vennick::grabSCK({-900, -400, 600, 600}, display));
  ASSERT_EQ(p.width, 600u);
  EXPECT_EQ(rgbaAt(p, 250, 250), kRed);  // (-650, -150) in global points
  EXPECT_EQ(rgbaAt(p, 150, 150), kDesktop);
}

TEST_F(Capture, PixelSizeIsTruncatedNotRounded) {
  world.displays[0].mode = sim::DisplayMode{1440, 2560};
  apply();
  const vennick::Display display = vennick::displayAt({300, 300});
  const CGImage image = vennick::grabSCK(shot, display);
  EXPECT_EQ(platform::CGImageGetWidth(image), 1066u);
  EXPECT_EQ(platform::CGImageGetHeight(image), 1066u);
}

TEST_F(Capture, TranslucentWindowsBlendOverWhatLiesBelow) {
  world.windows.insert(world.windows.begin(), window(6, 200, {500, 10, 50, 50}, 0xFFFFFF80));
  apply();
  const sim::Pixels p = sim::imagePixels(vennick::grab(shot, vennick::displayAt({300, 300})));
  ASSERT_EQ(p.width, 1200u);
  const uint8_t* over = p.at(2 * 520, 2 * 30);  // over the desktop (58, 110, 165)
  EXPECT_NEAR(over[0], 58 + (255 - 58) * 128 / 255.0, 1.0);
  EXPECT_NEAR(over[2], 165 + (255 - 165) * 128 / 255.0, 1.0);
  EXPECT_EQ(over[3], 255);
}

// Each failure gives nothing, without trying the other path, and ends the wait at once: time is
// stretched so that a missed signal would wait thirty real seconds.
TEST_F(Capture, FailuresGiveNothingAndEndTheWaitAtOnce) {
  sim::setTimeScale(10.0);
  static const struct {
    const char* name;
    void (*set)(sim::CaptureBehaviour&);
    int imageRequests;
  } cases[] = {
      {"no content", [](sim::CaptureBehaviour& c) { c.contentFails = true; }, 0},
      {"no image", [](sim::CaptureBehaviour& c) { c.captureFails = true; }, 1},
      {"display missing from the content",
       [](sim::CaptureBehaviour& c) { c.displaysMissingFromContent = {1}; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::World w = world;
    w.capture.contentDelay = 0.001;
    w.capture.captureDelay = 0.001;
    c.set(w.capture);
    sim::setWorld(w);
    sim::resetCaptureCounts();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vennick::grab(shot, vennick::displayAt({300, 300})));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              10.0);
    EXPECT_EQ(sim::captureCounts().imageRequests, c.imageRequests);
    // No retry on the other path.
    EXPECT_EQ(sim::captureCounts().legacyLookups, 0);
  }
}

TEST_F(Capture, LateCaptureIsDiscardedSafely) {
  // The whole exchange may take 3 s: the content comes at once, the image only after 10 s.
  sim::setTimeScale(0.1);  // the wait lasts 0.3 s, the image comes after 1 s
  world.capture.contentDelay = 0;
  world.capture.captureDelay = 10.0;
  apply();
  EXPECT_FALSE(vennick::grabSCK(shot, vennick::displayAt({300, 300})));
  EXPECT_EQ(sim::captureCounts().imageRequests, 1);
  // The late handler now stores into a slot nobody reads (the sanitizers watch this).
  sim::waitForCaptureDeliveries();
  // A capture in time still arrives.
  sim::setTimeScale(1.0);
  world.capture.captureDelay = 0.01;
  apply();
  EXPECT_TRUE(vennick::grabSCK(shot, vennick::displayAt({300, 300})));
}

// One wait of 3 s covers both steps: a capture whose two steps end inside it arrives, one that
// ends after it does not, however the time is split between the steps. Each case keeps half a
// real second or more between the capture's end and the wait's end, so a busy machine's
// scheduling does not decide it.
TEST_F(Capture, OneThreeSecondWaitCoversBothSteps) {
  static const struct {
    const char* name;
    double timeScale, content, capture;
    bool arrives;
  } cases[] = {
      {"capture late in the wait", 1.0, 0.0, 2.0, true},
      {"both steps inside the wait", 1.0, 1.0, 1.0, true},
      {"each step under 3 s, together past it", 0.5, 2.0, 2.0, false},
      {"capture past the wait", 0.5, 0.0, 4.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::setTimeScale(c.timeScale);
    world.capture.contentDelay = c.content;
    world.capture.captureDelay = c.capture;
    apply();
    EXPECT_EQ(static_cast<bool>(vennick::grabSCK(shot, vennick::displayAt({300, 300}))), c.arrives);
    sim::waitForCaptureDeliveries();
  }
}

// The legacy path leaves the host's windows out as the modern one does: it captures exactly the
// other on-screen windows, in the window list's order (front over back).
TEST_F(Capture, LegacyPathBelowFourteenLeavesTheHostsWindowsOut) {
  world.osMajor = 13;
  world.osMinor = 6;
  constexpr uint32_t kYellow = 0xFFFF00FF;
  world.windows.insert(world.windows.begin(), window(5, 200, {500, 60, 40, 40}, kYellow));
  apply();
  const sim::Pixels p = sim::imagePixels(vennick::grab(shot, vennick::displayAt({300, 300})));
  ASSERT_EQ(p.width, 1200u);
  EXPECT_EQ(rgbaAt(p, 2 * 150, 2 * 150), kBlue);     // the host's window is not there
  EXPECT_EQ(rgbaAt(p, 2 * 350, 2 * 150), kBlue);     // nor its window without an application
  EXPECT_EQ(rgbaAt(p, 2 * 520, 2 * 80), kYellow);    // the front window over the one behind
  EXPECT_EQ(rgbaAt(p, 2 * 560, 2 * 200), kDesktop);  // nothing there
  EXPECT_EQ(rgbaAt(p, 2 * 50, 2 * 450), kDesktop);   // off-screen windows are not drawn
  const sim::CaptureCounts counts = sim::captureCounts();
  EXPECT_EQ(counts.contentRequests, 0);
  EXPECT_EQ(counts.legacyCalls, 1);

  // Without the window list nothing can be left out: nothing is captured.
  world.windowListFails = true;
  apply();
  EXPECT_FALSE(vennick::grab(shot, vennick::displayAt({300, 300})));
  EXPECT_EQ(sim::captureCounts().legacyCalls, 1);
}

TEST_F(Capture, LegacyPathWithoutHostWindowsShowsEveryWindow) {
  world.osMajor = 12;
  vennick::parentPid = 9999;
  apply();
  const sim::Pixels p = sim::imagePixels(vennick::grab(shot, vennick::displayAt({300, 300})));
  ASSERT_EQ(p.width, 1200u);
  EXPECT_EQ(rgbaAt(p, 2 * 150, 2 * 150), kRed);
  EXPECT_EQ(rgbaAt(p, 2 * 350, 2 * 150), kGreen);
}

TEST_F(Capture, LegacyPathFailuresGiveNothingWithoutRetry) {
  world.osMajor = 13;
  world.capture.legacyAvailable = false;
  apply();
  EXPECT_FALSE(vennick::grab(shot, vennick::displayAt({300, 300})));
  world.capture.legacyAvailable = true;
  world.capture.legacyFails = true;
  apply();
  EXPECT_FALSE(vennick::grab(shot, vennick::displayAt({300, 300})));
  const sim::CaptureCounts counts = sim::captureCounts();
  EXPECT_EQ(counts.legacyLookups, 2);
  EXPECT_EQ(counts.legacyCalls, 1);
  EXPECT_EQ(counts.contentRequests, 0);
}

TEST_F(Capture, FourteenPointZeroUsesTheModernPath) {
  world.osMajor = 14;
  world.osMinor = 0;
  world.osPatch = 0;
  apply();
  EXPECT_TRUE(vennick::grab(shot, vennick::displayAt({300, 300})));
  EXPECT_EQ(sim::captureCounts().legacyLookups, 0);
  EXPECT_EQ(sim::captureCounts().contentRequests, 1);
}

TEST_F(Capture, NoPermissionMeansNoCaptureAttempted) {
  for (int os : {13, 14}) {
    world.osMajor = os;
    world.screenRecording = false;
    apply();
    EXPECT_FALSE(vennick::grab(shot, vennick::displayAt({300, 300})));
  }
  const sim::CaptureCounts counts = sim::captureCounts();
  EXPECT_EQ(counts.contentRequests, 0);
  EXPECT_EQ(counts.legacyLookups, 0);
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.screenRecordingRequests; }), 0);
}

// ---- The placeholder --------------------------------------------------------------------------

struct Colour {
  int r, g, b;
};

Colour scaled(double r, double g, double b) {
  return {int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255))};
}

void expectRow(const sim::Pixels& p, size_t y, Colour c) {
  const uint8_t* q = p.at(0, y);
  EXPECT_NEAR(q[0], c.r, 1) << "row " << y;
  EXPECT_NEAR(q[1], c.g, 1) << "row " << y;
  EXPECT_NEAR(q[2], c.b, 1) << "row " << y;
  EXPECT_EQ(q[3], 255) << "row " << y;
}

void expectRowsUniform(const sim::Pixels& p) {
  for (size_t y = 0; y < p.height; ++y) {
    for (size_t x = 1; x < p.width; ++x) {
      if (std::memcmp(p.at(x, y), p.at(0, y), 4) != 0) {
        ADD_FAILURE() << "row " << y << " differs at column " << x;
        return;
      }
    }
  }
}

TEST_F(Capture, PlaceholderShadesFromTopToBottom) {
  static const struct {
    const char* name;
    std::optional<std::string> style;
    Colour top, bottom;
  } cases[] = {
      {"nothing stored: light", std::nullopt, scaled(0.93, 0.94, 0.96), scaled(0.86, 0.88, 0.92)},
      {"Dark", "Dark", scaled(0.19, 0.20, 0.23), scaled(0.12, 0.13, 0.15)},
      {"lower-case dark is light", "dark", scaled(0.93, 0.94, 0.96), scaled(0.86, 0.88, 0.92)},
      {"Light", "Light", scaled(0.93, 0.94, 0.96), scaled(0.86, 0.88, 0.92)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.defaults.clear();
    if (c.style) world.defaults["AppleInterfaceStyle"] = *c.style;
    apply();
    const sim::Pixels p = sim::imagePixels(vennick::plainTint({600, 600}, 2.0));
    ASSERT_EQ(p.width, 1200u);
    ASSERT_EQ(p.height, 1200u);
    expectRow(p, 0, c.top);
    expectRow(p, 1199, c.bottom);
    expectRowsUniform(p);
    // Halfway down lies halfway between the stops.
    expectRow(p, 600,
              {(c.top.r + c.bottom.r) / 2, (c.top.g + c.bottom.g) / 2, (c.top.b + c.bottom.b) / 2});
  }
}

TEST_F(Capture, PlaceholderSizeIsTruncated) {
  const CGImage image = vennick::plainTint({600, 600}, 2560.0 / 1440.0);
  EXPECT_EQ(platform::CGImageGetWidth(image), 1066u);
  EXPECT_EQ(platform::CGImageGetHeight(image), 1066u);
}

TEST_F(Capture, PlaceholderFallsBackToOnePixelPerPoint) {
  // A bitmap this dense cannot be had; the placeholder is drawn at one pixel per point instead.
  const sim::Pixels p = sim::imagePixels(vennick::plainTint({600, 600}, 1e5));
  ASSERT_EQ(p.width, 600u);
  ASSERT_EQ(p.height, 600u);
  expectRow(p, 0, scaled(0.93, 0.94, 0.96));
  expectRowsUniform(p);
}

TEST(SimGradient, DrawsOnlyBetweenTheEndsOfItsAxis) {
  const platform::CGColorSpace space = platform::CGColorSpaceCreateDeviceRGB();
  const platform::CGContext context = platform::CGBitmapContextCreate(
      nullptr, 100, 10, 8, 0, space, platform::kCGImageAlphaPremultipliedLast);
  ASSERT_TRUE(context);
  const double components[] = {1, 0, 0, 1, 0, 0, 1, 1};
  const double locations[] = {0, 1};
  const platform::CGGradient gradient =
      platform::CGGradientCreateWithColorComponents(space, components, locations, 2);
  // A horizontal axis from x = 20 to x = 80: red at 20, blue at 80, nothing outside.
  platform::CGContextDrawLinearGradient(context, gradient, {20, 0}, {80, 0}, 0);
  const sim::Pixels p = sim::imagePixels(platform::CGBitmapContextCreateImage(context));
  EXPECT_EQ(rgbaAt(p, 10, 5), 0u);
  EXPECT_EQ(rgbaAt(p, 90, 5), 0u);
  EXPECT_EQ(p.at(20, 5)[0], 253);  // centre at 20.5: 1/120 of the way
  EXPECT_EQ(p.at(79, 5)[2], 253);
  EXPECT_NEAR(p.at(50, 5)[0], 125, 1);
  EXPECT_NEAR(p.at(50, 5)[2], 130, 1);
  EXPECT_EQ(p.at(50, 0)[0], p.at(50, 9)[0]);  // constant along y
}

TEST(SimGradient, RefusesWhatItCannotDraw) {
  const platform::CGColorSpace space = platform::CGColorSpaceCreateDeviceRGB();
  uint8_t buffer[16];
  EXPECT_FALSE(platform::CGBitmapContextCreate(buffer, 2, 2, 8, 0, space,
                                               platform::kCGImageAlphaPremultipliedLast));
  EXPECT_FALSE(platform::CGBitmapContextCreate(nullptr, 0, 2, 8, 0, space,
                                               platform::kCGImageAlphaPremultipliedLast));
  EXPECT_FALSE(platform::CGBitmapContextCreate(nullptr, 1u << 20, 1u << 20, 8, 0, space,
                                               platform::kCGImageAlphaPremultipliedLast));
}

// ---- PNG output -------------------------------------------------------------------------------

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

size_t entries(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST_F(Capture, WritePNGRoundTripsTheImage) {
  finderworlds::TempFolder folder;
  const std::string path = folder.path() + "/shot.png";
  const CGImage image = vennick::grab(shot, vennick::displayAt({300, 300}));
  ASSERT_TRUE(vennick::writePNG(image, path));
  const std::optional<sim::Pixels> back = sim::readPNG(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1200u);
  EXPECT_EQ(back->rgba, sim::imagePixels(image).rgba);
  EXPECT_EQ(entries(folder.path()), 1u);  // no scratch file left behind
}

// A write cut off by the end of the process leaves its scratch file; the next write of the same
// target removes such files once they are clearly abandoned, and leaves fresh ones (another
// process's write in progress) and other targets' alone.
TEST_F(Capture, WritePNGRemovesAbandonedScratchFilesOfItsTarget) {
  finderworlds::TempFolder folder;
  const auto make = [&](const std::string& name, std::chrono::minutes age) {
    const std::string path = folder.path() + "/" + name;
    std::ofstream(path) << "half a PNG";
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    return path;
  };
  const std::string abandoned = make(".shot.png.0123456789abcdef.tmp", std::chrono::minutes(5));
  const std::string fresh = make(".shot.png.fedcba9876543210.tmp", std::chrono::minutes(0));
  const std::string otherTarget = make(".other.png.0123456789abcdef.tmp", std::chrono::minutes(5));
  const std::string notScratch = make(".shot.png.notes", std::chrono::minutes(5));
  ASSERT_TRUE(vennick::writePNG(vennick::plainTint({10, 10}, 1.0), folder.path() + "/shot.png"));
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(otherTarget));
  EXPECT_TRUE(std::filesystem::exists(notScratch));
  EXPECT_TRUE(std::filesystem::exists(folder.path() + "/shot.png"));
}

// Each row is filtered by how it relates to the row above, so the image mixes rows that repeat
// the one above, rows that differ from it in a few pixels and rows of noise, opaque and not.
TEST_F(Capture, WritePNGRoundTripsEveryKindOfRow) {
  finderworlds::TempFolder folder;
  for (const bool opaque : {true, false}) {
    SCOPED_TRACE(opaque ? "opaque" : "with transparent pixels");
    const size_t width = 37, height = 24;
    std::vector<uint8_t> pixels(width * height * 4);
    uint32_t seed = 12345;
    const auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<uint8_t>(seed >> 16);
    };
    for (size_t y = 0; y < height; ++y) {
      uint8_t* row = pixels.data() + y * width * 4;
      if (y % 4 == 1) {
        std::memcpy(row, row - width * 4, width * 4);  // the row above again
      } else if (y % 4 == 2) {
        std::memcpy(row, row - width * 4, width * 4);
        row[(y * 7 % width) * 4] ^= 0x55;  // the row above but one pixel
      } else {
        for (size_t i = 0; i < width * 4; ++i) row[i] = next();
      }
      for (size_t x = 0; x < width; ++x) {
        uint8_t* p = row + x * 4;
        // Straight alpha read back is exact only for alpha 255 and 0 (with a black pixel).
        const bool clear = !opaque && (x + y) % 5 == 0;
        if (clear) p[0] = p[1] = p[2] = 0;
        p[3] = clear ? 0 : 255;
      }
    }
    const std::string path = folder.path() + (opaque ? "/opaque.png" : "/clear.png");
    ASSERT_TRUE(vennick::writePNG(sim::makeImage(width, height, pixels), path));
    const std::optional<sim::Pixels> back = sim::readPNG(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, width);
    EXPECT_EQ(back->height, height);
    EXPECT_EQ(back->rgba, pixels);
  }
}

TEST_F(Capture, WritePNGKeepsStraightAlpha) {
  finderworlds::TempFolder folder;
  const std::string path = folder.path() + "/half.png";
  // Premultiplied (100, 50, 0) at alpha 128 is straight (199, 100, 0).
  std::vector<uint8_t> pixels = {100, 50, 0, 128, 0, 0, 0, 0};
  ASSERT_TRUE(vennick::writePNG(sim::makeImage(2, 1, pixels), path));
  const std::optional<sim::Pixels> back = sim::readPNG(path);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->at(0, 0)[0], 199, 1);
  EXPECT_NEAR(back->at(0, 0)[1], 100, 1);
  EXPECT_EQ(back->at(0, 0)[3], 128);
  EXPECT_EQ(back->at(1, 0)[3], 0);
}

TEST_F(Capture, WritePNGIntoAMissingFolderWritesNothing) {
  finderworlds::TempFolder folder;
  const std::string path = folder.path() + "/no such folder/shot.png";
  EXPECT_FALSE(vennick::writePNG(vennick::plainTint({10, 10}, 1.0), path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(vennick::writePNG(CGImage{}, folder.path() + "/empty.png"));
  EXPECT_EQ(entries(folder.path()), 0u);
}

TEST_F(Capture, WritePNGReplacesTheFileWhole) {
  finderworlds::TempFolder folder;
  const std::string path = folder.path() + "/shot.png";
  ASSERT_TRUE(vennick::writePNG(vennick::plainTint({20, 20}, 1.0), path));
  const std::string before = contents(path);
  // A host still reading the earlier file keeps reading all of it.
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(vennick::writePNG(vennick::plainTint({40, 40}, 1.0), path));
  const std::string held{std::istreambuf_iterator<char>(reader), {}};
  EXPECT_EQ(held, before);
  EXPECT_EQ(sim::readPNG(path)->width, 40u);
}

TEST_F(Capture, WritePNGReplacesALinkPlantedAtThePath) {
  finderworlds::TempFolder folder;
  const std::string victim = folder.file("victim.txt", "keep me");
  const std::string path = folder.path() + "/shot.png";
  std::filesystem::create_symlink(victim, path);
  ASSERT_TRUE(vennick::writePNG(vennick::plainTint({20, 20}, 1.0), path));
  EXPECT_EQ(contents(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(sim::readPNG(path)->width, 20u);
}

TEST(SimPNG, DestinationNeedsAFileURL) {
  EXPECT_FALSE(platform::CGImageDestinationCreateWithURL(platform::Url{"https://example.com/a.png"},
                                                         platform::kUTTypePNG, 1));
  EXPECT_FALSE(platform::CGImageDestinationCreateWithURL(*platform::fileURLWithPath("/tmp/a.jpg"),
                                                         "public.jpeg", 1));
  // Finalizing without an image writes nothing.
  finderworlds::TempFolder folder;
  const auto destination = platform::CGImageDestinationCreateWithURL(
      *platform::fileURLWithPath(folder.path() + "/a.png"), platform::kUTTypePNG, 1);
  ASSERT_TRUE(destination);
  EXPECT_FALSE(platform::CGImageDestinationFinalize(destination));
  EXPECT_EQ(entries(folder.path()), 0u);
}

}  // namespace
