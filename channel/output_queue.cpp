// The output queue: segments of whole lines per descriptor, written by one writer thread in
// pieces small enough that its progress can be watched, with the policy for a queue past its
// bound.
#include "channel/output_queue.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vennick {
namespace {

// The writer's largest single write: one pipe buffer page, so that a pipe that polls as having
// room takes it without blocking and progress shows after every piece.
constexpr size_t kPiece = 4096;

// Whether the descriptor can take more bytes now.
bool hasRoom(int fd) {
  pollfd out{fd, POLLOUT, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0 &&
         (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace

OutputQueue::OutputQueue(size_t bound, int reportFd)
    : bound_(bound), reportFd_(reportFd), writer_([this] { write(); }) {}

OutputQueue::~OutputQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  progress_.notify_all();
  writer_.join();
}

bool OutputQueue::push(int fd, std::string line, WhenFull whenFull) {
  std::unique_lock lock(mutex_);
  switch (whenFull) {
    case WhenFull::drop:
      if (queued_ + line.size() > bound_) {
        ++dropped_;
        ++droppedUnreported_;
        return false;
      }
      break;
    case WhenFull::wait:
      // Below the bound the line goes in even when it reaches past it, so that lines that may
      // be dropped can never keep a waiting one out for good.
      progress_.wait(lock, [&] { return queued_ < bound_ || stopping_; });
      break;
    case WhenFull::keep:
      break;
  }
  queued_ += line.size();
  if (!segments_.empty() && segments_.back().fd == fd) {
    segments_.back().bytes += line;
  } else {
    segments_.push_back(Segment{fd, std::move(line)});
  }
  work_.notify_one();
  return true;
}

void OutputQueue::finish(std::chrono::milliseconds stall) {
  std::unique_lock lock(mutex_);
  uint64_t seen = written_;
  auto lastProgress = std::chrono::steady_clock::now();
  while (queued_ > 0) {
    const int fd = writingFd_ >= 0 ? writingFd_ : segments_.front().fd;
    if (!hasRoom(fd)) return;
    progress_.wait_for(lock, std::chrono::milliseconds(5));
    const auto now = std::chrono::steady_clock::now();
    if (written_ != seen) {
      seen = written_;
      lastProgress = now;
    } else if (now - lastProgress >= stall) {
      return;
    }
  }
}

uint64_t OutputQueue::dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void OutputQueue::write() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !segments_.empty() || stopping_; });
    if (segments_.empty()) return;
    Segment segment = std::move(segments_.front());
    segments_.pop_front();
    writingFd_ = segment.fd;
    // Diagnostics never hold up messages: a line for a standard error that nobody reads is
    // dropped when it finds no room, instead of waiting with every message behind it.
    const bool diagnostics = segment.fd == reportFd_;
    const std::string& bytes = segment.bytes;
    size_t lineEnd = 0;
    size_t done = 0;
    while (done < bytes.size()) {
      if (diagnostics && done >= lineEnd) {
        if (!hasRoom(segment.fd)) {
          dropped_ += std::count(bytes.begin() + static_cast<ptrdiff_t>(done), bytes.end(), '\n');
          queued_ -= bytes.size() - done;
          progress_.notify_all();
          break;
        }
        const size_t feed = bytes.find('\n', done);
        lineEnd = feed == std::string::npos ? bytes.size() : feed + 1;
      }
      const size_t piece = std::min(kPiece, (diagnostics ? lineEnd : bytes.size()) - done);
      lock.unlock();
      const ssize_t n = ::write(segment.fd, bytes.data() + done, piece);
      const int error = n < 0 ? errno : 0;
      if (error == EAGAIN) {
        // A descriptor the host made non-blocking: wait for room as a blocking one would.
        pollfd out{segment.fd, POLLOUT, 0};
        ::poll(&out, 1, -1);
      }
      lock.lock();
      if (error == EINTR || error == EAGAIN) continue;
      // A failed write (the host closed its end) loses the rest of these lines, as it loses
      // every later one; it is neither retried nor reported.
      const size_t taken = n > 0 ? static_cast<size_t>(n) : bytes.size() - done;
      done += taken;
      queued_ -= taken;
      written_ += taken;
      progress_.notify_all();
    }
    writingFd_ = -1;
    if (droppedUnreported_ > 0 && queued_ <= bound_ / 2) {
      // Once per spell of not reading, when the queue has drained to half: how many were lost.
      std::string line = "output: dropped " + std::to_string(droppedUnreported_) +
                         " lines while the host was not reading\n";
      droppedUnreported_ = 0;
      queued_ += line.size();
      segments_.push_back(Segment{reportFd_, std::move(line)});
    }
  }
}

}  // namespace vennick
