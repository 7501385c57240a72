// The built helper under a hard host: one that stops reading while the user's gestures arrive, one
// that ends the input with the pipe to it full, one that sends overlong lines, and two helpers of
// one user side by side.
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/control.h"
#include "tests/support/helper_process.h"
#include "tests/support/json_line.h"

namespace {

using nlohmann::json;
using testsupport::HelperProcess;

constexpr double kTimeout = 30;  // real seconds; reached only when something hangs

// A private folder for one test's files, removed at the end.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/vennick-pressure-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~Folder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A helper on the given scene with its control channel.
struct Session {
  Session(const json& scene, const Folder& folder, const std::string& name) {
    const std::string scenePath = folder.path() + "/" + name + ".json";
    std::ofstream(scenePath) << scene.dump();
    const std::string socket = folder.path() + "/" + name + "-control/socket";
    helper = std::make_unique<HelperProcess>(std::vector<std::pair<std::string, std::string>>{
        {"VENNICK_SIM_SCENE", scenePath}, {"VENNICK_SIM_CONTROL", socket}});
    if (auto client = sim::ControlClient::connect(socket, kTimeout)) {
      control = std::make_unique<sim::ControlClient>(std::move(*client));
    }
  }
  std::string ctl(const std::string& request) {
    if (!control) return "error not connected";
    return control->request(request, kTimeout).value_or("error no reply");
  }
  std::unique_ptr<HelperProcess> helper;
  std::unique_ptr<sim::ControlClient> control;
};

void expectStarted(HelperProcess& helper) {
  ASSERT_EQ(helper.readLine(kTimeout), "{\"type\":\"ready\"}");
  ASSERT_EQ(helper.readLine(kTimeout), "{\"type\":\"status\",\"hook\":true,\"trusted\":true}");
}

// Writes lines that each get an answer until the pipe to us is full: far more answers than it
// holds, and most of its 64 KiB taken (how much of the last pages fills varies).
void fillThePipe(HelperProcess& helper, const std::string& line) {
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst += line + "\n";
  ASSERT_TRUE(helper.writeBytes(burst));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (helper.unreadOutputBytes() < 48 * 1024) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << helper.unreadOutputBytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The host stops reading while the user works: every event still gets its fate, the hook's own
// messages and the failing clip wait in the queue, and once the host reads again every message
// arrives, in order.
TEST(HostPressure, AHostThatStopsReadingNeverHoldsUpTheUsersInput) {
  Folder folder;
  Session s(testsupport::oneRowFinderScene("#3A6EA5", folder.path()), folder, "one");
  ASSERT_TRUE(s.control);
  expectStarted(*s.helper);
  ASSERT_TRUE(s.helper->writeLine("arm"));
  fillThePipe(*s.helper, "probe 1 1");
  // A clip the pasteboard refuses sends an error from the main thread, where the tap runs.
  ASSERT_EQ(s.ctl("pasteboard-refuses on"), "ok");
  ASSERT_TRUE(s.helper->writeLine("clip /x"));
  // Each request waits for the tap's decision; a stalled main thread leaves it without reply.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(s.ctl("event left-down 100 100"), "ok passed") << i;
    EXPECT_EQ(s.ctl("event left-up 100 100"), "ok passed") << i;
  }
  EXPECT_EQ(s.ctl("event right-down 200 112 option"), "ok deleted");
  EXPECT_EQ(s.ctl("event right-up 200 112 option"), "ok deleted");
  // The host reads again: the 3000 answers, the clip error, 21 notices and the gesture's report.
  int misses = 0, notices = 0, clipErrors = 0, triggers = 0;
  while (misses < 3000 || notices < 21 || clipErrors < 1 || triggers < 1) {
    const std::optional<std::string> line = s.helper->readLine(kTimeout);
    ASSERT_TRUE(line.has_value()) << misses << " " << notices << " " << clipErrors;
    const json message = testsupport::parseJsonLine(*line).value_or(json());
    const std::string type = message.value("type", "");
    if (type == "miss") {
      ++misses;
    } else if (type == "mouse") {
      ++notices;
    } else if (type == "error") {
      EXPECT_EQ(message["where"], "clip");
      ++clipErrors;
    } else if (type == "trigger") {
      EXPECT_EQ(notices, 21) << "the gesture's notice comes before its report";
      ++triggers;
    } else {
      ADD_FAILURE() << *line;
    }
  }
  s.helper->closeInput();
  EXPECT_EQ(s.helper->waitForExit(kTimeout), 0);
}

// The end of input ends the helper at once, also while the pipe to the host is full and usage
// errors wait to be written.
TEST(HostPressure, EndOfInputWithAFullPipeEndsTheHelper) {
  HelperProcess helper;
  expectStarted(helper);
  fillThePipe(helper, "probe x");
  ASSERT_TRUE(helper.writeBytes(std::string(20000, '\n') + "probe x\nprobe x\n"));
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

// A line past the bound is dropped with one line on standard error; the next is carried out.
TEST(HostPressure, AnOverlongLineIsDiscardedAndTheNextOneAnswered) {
  HelperProcess helper;
  expectStarted(helper);
  EXPECT_EQ(helper.readErrorLine(kTimeout), "mouse hook on");
  std::string line = "probe 1 1 " + std::string(3 << 20, 'x') + "\n";
  ASSERT_TRUE(helper.writeBytes(line));
  ASSERT_TRUE(helper.writeLine("trigger"));
  EXPECT_EQ(helper.readErrorLine(kTimeout), "command line longer than 1048576 bytes discarded");
  EXPECT_EQ(helper.readLine(kTimeout),
            "{\"type\":\"error\",\"where\":\"trigger\",\"message\":\"usage: trigger MODS BUTTON "
            "KEY\"}");
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
  EXPECT_EQ(helper.pendingOutput(), "");
}

// A host that writes without reading cannot make the work waiting for it grow without bound:
// past the bound, demo lines are dropped, each with a line on standard error (itself counted when
// the output queue is full); every demo is either answered or accounted for.
TEST(HostPressure, WorkWaitingForAHostThatDoesNotReadIsBounded) {
  HelperProcess helper;
  expectStarted(helper);
  constexpr int kDemos = 60;
  // Each answer is about 1 MB: a few fill the output queue, and the worker then waits.
  const std::string demo = "demo 100 100 /" + std::string(1000000, 'a') + "\n";
  std::string lines;
  for (int i = 0; i < kDemos; ++i) lines += demo;
  ASSERT_TRUE(helper.writeBytes(lines + "probe 1 1\n"));
  int triggers = 0;
  for (;;) {
    const std::optional<std::string> line = helper.readLine(kTimeout);
    ASSERT_TRUE(line.has_value()) << triggers;
    if (line->starts_with("{\"type\":\"miss\"")) break;
    EXPECT_TRUE(line->starts_with("{\"type\":\"trigger\"")) << line->substr(0, 60);
    ++triggers;
  }
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
  int reported = 0;
  while (const std::optional<std::string> line = helper.readErrorLine(1)) {
    if (*line == "demo dropped: too much work waiting for the host to read") ++reported;
    int counted = 0;
    if (std::sscanf(line->c_str(), "output: dropped %d lines", &counted) == 1) reported += counted;
  }
  EXPECT_LT(triggers, kDemos);
  EXPECT_EQ(triggers + reported, kDemos);
}

// The RGB value at the middle of a PNG file; nothing when it cannot be read.
std::optional<uint32_t> middlePixel(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  const unsigned char* p =
      &pixels[(static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 3];
  return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

// Two helpers of one user share the temporary directory: each host finds its own screen in every
// backdrop it is told about, and the two never name the same file.
TEST(HostPressure, TwoHelpersOfOneUserNeverSeeEachOthersBackdrop) {
  Folder folder;
  const std::string shared = folder.path() + "/T";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  Session red(testsupport::oneRowFinderScene("#FF0000", shared), folder, "red");
  Session blue(testsupport::oneRowFinderScene("#0000FF", shared), folder, "blue");
  expectStarted(*red.helper);
  expectStarted(*blue.helper);
  constexpr int kReports = 60;
  const auto run = [&](Session& s, uint32_t colour, std::set<std::string>& shots) {
    for (int i = 0; i < kReports; ++i) {
      // Over the desktop, away from the window: the whole backdrop is the screen's colour.
      ASSERT_TRUE(s.helper->writeLine("demo 1100 600 /x"));
      const std::optional<std::string> line = s.helper->readLine(kTimeout);
      ASSERT_TRUE(line.has_value());
      const json message = testsupport::parseJsonLine(*line).value_or(json());
      ASSERT_EQ(message.value("type", ""), "trigger") << *line;
      const std::string shot = message["shot"];
      shots.insert(shot);
      EXPECT_EQ(middlePixel(shot), colour) << shot;
    }
  };
  std::set<std::string> redShots, blueShots;
  std::thread other([&] { run(blue, 0x0000FF, blueShots); });
  run(red, 0xFF0000, redShots);
  other.join();
  EXPECT_EQ(redShots.size(), 4u);
  EXPECT_EQ(blueShots.size(), 4u);
  for (const std::string& shot : redShots) EXPECT_EQ(blueShots.count(shot), 0u) << shot;
  red.helper->closeInput();
  blue.helper->closeInput();
  EXPECT_EQ(red.helper->waitForExit(kTimeout), 0);
  EXPECT_EQ(blue.helper->waitForExit(kTimeout), 0);
}

}  // namespace
