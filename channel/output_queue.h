// The queue between the helper's threads and its output streams: senders queue whole lines and
// return at once; one writer thread alone writes them out, in the order queued, however long the
// host takes to read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace vennick {

// What a sender does when the queue already holds more bytes than its bound (the host has
// stopped reading for a while).
enum class WhenFull {
  // The line is dropped and counted; the writer reports the count on standard error once the
  // queue has drained. For the senders that must never wait: the main thread (the event tap's
  // callback sits in the user's input stream) and the command reader (it must see the end of
  // input).
  drop,
  // The sender waits until the queue is below its bound again, then queues the line. For the
  // worker, whose waiting holds up nothing but later work.
  wait,
  // Queued whatever the bound says. For the few lines a process sends once or twice ("ready",
  // the hook's error and status, "mouse hook on"), which the host must not miss.
  keep,
};

class OutputQueue {
 public:
  // Starts the writer thread. `bound` is in bytes queued and not yet written; the count of
  // dropped lines is reported on `reportFd` (standard error). Lines for `reportFd` are
  // diagnostics: one that finds no room there is dropped rather than waited for.
  explicit OutputQueue(size_t bound, int reportFd = 2);
  // Stops the writer once everything queued is written, and joins it.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues the line (with its line feed) for the file descriptor, after every line queued before
  // it; returns whether it was queued (false only when dropped).
  bool push(int fd, std::string line, WhenFull whenFull);

  // For the end of the process: waits while the lines still queued go out, as long as the
  // descriptor being written has room for them. Returns at once when it has none (the host is
  // not reading), or when the writer has made no progress for `stall`.
  void finish(std::chrono::milliseconds stall = std::chrono::seconds(1));

  // Lines dropped so far.
  uint64_t dropped();

 private:
  struct Segment {
    int fd;
    std::string bytes;  // whole lines, in order
  };
  void write();

  const size_t bound_;
  const int reportFd_;
  std::mutex mutex_;
  std::condition_variable work_;      // the writer waits for lines
  std::condition_variable progress_;  // waiting senders and finish wait for written bytes
  std::deque<Segment> segments_;
  size_t queued_ = 0;  // bytes queued or being written
  uint64_t written_ = 0;
  int writingFd_ = -1;
  uint64_t dropped_ = 0;
  uint64_t droppedUnreported_ = 0;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace vennick
