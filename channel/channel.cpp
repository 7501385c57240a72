// The channel to the host: lines queued for the one writer thread (written directly before it
// starts), diagnostics on standard error through the same queue, and posting to the main thread.
#include "channel/channel.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "app/state.h"

namespace vennick {
namespace {

// Set by startOutputWriter before any second thread exists; never destroyed in the helper, which
// ends with _exit.
std::atomic<OutputQueue*> writer{nullptr};

void put(int fd, std::string line, WhenFull whenFull) {
  if (OutputQueue* queue = writer.load()) {
    queue->push(fd, std::move(line), whenFull);
    return;
  }
  std::lock_guard lock(outLock);
  // A failed or short write is neither retried nor reported.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

}  // namespace

void startOutputWriter() {
  if (!writer.load()) writer = new OutputQueue(kOutputBound);
}

void stopOutputWriter() {
  delete writer.exchange(nullptr);
}

void send(const Message& message, WhenFull whenFull) {
  std::optional<std::string> line = encodeLine(message);
  if (!line) return;
  put(1, std::move(*line), whenFull);
}

void sendError(std::string_view where, std::string_view text, WhenFull whenFull) {
  send(errorMessage(where, text), whenFull);
}

void log(std::string_view text, WhenFull whenFull) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  put(2, std::move(line), whenFull);
}

void finishOutput() {
  if (OutputQueue* queue = writer.load()) queue->finish();
}

void onMain(platform::Task task) {
  platform::dispatchAsyncMain(std::move(task));
}

}  // namespace vennick
