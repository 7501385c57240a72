// The built helper under a hard host: one that stops reading while the user's gestures arrive, one
// that ends the input with the pipe to it full, one that sends overlong lines, and two helpers of
// one user side by side.
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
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

// The helper's resident memory in bytes, from /proc; 0 when it cannot be read.
size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    size_t kib = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %zu kB", &kib) == 1) return kib * 1024;
  }
  return 0;
}

// Demos whose answers (about 1 MB each) fill the output queue and the pipe: the worker then waits
// for the host, and so does every later probe, demo, clip and select.
void stallTheWorker(HelperProcess& helper, int demos) {
  const std::string demo = "demo 100 100 /" + std::string(1000000, 'a') + "\n";
  for (int i = 0; i < demos; ++i) ASSERT_TRUE(helper.writeBytes(demo));
}

// Waits until the helper's standard input is full and stays full over many looks: its reader has
// stopped taking input.
void waitForTheReaderToStop(HelperProcess& helper) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int fullLooks = 0;
  while (fullLooks < 50) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << helper.unreadInputBytes();
    fullLooks = helper.unreadInputBytes() >= 60000 ? fullLooks + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Each demo gives back its share of the bound on waiting work once it runs: 40 answers of 1 MB
// paths, far past the bound together, all come when sent one at a time.
TEST(HostPressure, EveryDemoSentOneAtATimeIsAnswered) {
  HelperProcess helper;
  expectStarted(helper);
  const std::string path = "/" + std::string(1000000, 'b');
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(helper.writeLine("demo 100 100 " + path));
    const std::optional<std::string> line = helper.readLine(kTimeout);
    ASSERT_TRUE(line.has_value()) << i;
    EXPECT_TRUE(line->starts_with("{\"type\":\"trigger\"")) << line->substr(0, 60);
  }
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

// A host that writes 200,000 probes without reading, behind a stalled worker: the reader stops
// taking input (the host's writes wait) with the helper's memory bounded, and once the host reads
// every probe is answered, once, in the order of the lines.
TEST(HostPressure, AProbeFloodWaitsForTheHostAndEveryProbeIsAnsweredInOrder) {
  HelperProcess helper;
  expectStarted(helper);
  constexpr int kStalling = 12;
  stallTheWorker(helper, kStalling);
  constexpr int kProbes = 200000;
  constexpr int kEvery = 20000;  // a marked demo after each run of this many probes
  std::string flood;
  for (int i = 1; i <= kProbes; ++i) {
    flood += "probe 1 1\n";
    if (i % kEvery == 0) flood += "demo 100 100 /mark-" + std::to_string(i / kEvery) + "\n";
  }
  std::atomic<bool> written{false};
  std::thread host([&] {
    EXPECT_TRUE(helper.writeBytes(flood));
    written = true;
  });
  waitForTheReaderToStop(helper);
  EXPECT_FALSE(written.load()) << "the helper took the whole flood while its worker was stalled";
  // Under a sanitizer the process also holds its quarantine of freed memory (256 MB by default).
  if (!testsupport::kSanitizedBuild) {
    EXPECT_LT(residentBytes(helper.pid()), size_t{256} << 20);
  }

  int stalling = 0, misses = 0, marks = 0;
  while (marks < kProbes / kEvery) {
    const std::optional<std::string> line = helper.readLine(kTimeout);
    ASSERT_TRUE(line.has_value()) << misses << " " << marks;
    if (stalling < kStalling) {
      ASSERT_TRUE(line->starts_with("{\"type\":\"trigger\"")) << line->substr(0, 60);
      ++stalling;
    } else if (line->starts_with("{\"type\":\"miss\"")) {
      ++misses;
    } else {
      const json message = testsupport::parseJsonLine(*line).value_or(json());
      ASSERT_EQ(message.value("type", ""), "trigger") << *line;
      ++marks;
      EXPECT_EQ(message["path"], "/mark-" + std::to_string(marks));
      EXPECT_EQ(misses, marks * kEvery);
    }
  }
  host.join();
  EXPECT_TRUE(written.load());
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
  EXPECT_EQ(helper.pendingOutput(), "");
}

// The end of input ends the helper at once also while its reader waits for room.
TEST(HostPressure, EndOfInputEndsTheHelperWhileItsReaderWaits) {
  HelperProcess helper;
  expectStarted(helper);
  stallTheWorker(helper, 12);
  std::string flood;
  for (int i = 0; i < 200000; ++i) flood += "probe 1 1\n";
  std::string_view rest = flood;
  // Written without waiting, so that closing the input below leaves no write of ours pending,
  // until the pipe to the helper stays full over many looks: its reader has stopped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int fullLooks = 0; fullLooks < 50;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << helper.unreadInputBytes();
    ASSERT_FALSE(rest.empty()) << "the helper took the whole flood while its worker was stalled";
    rest.remove_prefix(helper.writeAvailable(rest));
    fullLooks = helper.unreadInputBytes() >= 60000 ? fullLooks + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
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
