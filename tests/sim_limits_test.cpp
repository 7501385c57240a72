// The simulator under hostile input and a hostile environment: records of calls stay bounded, a
// squatted per-user temporary folder does not make a new folder at every start, and, as a host
// sees it, a scene nested too deep ends the process with status 2, a process killed while
// loading leaves no root behind, and a live control socket is never taken over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "platform/sim/control.h"
#include "platform/sim/sim.h"
#include "platform/sim/temporary.h"
#include "platform/window_server.h"
#include "tests/support/finder_worlds.h"
#include "tests/support/helper_process.h"

namespace {

namespace fs = std::filesystem;
using finderworlds::TempFolder;
using testsupport::HelperProcess;

constexpr double kTimeout = 20;  // real seconds; reached only when something is wrong

// ---- Records of calls ---------------------------------------------------------------------------

class SimRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::resetMainLoop();
    sim::World world = sim::basicWorld();
    const int app = sim::addElement(world, 0, 100, "AXApplication");
    const int window = sim::addElement(world, app, 100, "AXWindow", platform::Rect{0, 0, 100, 100});
    sim::Window entry;
    entry.number = 1;
    entry.ownerPid = 100;
    entry.bounds = platform::Rect{0, 0, 100, 100};
    entry.axNode = window;
    world.windows.push_back(entry);
    sim::setWorld(world);
  }
  void TearDown() override { sim::resetMainLoop(); }
};

// Each record, fed far more calls than it keeps: it holds at least the most recent
// kRecordsKept, fewer than twice that, and its newest entry is the last call's.
TEST_F(SimRecords, EveryRecordOfCallsKeepsOnlyTheMostRecent) {
  const platform::AXUIElement systemWide = platform::AXUIElementCreateSystemWide();
  platform::AXUIElement window;
  ASSERT_EQ(platform::AXUIElementCopyElementAtPosition(systemWide, 50, 50, &window),
            platform::kAXErrorSuccess);
  const struct {
    const char* name;
    std::function<void(int)> call;
    std::function<std::pair<size_t, double>()> sizeAndNewest;
  } records[] = {
      {"hit tests",
       [&](int i) {
         platform::AXUIElement found;
         platform::AXUIElementCopyElementAtPosition(systemWide, static_cast<float>(i), 50, &found);
       },
       [] {
         return sim::readWorld([](sim::World& w) {
           EXPECT_EQ(w.systemWideQueryTimeouts.size(), w.systemWideQueries.size());
           return std::pair{w.systemWideQueries.size(), w.systemWideQueries.back().x};
         });
       }},
      {"events",
       [](int i) {
         sim::InputEvent event;
         event.type = platform::kCGEventLeftMouseDown;
         event.location = {static_cast<double>(i), 0};
         sim::injectEvent(event);
       },
       [] {
         return sim::readWorld([](sim::World& w) {
           return std::pair{w.events.size(), w.events.back().event.location.x};
         });
       }},
      {"selections",
       [&](int) { platform::AXUIElementSetAttributeValue(window, "AXSelected", true); },
       [] {
         return sim::readWorld([](sim::World& w) {
           return std::pair{w.selectedWrites.size(), static_cast<double>(w.selectedWrites.size())};
         });
       }},
      {"reveals",
       [](int i) { platform::activateFileViewerSelectingURLs({platform::Url{std::to_string(i)}}); },
       [] {
         return sim::readWorld([](sim::World& w) {
           return std::pair{w.revealRequests.size(), std::stod(w.revealRequests.back()[0])};
         });
       }},
      {"tap requests",
       [](int i) {
         platform::CGEventTapCreate(0, 0, 0, static_cast<uint64_t>(i), nullptr, nullptr);
       },
       [] {
         const auto requests = sim::tapRequests();
         return std::pair{requests.size(), static_cast<double>(requests.back().eventsOfInterest)};
       }},
  };
  const int calls = static_cast<int>(2 * sim::kRecordsKept + 5000);
  for (const auto& record : records) {
    SCOPED_TRACE(record.name);
    for (int i = 1; i <= calls; ++i) record.call(i);
    const auto [size, newest] = record.sizeAndNewest();
    EXPECT_GE(size, sim::kRecordsKept);
    EXPECT_LT(size, 2 * sim::kRecordsKept);
    if (std::string(record.name) != "selections") {  // the same element every time
      EXPECT_EQ(newest, calls);
    }
  }
}

// ---- The fallback temporary folder --------------------------------------------------------------

TEST(SimTemporaryFolder, ASquattedPerUserNameGetsOneFallbackReusedAtEveryStart) {
  TempFolder shared;
  const std::string own = shared.path() + "/vennick-" + std::to_string(geteuid());
  std::ofstream(own) << "squatter";
  const std::string first = sim::privateTemporaryDirectory(nullptr, shared.path());
  EXPECT_TRUE(first.starts_with(own + "-")) << first;
  for (int start = 0; start < 3; ++start)
    EXPECT_EQ(sim::privateTemporaryDirectory(nullptr, shared.path()), first);
  size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(shared.path()))
    folders += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, 1u);

  // A fallback that stopped being private is not reused.
  ASSERT_EQ(chmod(first.c_str(), 0755), 0);
  const std::string second = sim::privateTemporaryDirectory(nullptr, shared.path());
  EXPECT_NE(second, first);
  EXPECT_TRUE(sim::isPrivateFolder(second.substr(0, second.size() - 1))) << second;
}

// ---- As a host sees it --------------------------------------------------------------------------

// Sets TMPDIR for the processes started while it lives.
class TemporaryDirectoryVariable {
 public:
  explicit TemporaryDirectoryVariable(const std::string& value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~TemporaryDirectoryVariable() {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

// The scene roots in `folder`.
std::vector<std::string> roots(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("vennick-scene-"))
      found.push_back(entry.path().string());
  return found;
}

// Waits until `folder` holds no scene root; true when it came to that.
bool rootsGone(const std::string& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!roots(folder).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(SimProcess, AValueNestedTwentyThousandDeepEndsItWithStatusTwoAndNoRootLeft) {
  TempFolder folder;
  const std::string scene = folder.path() + "/scene.json";
  {
    std::ofstream out(scene);
    out << "{\"windows\": [{\"number\": 1, \"rawEntry\": ";
    for (int i = 0; i < 20000; ++i) out << "{\"a\": ";
    out << "1" << std::string(20000, '}') << "}]}";
  }
  const std::string temporary = folder.folder("tmp");
  std::optional<HelperProcess> helper;
  {
    TemporaryDirectoryVariable variable(temporary);
    helper.emplace(std::vector<std::pair<std::string, std::string>>{{"VENNICK_SIM_SCENE", scene}});
  }
  EXPECT_EQ(helper->waitForExit(kTimeout), 2);
  const std::string message = helper->readErrorLine(5).value_or("");
  EXPECT_TRUE(message.starts_with("vennick simulator: " + scene + ": /windows/0/rawEntry/a/a/"))
      << message.substr(0, 200);
  EXPECT_TRUE(message.ends_with(": expected values nested at most 512 deep")) << message.size();
  EXPECT_FALSE(helper->readLine(0.1).has_value());  // not even "ready"
  EXPECT_TRUE(rootsGone(temporary));
}

// The process is killed while it is creating its scene's files (blocked writing into a FIFO the
// test planted where a file goes): its root goes all the same.
TEST(SimProcess, AProcessKilledWhileLoadingLeavesNoRootBehind) {
  TempFolder folder;
  const std::string scene = folder.path() + "/scene.json";
  {
    // Many windows give the test time to plant the FIFO while the scene is read; the file's text
    // is larger than a pipe holds, so that writing it blocks.
    std::ofstream out(scene);
    out << "{\"windows\": [";
    for (int i = 1; i <= 90000; ++i)
      out << (i > 1 ? "," : "") << "{\"owner\": 100, \"bounds\": [0, 0, 10, 10]}";
    out << "], \"files\": [{\"path\": \"$ROOT/fifo\", \"text\": \"" << std::string(1 << 20, 'x')
        << "\"}]}";
  }
  const std::string temporary = folder.folder("tmp");
  std::optional<HelperProcess> helper;
  {
    TemporaryDirectoryVariable variable(temporary);
    helper.emplace(std::vector<std::pair<std::string, std::string>>{{"VENNICK_SIM_SCENE", scene}});
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (roots(temporary).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(roots(temporary).size(), 1u);
  const std::string fifo = roots(temporary)[0] + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0)
      << "the scene's files were created before the FIFO could be planted: " << strerror(errno);
  // With a reader there, the helper's open succeeds and its write blocks once the pipe is full;
  // the first bytes arriving show it got there.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  pollfd arrived{reader, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, static_cast<int>(kTimeout * 1000)), 1);
  ASSERT_EQ(kill(helper->pid(), SIGKILL), 0);
  EXPECT_EQ(helper->waitForExit(kTimeout), 128 + SIGKILL);
  close(reader);
  EXPECT_TRUE(rootsGone(temporary));
}

TEST(SimProcess, ALiveControlSocketIsNeverTakenOverAStaleOneIsReplaced) {
  TempFolder folder;
  const std::string socket = folder.folder("control") + "/socket";
  ASSERT_EQ(chmod((folder.path() + "/control").c_str(), 0700), 0);
  HelperProcess first({{"VENNICK_SIM_CONTROL", socket}});
  auto control = sim::ControlClient::connect(socket, kTimeout);
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(control->request("ping"), "ok");

  HelperProcess second({{"VENNICK_SIM_CONTROL", socket}});
  EXPECT_EQ(second.waitForExit(kTimeout), 2);
  const std::string message = second.readErrorLine(5).value_or("");
  EXPECT_EQ(message, "vennick simulator: control channel: " + socket +
                         ": another process's control channel is listening there");
  // The first process still has its path: a new connection reaches it.
  auto again = sim::ControlClient::connect(socket, kTimeout);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->request("ping"), "ok");
  first.closeInput();
  EXPECT_EQ(first.waitForExit(kTimeout), 0);

  // A socket file nobody listens on any more is replaced.
  const std::string stale = folder.path() + "/control/stale";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  HelperProcess third({{"VENNICK_SIM_CONTROL", stale}});
  auto replaced = sim::ControlClient::connect(stale, kTimeout);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->request("ping"), "ok");
  third.closeInput();
  EXPECT_EQ(third.waitForExit(kTimeout), 0);
}

}  // namespace
