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
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "platform/sim/control.h"
#include "platform/sim/scene.h"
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
    world.nodes[window].settable["AXSelected"] = true;  // for the record of selections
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
      {"selection writes",
       [&](int i) { platform::AXUIElementSetAttributeValue(window, "AXSelected", i % 2 == 0); },
       [] {
         return sim::readWorld([](sim::World& w) {
           return std::pair{w.selectionWrites.size(),
                            w.selectionWrites.back().selected ? 1.0 : 0.0};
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
    if (std::string(record.name) == "selection writes") {  // the last call wrote true
      EXPECT_EQ(newest, calls % 2 == 0 ? 1.0 : 0.0);
    } else if (std::string(record.name) != "selections") {  // the same element every time
      EXPECT_EQ(newest, calls);
    }
  }
}

// Reveal requests of long paths (the URL texts a selection of deep files makes) are bounded by
// their bytes, not only by their number: the record keeps the newest and stays under twice the
// bytes it keeps.
TEST_F(SimRecords, TheRevealRecordIsBoundedInBytes) {
  const std::string longPath(1 << 20, 'a');
  constexpr int kCalls = 64;  // 64 MiB of URL texts, far fewer than kRecordsKept requests
  for (int i = 1; i <= kCalls; ++i) {
    platform::activateFileViewerSelectingURLs({platform::Url{std::to_string(i) + longPath}});
  }
  const auto [count, bytes, newest] = sim::readWorld([](sim::World& w) {
    size_t held = 0;
    for (const auto& request : w.revealRequests)
      for (const std::string& text : request) held += text.size();
    return std::tuple{w.revealRequests.size(), held, w.revealRequests.back()[0].substr(0, 2)};
  });
  EXPECT_LT(bytes, 2 * sim::kRecordBytesKept);
  EXPECT_GE(count, 1u);
  EXPECT_LT(count, static_cast<size_t>(kCalls));
  EXPECT_EQ(newest, std::to_string(kCalls));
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
  // Reading the many windows first takes a while under the sanitizers on a busy machine.
  ASSERT_EQ(poll(&arrived, 1, static_cast<int>(3 * kTimeout * 1000)), 1);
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

// ---- Bounds on what a host or a scene may send ------------------------------------------------

// The root itself, however many slashes follow it, is never a path inside it: removing it would
// take the whole scene with it.
TEST(SimBounds, TheRootIsNeverRemovedWhateverSlashesFollowIt) {
  std::string error;
  auto world = sim::tryLoadScene("{\"files\": [{\"path\": \"$ROOT/a/b\", \"folder\": true}]}",
                                 "s.json", &error);
  ASSERT_TRUE(world) << error;
  const std::string root = sim::sceneRoot();
  for (const std::string& path :
       std::vector<std::string>{"$ROOT", "$ROOT/", "$ROOT//", "$ROOT///", "//", root + "//",
                                "$ROOT//a/..//", "$ROOT/./"}) {
    EXPECT_EQ(sim::handleControlRequest("file remove " + path).rfind("error ", 0), 0u) << path;
    EXPECT_TRUE(fs::is_directory(root + "/a/b")) << path;
  }
  // Paths inside it keep working with any slashes.
  EXPECT_EQ(sim::handleControlRequest("file remove $ROOT//a//b//"), "ok " + root + "/a/b");
  EXPECT_FALSE(fs::exists(root + "/a/b"));
  EXPECT_TRUE(fs::is_directory(root + "/a"));
  fs::remove_all(root);
}

// A scene file past the bound is refused at once with one line, whether its size is known (a
// sparse file of 500 MB) or not (/dev/zero, which never ends).
TEST(SimBounds, AScenePastTheSizeBoundIsRefusedWithAClearError) {
  TempFolder folder;
  const std::string sparse = folder.path() + "/huge.json";
  { std::ofstream(sparse) << "{"; }
  fs::resize_file(sparse, 500u << 20);
  const std::string temporary = folder.folder("tmp");
  for (const std::string& scene : {sparse, std::string("/dev/zero")}) {
    std::optional<HelperProcess> helper;
    {
      TemporaryDirectoryVariable variable(temporary);
      helper.emplace(
          std::vector<std::pair<std::string, std::string>>{{"VENNICK_SIM_SCENE", scene}});
    }
    EXPECT_EQ(helper->waitForExit(kTimeout), 2) << scene;
    EXPECT_EQ(helper->readErrorLine(5).value_or(""),
              "vennick simulator: " + scene + ": the scene file is larger than 64 MiB");
    EXPECT_TRUE(rootsGone(temporary));
  }
}

// A raw NUL byte is an error where it is, not the scene's end: what follows it is not ignored.
TEST(SimBounds, ARawNulByteInASceneIsAnError) {
  using namespace std::string_literals;
  const sim::SceneContext context{"/private/root", 777};
  for (const std::string& text : {"{}\0{\"os\": 3}"s, "{\"os\": \"14.0.0\"\0}"s, "\0"s}) {
    std::string error;
    EXPECT_FALSE(sim::parseScene(text, "s.json", context, &error).has_value());
    EXPECT_NE(error.find("s.json: /: expected JSON without a raw NUL byte (one at byte "),
              std::string::npos)
        << error;
  }
}

// A request longer than 65,536 bytes is refused even when its line feed comes in the same read
// as the bytes past the bound; the channel goes on.
TEST(SimBounds, AControlRequestPastTheBoundIsRefusedWhereverItsLineFeedArrives) {
  TempFolder folder;
  const std::string socket = folder.folder("control") + "/socket";
  ASSERT_EQ(chmod((folder.path() + "/control").c_str(), 0700), 0);
  HelperProcess helper({{"VENNICK_SIM_CONTROL", socket}});
  auto control = sim::ControlClient::connect(socket, kTimeout);
  ASSERT_TRUE(control.has_value());
  // Past the bound by a few bytes, so the line feed lies within the read that crosses it; and
  // well past it. Served, each would make the file.
  for (const size_t length : {size_t(65537), size_t(65536 + 100), size_t(66000), size_t(70000)}) {
    std::string line = "file create $ROOT/long ";
    line += std::string(length - line.size(), 'x');
    EXPECT_EQ(control->request(line), "error request longer than 65536 bytes") << length;
    EXPECT_EQ(control->request("ping"), "ok");
  }
  const std::string root = control->request("root").value_or("ok ").substr(3);
  EXPECT_FALSE(fs::exists(root + "/long"));
  // A request of exactly the bound is served.
  std::string line = "file create $ROOT/long ";
  line += std::string(65536 - line.size(), 'x');
  EXPECT_EQ(control->request(line), "ok " + root + "/long");
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

std::string linkTarget(const std::string& path) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  return ec ? "" : target.string();
}

// The watcher that removes the root is given none of the helper's output streams: a host that
// reads the helper's output to its end does not wait for the removal.
TEST(SimBounds, TheRootWatcherHoldsNoneOfTheHelpersOutput) {
  HelperProcess helper;
  ASSERT_TRUE(helper.readLine(kTimeout).has_value());  // started, its scene loaded
  std::vector<pid_t> watchers;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool childOfHelper = false;
    while (std::getline(status, line)) {
      if (line.starts_with("PPid:"))
        childOfHelper = std::stol(line.substr(5)) == static_cast<long>(helper.pid());
    }
    if (!childOfHelper) continue;
    std::ifstream command(entry.path() / "cmdline");
    std::string arguments((std::istreambuf_iterator<char>(command)), {});
    if (arguments.find("vennick-scene-cleanup") != std::string::npos)
      watchers.push_back(std::stoi(entry.path().filename().string()));
  }
  ASSERT_EQ(watchers.size(), 1u);
  const std::string helperFd = "/proc/" + std::to_string(helper.pid()) + "/fd/";
  const std::string watcherFd = "/proc/" + std::to_string(watchers[0]) + "/fd/";
  for (const char* stream : {"1", "2"}) {
    const std::string own = linkTarget(helperFd + stream);
    ASSERT_TRUE(own.starts_with("pipe:")) << own;
    EXPECT_NE(linkTarget(watcherFd + stream), own) << stream;
    EXPECT_EQ(linkTarget(watcherFd + stream), "/dev/null") << stream;
  }
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

}  // namespace
