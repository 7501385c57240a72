// The channel to the host: one write per message line under outLock, a variant for the event
// tap's callback that never waits on the host, diagnostics on standard error, and posting to the
// main thread.
#include "channel/channel.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "app/state.h"

namespace vennick {

void send(const Message& message) {
  const std::optional<std::string> line = encodeLine(message);
  if (!line) return;
  std::lock_guard lock(outLock);
  // A failed or short write is neither retried nor reported.
  [[maybe_unused]] const ssize_t written = ::write(1, line->data(), line->size());
}

namespace {

// Whether standard output can take a line of at most PIPE_BUF bytes without blocking.
bool outputHasRoom() {
  pollfd out{1, POLLOUT, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0 &&
         (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace

bool sendNow(const Message& message, std::chrono::microseconds otherWriterWait) {
  const std::optional<std::string> line = encodeLine(message);
  if (!line || line->size() > PIPE_BUF) return false;
  if (!outputHasRoom()) return false;
  // Another writer holding outLock is in the middle of one write; with room in the pipe it is
  // done within microseconds, so a notice is not lost to it. The host itself is never waited on:
  // with no room in the pipe the line is dropped at once.
  const auto deadline = std::chrono::steady_clock::now() + otherWriterWait;
  std::unique_lock lock(outLock, std::try_to_lock);
  while (!lock.owns_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    lock.try_lock();
  }
  // The pipe may have filled meanwhile; every other writer of fd 1 waits for outLock, so once it
  // has room here the room cannot shrink before the write.
  if (!outputHasRoom()) return false;
  return ::write(1, line->data(), line->size()) == static_cast<ssize_t>(line->size());
}

void sendError(std::string_view where, std::string_view text) {
  send(errorMessage(where, text));
}

void log(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
}

void onMain(platform::Task task) {
  platform::dispatchAsyncMain(std::move(task));
}

}  // namespace vennick
