// The simulator's control channel under load, through the real process: a cap on connections,
// thousands of idle clients, a process that can make no more threads, over-long requests.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/control.h"
#include "tests/support/finder_worlds.h"
#include "tests/support/helper_process.h"

namespace {

using testsupport::HelperProcess;

constexpr double kTimeout = 30;  // real seconds; reached only when something hangs

// A helper with its control channel in a private folder, started and announced.
struct Channel {
  Channel() : socket(folder.folder("control") + "/socket") {
    ::chmod((folder.path() + "/control").c_str(), 0700);
    helper = std::make_unique<HelperProcess>(
        std::vector<std::pair<std::string, std::string>>{{"VENNICK_SIM_CONTROL", socket}});
    EXPECT_EQ(helper->readLine(kTimeout), "{\"type\":\"ready\"}");
    EXPECT_TRUE(helper->readLine(kTimeout).has_value());  // the hook's status
  }
  std::optional<sim::ControlClient> connect() const {
    return sim::ControlClient::connect(socket, kTimeout);
  }
  // The helper still answers its host.
  void expectServingTheHost() {
    ASSERT_TRUE(helper->writeLine("probe 1 1"));
    const std::optional<std::string> line = helper->readLine(kTimeout);
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(line->starts_with("{\"type\":\"miss\"")) << *line;
  }
  void end() {
    helper->closeInput();
    EXPECT_EQ(helper->waitForExit(kTimeout), 0);
  }
  finderworlds::TempFolder folder;
  std::string socket;
  std::unique_ptr<HelperProcess> helper;
};

// Connects without sending anything and reads what the channel says of its own accord, until it
// closes the connection; nothing when it says nothing for `timeoutSeconds`.
std::optional<std::string> unaskedReply(const std::string& path, double timeoutSeconds) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string said;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    char chunk[256];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    said.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return said;
}

size_t statusValue(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoul(line.substr(prefix.size()));
  }
  return 0;
}

// The cap follows the helper's descriptor limit (64 kept for the rest of the helper): past it a
// client gets one error line and is closed, the others go on; a freed place is taken again.
TEST(ControlChannel, ConnectionsPastTheCapAreRefusedWithOneErrorLine) {
  Channel channel;
  const rlimit limit{200, 200};
  ASSERT_EQ(::prlimit(channel.helper->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  constexpr size_t kCap = 200 - 64;
  std::vector<sim::ControlClient> clients;
  for (size_t i = 0; i < kCap; ++i) {
    auto client = channel.connect();
    ASSERT_TRUE(client.has_value()) << i;
    clients.push_back(std::move(*client));
  }
  // Accepted in the order they came: the first and the last of them are served.
  EXPECT_EQ(clients.front().request("ping"), "ok");
  EXPECT_EQ(clients.back().request("ping"), "ok");
  // One line, then the connection is closed.
  EXPECT_EQ(unaskedReply(channel.socket, kTimeout),
            "error too many control connections (at most 136 at once)\n");
  // Places given up are taken again.
  clients.erase(clients.begin() + (kCap - 10), clients.end());
  bool served = false;
  // The channel sees the closed connections on its next turn, which a busy machine may put off:
  // try for up to 2 s.
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto later = channel.connect();
    ASSERT_TRUE(later.has_value());
    served = later->request("ping") == std::optional<std::string>("ok");
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(clients[3].request("root").value_or("").substr(0, 3), "ok ");
  channel.expectServingTheHost();
  channel.end();
}

// Thousands of idle clients cost no thread each: a new client is still served, and so is the
// host.
TEST(ControlChannel, ThreeThousandIdleClientsLeaveItServing) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 8000 && limit.rlim_max >= 8000) {
    limit.rlim_cur = 8000;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  if (limit.rlim_cur < 8000) GTEST_SKIP() << "the descriptor limit leaves no room for 3000 clients";
  Channel channel;
  std::vector<sim::ControlClient> idle;
  for (int i = 0; i < 3000; ++i) {
    auto client = channel.connect();
    ASSERT_TRUE(client.has_value()) << i;
    idle.push_back(std::move(*client));
  }
  auto fresh = channel.connect();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->request("ping"), "ok");
  EXPECT_EQ(idle.back().request("ping"), "ok");
  EXPECT_LT(statusValue(channel.helper->pid(), "Threads"), 100u);
  channel.expectServingTheHost();
  idle.clear();
  EXPECT_EQ(fresh->request("ping"), "ok");
  channel.end();
}

// A process that can make no more threads (its address space allows no new stack): requests are
// served all the same, and nothing ends the helper.
TEST(ControlChannel, WithoutRoomForAThreadItKeepsServing) {
  if (testsupport::kSanitizedBuild) {
    GTEST_SKIP() << "a sanitizer's runtime needs address space of its own past the limit";
  }
  Channel channel;
  auto before = channel.connect();  // connected while threads can still be made
  ASSERT_TRUE(before.has_value());
  const pid_t pid = channel.helper->pid();
  const rlim_t now = statusValue(pid, "VmSize") * 1024;
  ASSERT_GT(now, 0u);
  const rlimit limit{now + (2 << 20), RLIM_INFINITY};
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
  for (int i = 0; i < 20; ++i) {
    auto client = channel.connect();
    ASSERT_TRUE(client.has_value()) << i;
    EXPECT_EQ(client->request("ping"), "ok") << i;
    EXPECT_EQ(before->request("ping"), "ok") << i;
  }
  channel.expectServingTheHost();
  channel.end();
}

// A request longer than 65,536 bytes is refused whether its line feed comes with its last bytes or
// long after the bound was passed; the next request is served.
TEST(ControlChannel, OverlongRequestsAreRefusedAndTheNextServed) {
  Channel channel;
  auto client = channel.connect();
  ASSERT_TRUE(client.has_value());
  for (const size_t length : {size_t{65537}, size_t{65536 + 4000}, size_t{300000}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(client->request(std::string(length, 'x')), "error request longer than 65536 bytes");
    EXPECT_EQ(client->request("ping"), "ok");
  }
  EXPECT_EQ(client->request(std::string(65536, 'x')).value_or("").substr(0, 6), "error ");
  EXPECT_EQ(client->request("ping"), "ok");
  channel.end();
}

}  // namespace
