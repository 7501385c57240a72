// The bound on work waiting for the worker, the path queue and the main thread: a count of bytes
// under a lock, and the reader's wait for room, which keeps an eye on the end of input.
#include "channel/work_gate.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vennick {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable room;
  size_t waiting = 0;
  std::function<void()> endOfInput;  // set once by the reader, before it reads
};

Gate& gate() {
  // Never destroyed: tasks may give back their shares while the process ends.
  static Gate* instance = new Gate;
  return *instance;
}

// Whether standard input has ended: its writer closed it (a hang-up that poll reports even with
// unread bytes still in the pipe), or it is no longer a readable descriptor.
bool inputEnded() {
  pollfd input{0, POLLIN, 0};
  if (::poll(&input, 1, 0) <= 0) return false;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void giveBackBytes(size_t bytes) {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    g.waiting -= bytes;
  }
  g.room.notify_all();
}

// How often a waiting reader looks at standard input for its end.
constexpr auto kInputCheck = std::chrono::milliseconds(50);

}  // namespace

struct WorkShare::Held {
  explicit Held(size_t b) : bytes(b) {}
  ~Held() { giveBack(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void giveBack() {
    if (!given.test_and_set()) giveBackBytes(bytes);
  }
  const size_t bytes;
  std::atomic_flag given = ATOMIC_FLAG_INIT;
};

void WorkShare::giveBack() const {
  if (held_) held_->giveBack();
}

size_t WorkShare::bytes() const {
  return held_ ? held_->bytes : 0;
}

WorkShare admitWork(size_t bytes) {
  // Made before the bytes are counted in, so that a failed allocation leaves the count as it was.
  WorkShare share;
  share.held_ = std::make_shared<WorkShare::Held>(bytes);
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  while (g.waiting > 0 && g.waiting + bytes > kMaxWaitingWorkBytes) {
    g.room.wait_for(lock, kInputCheck);
    if (g.endOfInput && inputEnded()) {
      const std::function<void()> end = g.endOfInput;
      lock.unlock();
      end();
      lock.lock();
    }
  }
  g.waiting += bytes;
  return share;
}

size_t waitingWorkBytes() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  return g.waiting;
}

void watchForEndOfInput(std::function<void()> endOfInput) {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.endOfInput = std::move(endOfInput);
}

}  // namespace vennick
