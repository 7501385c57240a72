// The control channel's private Unix-domain socket that serves requests, and the client used by
// tests and tools.
#include "platform/sim/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/sim/control_request.h"
#include "platform/sim/sim.h"

namespace sim::control_request {

// ---- The socket --------------------------------------------------------------------------------

constexpr size_t kLongestRequest = 1 << 16;

// A write to a socket whose peer has gone fails with EPIPE instead of raising SIGPIPE: Linux is
// told so on every send, macOS (which has no such flag) once on each socket, by prepared.
#ifdef __APPLE__
constexpr int kSendFlags = 0;

// Makes a new socket close-on-exec and free of SIGPIPE. Linux sets close-on-exec in the call that
// makes the socket; macOS has no such flag, so it follows at once, and a child spawned by another
// thread in between may inherit the descriptor.
int prepared(int fd) {
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  }
  return fd;
}
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// A close-on-exec Unix-domain stream socket, non-blocking when asked.
int streamSocket(bool nonBlocking) {
#ifdef __APPLE__
  const int fd = prepared(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd >= 0 && nonBlocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
#else
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
#endif
}

// The next connection on a listening socket, close-on-exec.
int acceptConnection(int fd) {
#ifdef __APPLE__
  return prepared(::accept(fd, nullptr, nullptr));
#else
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void serveConnection(int fd) {
  std::string buffer;
  bool discarding = false;  // the rest of an over-long line
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (discarding) {
        discarding = false;
        continue;
      }
      // A long line whose end came in the same read as the rest is as long as one that did not.
      const std::string reply = newline > kLongestRequest
                                    ? failed("request longer than 65536 bytes")
                                    : handleControlRequest(line);
      if (!sendAll(fd, reply + "\n")) {
        ::close(fd);
        return;
      }
    }
    if (buffer.size() > kLongestRequest) {
      buffer.clear();
      if (!discarding && !sendAll(fd, failed("request longer than 65536 bytes") + "\n")) break;
      discarding = true;
    }
  }
  ::close(fd);
}

bool refuse(std::string* error, const std::string& text) {
  *error = "control channel: " + text;
  return false;
}

// Whether a process accepts connections on the socket at the address (a live channel, as opposed
// to the stale file of one that ended). A full backlog counts as live.
bool someoneListens(const sockaddr_un& address) {
  const int probe = streamSocket(true);
  if (probe < 0) return true;  // cannot tell: leave the path alone
  const int connected =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int why = errno;
  ::close(probe);
  return connected == 0 || (why != ECONNREFUSED && why != ENOENT);
}

}  // namespace sim::control_request

namespace sim {

using namespace control_request;

bool startControlChannel(const std::string& path, std::string* error) {
  sockaddr_un address{};
  if (path.empty() || path[0] != '/') return refuse(error, path + ": not an absolute path");
  if (path.size() >= sizeof address.sun_path)
    return refuse(error, path + ": longer than a socket path may be");
  const std::filesystem::path socketPath(path);
  const std::string folder = socketPath.parent_path().string();
  if (socketPath.filename().empty()) return refuse(error, path + ": names no socket");

  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT || ::mkdir(folder.c_str(), 0700) != 0 ||
        ::lstat(folder.c_str(), &info) != 0)
      return refuse(error, folder + ": cannot make the folder: " + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) return refuse(error, folder + ": the folder is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return refuse(error, folder + ": not a folder");
  if (info.st_uid != ::geteuid()) return refuse(error, folder + ": the folder is not this user's");
  if ((info.st_mode & 077) != 0)
    return refuse(error, folder + ": the folder is open to others (it must have mode 0700)");

  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Two processes given one path check for a listener and bind one after the other, under a lock
  // on the folder, so that neither removes the other's fresh socket as stale. The lock goes with
  // the descriptor.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0)
    return refuse(error, folder + ": cannot open the folder: " + std::strerror(errno));
  while (::flock(folderFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  auto refuseLocked = [&](const std::string& text) {
    ::close(folderFd);
    return refuse(error, text);
  };
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
      return refuseLocked(path + ": something else is there");
    if (someoneListens(address))
      return refuseLocked(path + ": another process's control channel is listening there");
    ::unlink(path.c_str());
  }

  const int fd = streamSocket(false);
  if (fd < 0) return refuseLocked(std::string("cannot make a socket: ") + std::strerror(errno));
  const mode_t before = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(before);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return refuseLocked(path + ": " + why);
  }
  ::close(folderFd);
  std::thread([fd] {
    for (;;) {
      const int connection = acceptConnection(fd);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(serveConnection, connection).detach();
    }
  }).detach();
  return true;
}

// ---- The client
// ------------------------------------------------------------------------------------

std::optional<ControlClient> ControlClient::connect(const std::string& path,
                                                    double timeoutSeconds) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    const int fd = streamSocket(false);
    if (fd < 0) return std::nullopt;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return ControlClient(fd);
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

ControlClient::ControlClient(ControlClient&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
}

ControlClient& ControlClient::operator=(ControlClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    other.fd_ = -1;
  }
  return *this;
}

ControlClient::~ControlClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ControlClient::request(std::string_view line, double timeoutSeconds) {
  if (fd_ < 0) return std::nullopt;
  std::string bytes(line);
  bytes += '\n';
  if (!sendAll(fd_, bytes)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string reply = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return reply;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace sim
