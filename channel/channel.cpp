// The channel to the host: one write per message line under outLock, a non-waiting variant for
// the event tap's callback, diagnostics on standard error, and posting to the main thread.
#include "channel/channel.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "app/state.h"

namespace vennick {

void send(const Message& message) {
  const std::optional<std::string> line = encodeLine(message);
  if (!line) return;
  std::lock_guard lock(outLock);
  // A failed or short write is neither retried nor reported.
  [[maybe_unused]] const ssize_t written = ::write(1, line->data(), line->size());
}

bool sendNow(const Message& message) {
  const std::optional<std::string> line = encodeLine(message);
  if (!line || line->size() > PIPE_BUF) return false;
  std::unique_lock lock(outLock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // With room in the pipe, a line of at most PIPE_BUF bytes goes in whole without waiting; every
  // other writer of fd 1 waits for outLock, so the room cannot shrink before the write.
  pollfd out{1, POLLOUT, 0};
  if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0 ||
      (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    return false;
  }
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
