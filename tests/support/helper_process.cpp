// Spawning the helper with posix_spawn and reading its pipes with poll.
#include "tests/support/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/pipe.h"

extern char** environ;

namespace testsupport {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

HelperProcess::HelperProcess(std::vector<std::pair<std::string, std::string>> extraEnvironment,
                             std::string binary) {
  // A helper that died must fail the test, not kill the test process with SIGPIPE on the next
  // line written to it.
  ::signal(SIGPIPE, SIG_IGN);
  // Every end is close-on-exec, so helpers spawned by other tests never hold our pipes open.
  int in[2], out[2], err[2];
  if (!closeOnExecPipe(in) || !closeOnExecPipe(out) || !closeOnExecPipe(err)) {
    std::abort();
  }

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "VENNICK_SIM_", 12) == 0) continue;
    environment.emplace_back(*entry);
  }
  for (const auto& [name, value] : extraEnvironment) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The helper starts with SIGPIPE at its default action, as under a host that does not ignore
  // it: an ignored signal would stay ignored across the exec and hide whether the helper ignores
  // it itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
#ifdef __APPLE__
  // No pipe2 there (see closeOnExecPipe): the helper inherits its three streams and nothing else.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
#endif
  char* argv[] = {binary.data(), nullptr};
  if (::posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv, envp.data()) != 0) {
    std::abort();
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);

  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_.fd = out[0];
  error_.fd = err[0];
}

HelperProcess::~HelperProcess() {
  if (!exitStatus_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {input_, output_.fd, error_.fd}) {
    if (fd >= 0) ::close(fd);
  }
}

bool HelperProcess::writeBytes(std::string_view bytes) {
  if (input_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HelperProcess::writeLine(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  return writeBytes(bytes);
}

size_t HelperProcess::writeAvailable(std::string_view bytes) {
  if (input_ < 0) return 0;
  const int flags = ::fcntl(input_, F_GETFL);
  ::fcntl(input_, F_SETFL, flags | O_NONBLOCK);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(input_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::fcntl(input_, F_SETFL, flags);
  return written;
}

size_t HelperProcess::unreadInputBytes() {
  int count = 0;
  if (input_ < 0 || ::ioctl(input_, FIONREAD, &count) != 0) return 0;
  return static_cast<size_t>(count);
}

void HelperProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void HelperProcess::closeOutput() {
  if (output_.fd >= 0) ::close(output_.fd);
  output_.fd = -1;
  output_.ended = true;
}

void HelperProcess::fill(Reader& reader, int timeoutMilliseconds) {
  if (reader.fd < 0 || reader.ended) return;
  pollfd p{reader.fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMilliseconds) <= 0) return;
  char chunk[65536];
  const ssize_t n = ::read(reader.fd, chunk, sizeof chunk);
  if (n <= 0) {
    reader.ended = true;
    return;
  }
  reader.buffer.append(chunk, static_cast<size_t>(n));
}

std::optional<std::string> HelperProcess::readLineFrom(Reader& reader, double timeoutSeconds) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const size_t end = reader.buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = reader.buffer.substr(0, end);
      reader.buffer.erase(0, end + 1);
      return line;
    }
    const double left = timeoutSeconds - secondsSince(start);
    if (reader.ended || left <= 0) return std::nullopt;
    fill(reader, static_cast<int>(left * 1000) + 1);
  }
}

std::optional<std::string> HelperProcess::readLine(double timeoutSeconds) {
  return readLineFrom(output_, timeoutSeconds);
}

std::optional<std::string> HelperProcess::readErrorLine(double timeoutSeconds) {
  return readLineFrom(error_, timeoutSeconds);
}

std::string HelperProcess::pendingOutput() {
  size_t before;
  do {
    before = output_.buffer.size();
    fill(output_, 0);
  } while (output_.buffer.size() != before);
  return output_.buffer;
}

std::optional<int> HelperProcess::waitForExit(double timeoutSeconds) {
  if (exitStatus_) return exitStatus_;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    if (secondsSince(start) >= timeoutSeconds) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

size_t HelperProcess::unreadOutputBytes() {
  int count = 0;
  if (output_.fd < 0 || ::ioctl(output_.fd, FIONREAD, &count) != 0) return 0;
  return static_cast<size_t>(count);
}

nlohmann::json oneRowFinderScene(const std::string& desktopColor,
                                 const std::string& temporaryDirectory) {
  nlohmann::json made = nlohmann::json::parse(R"({
    "permissions": {"accessibility": true, "screenRecording": true},
    "displays": [{"id": 1, "bounds": [0, 0, 1440, 900], "scale": 1}],
    "files": [{"path": "$ROOT/Docs/Alpha.txt", "text": "alpha"}],
    "apps": [{"pid": 100, "bundleId": "com.apple.finder", "ui": {"children": [
      {"name": "window", "role": "AXWindow", "document": "file://$ROOT/Docs/",
       "frame": [20, 40, 680, 400], "children": [
        {"role": "AXOutline", "frame": [20, 92, 680, 348], "children": [
          {"role": "AXRow", "frame": [20, 100, 680, 24], "children": [
            {"role": "AXTextField", "value": "Alpha.txt", "frame": [44, 103, 270, 18]}]}]}]}]}}],
    "windows": [{"number": 1, "owner": 100, "bounds": [20, 40, 680, 400], "color": "#F4F4F6",
                 "ui": "window"}]
  })");
  made["desktopColor"] = desktopColor;
  made["temporaryDirectory"] = temporaryDirectory;
  return made;
}

}  // namespace testsupport
