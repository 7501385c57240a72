// The control channel's private Unix-domain socket that serves requests, and the client used by
// tests and tools.
#include "platform/sim/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Sends every byte, waiting at most `timeoutMs` for room whenever the peer's buffer is full (a
// client that never reads its replies cannot hold a thread of the channel for ever).
bool sendAll(int fd, const std::string& bytes, int timeoutMs) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(fd, bytes.data() + sent, bytes.size() - sent, kSendFlags | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// ---- The server ----------------------------------------------------------------------------
//
// One thread polls the listening socket and every idle connection; idle connections cost a
// descriptor and a small buffer, no thread. A connection with a whole request line is handed to
// a thread of its own while it is served (an "event" request waits for the main thread), then
// handed back. Connections past the cap are refused with one error line. When no thread can be
// made the request is served on the polling thread itself; when accepting fails for want of
// descriptors or memory, the channel backs off briefly and accepts again. Nothing it meets ends
// it or the process.

// The most connections served at once; fewer when the descriptor limit leaves less room.
constexpr size_t kMostConnections = 4096;
// Descriptors left to the rest of the helper (scene files, backdrops, pipes) under the limit.
constexpr size_t kDescriptorsKept = 64;
// How long accepting rests after running out of descriptors or memory.
constexpr int kBackOffMs = 100;
// How long a reply may wait for a client that does not read it.
constexpr int kReplyTimeoutMs = 10000;

size_t connectionCap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMostConnections;
  }
  const size_t descriptors = static_cast<size_t>(limit.rlim_cur);
  if (descriptors <= 2 * kDescriptorsKept) return descriptors / 2;
  return std::min(kMostConnections, descriptors - kDescriptorsKept);
}

struct Connection {
  explicit Connection(int f) : fd(f) {}
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd;
  std::string buffer;       // bytes received and not yet served
  bool discarding = false;  // within the rest of an over-long line
  bool closed = false;      // the peer has gone, or a reply could not be sent
};

// Answers every whole line in the connection's buffer; false when a reply could not be sent.
bool serveLines(Connection& c) {
  for (;;) {
    const size_t newline = c.buffer.find('\n');
    if (newline == std::string::npos) return true;
    const std::string line = c.buffer.substr(0, newline);
    c.buffer.erase(0, newline + 1);
    if (c.discarding) {  // its error was sent when it grew too long
      c.discarding = false;
      continue;
    }
    const std::string reply = line.size() > kLongestRequest
                                  ? failed("request longer than 65536 bytes")
                                  : handleControlRequest(line);
    if (!sendAll(c.fd, reply + "\n", kReplyTimeoutMs)) return false;
  }
}

class Server {
 public:
  Server(int listening, int wakeRead, int wakeWrite)
      : listening_(listening), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

  [[noreturn]] void run() {
    for (;;) {
      try {
        turn();
      } catch (...) {
        // Out of memory for a buffer or the poll set: rest, then go on with what is left.
        std::this_thread::sleep_for(std::chrono::milliseconds(kBackOffMs));
      }
    }
  }

 private:
  void turn() {
    const bool resting = std::chrono::steady_clock::now() < restUntil_;
    std::vector<pollfd> fds;
    fds.reserve(idle_.size() + 2);
    fds.push_back({wakeRead_, POLLIN, 0});
    fds.push_back({resting ? -1 : listening_, POLLIN, 0});
    for (const auto& c : idle_) fds.push_back({c->fd, POLLIN, 0});
    const int ready =
        ::poll(fds.data(), static_cast<nfds_t>(fds.size()), resting ? kBackOffMs : -1);
    if (ready < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(kBackOffMs));
      return;
    }
    // Idle connections first: the indexes of `fds` match `idle_` until it changes.
    std::vector<std::unique_ptr<Connection>> stillIdle;
    stillIdle.reserve(idle_.size());
    for (size_t i = 0; i < idle_.size(); ++i) {
      std::unique_ptr<Connection> c = std::move(idle_[i]);
      if (fds[i + 2].revents != 0 && !receive(*c)) {
        forget(std::move(c));
      } else if (c->buffer.find('\n') != std::string::npos) {
        serve(std::move(c));
      } else {
        stillIdle.push_back(std::move(c));
      }
    }
    idle_ = std::move(stillIdle);
    if (fds[0].revents != 0) takeBack();
    if (fds[1].revents != 0) acceptAll();
  }

  // Reads what the connection has; false when it has gone.
  bool receive(Connection& c) {
    char chunk[4096];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    c.buffer.append(chunk, static_cast<size_t>(n));
    if (c.buffer.find('\n') == std::string::npos && c.buffer.size() > kLongestRequest) {
      c.buffer.clear();
      if (!c.discarding &&
          !sendAll(c.fd, failed("request longer than 65536 bytes") + "\n", kReplyTimeoutMs)) {
        return false;
      }
      c.discarding = true;
    }
    return true;
  }

  void forget(std::unique_ptr<Connection> c) {
    c.reset();
    --open_;
  }

  // Serves the connection's whole lines on a thread of its own, which hands it back; on this
  // thread when none can be made.
  void serve(std::unique_ptr<Connection> c) {
    Connection* raw = c.release();
    try {
      std::thread([this, raw] {
        if (!serveLines(*raw)) raw->closed = true;
        handBack(raw);
      }).detach();
      return;
    } catch (...) {
    }
    c.reset(raw);
    if (!serveLines(*c)) c->closed = true;
    if (c->closed) {
      forget(std::move(c));
    } else {
      idle_.push_back(std::move(c));
    }
  }

  void handBack(Connection* c) {
    {
      std::lock_guard lock(mutex_);
      handedBack_.push_back(c);
    }
    const char wake = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &wake, 1);
  }

  void takeBack() {
    char drain[256];
    while (::read(wakeRead_, drain, sizeof drain) > 0) {
    }
    std::vector<Connection*> back;
    {
      std::lock_guard lock(mutex_);
      back.swap(handedBack_);
    }
    for (Connection* raw : back) {
      std::unique_ptr<Connection> c(raw);
      if (c->closed) {
        forget(std::move(c));
      } else if (c->buffer.find('\n') != std::string::npos) {
        serve(std::move(c));
      } else {
        idle_.push_back(std::move(c));
      }
    }
  }

  void acceptAll() {
    for (;;) {
      const int fd = acceptConnection(listening_);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
          // The connection stays in the backlog until descriptors or memory are free again.
          restUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBackOffMs);
        }
        return;  // EAGAIN: nothing more to accept
      }
      auto c = std::make_unique<Connection>(fd);
      const size_t cap = connectionCap();
      if (open_ >= cap) {
        sendAll(
            fd,
            failed("too many control connections (at most " + std::to_string(cap) + " at once)") +
                "\n",
            0);
        continue;  // closed as `c` ends
      }
      ++open_;
      idle_.push_back(std::move(c));
    }
  }

  const int listening_;
  const int wakeRead_;
  const int wakeWrite_;
  std::vector<std::unique_ptr<Connection>> idle_;  // this thread's alone
  size_t open_ = 0;                                // idle and being served
  std::chrono::steady_clock::time_point restUntil_{};
  std::mutex mutex_;
  std::vector<Connection*> handedBack_;
};

// A close-on-exec, non-blocking pipe for waking the server.
bool wakePipe(int fds[2]) {
#ifdef __APPLE__
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
#endif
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

  const int fd = streamSocket(true);
  if (fd < 0) return refuseLocked(std::string("cannot make a socket: ") + std::strerror(errno));
  const mode_t before = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(before);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return refuseLocked(path + ": " + why);
  }
  ::close(folderFd);
  int wake[2];
  if (!wakePipe(wake)) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return refuse(error, "cannot make a pipe: " + why);
  }
  try {
    std::thread([server = new Server(fd, wake[0], wake[1])] { server->run(); }).detach();
  } catch (const std::exception& e) {
    ::close(fd);
    ::close(wake[0]);
    ::close(wake[1]);
    return refuse(error, std::string("cannot start its thread: ") + e.what());
  }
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
  const double timeoutMs = std::clamp(timeoutSeconds * 1000, 0.0, 1e9);
  if (!sendAll(fd_, bytes, static_cast<int>(timeoutMs))) return std::nullopt;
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
