// The gate between the command reader and the work it queues for "probe", "demo", "clip" and
// "select": a bound on the bytes of work waiting to be done. Past it the reader waits for room
// instead of reading on, so the host's further writes wait as they would on a full pipe: no
// command is lost, each is answered in order, and the helper's memory stays bounded however fast
// the host writes and however long it does not read.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace vennick {

// The most bytes of admitted work that may wait at once: a fixed cost per task plus the path it
// carries. A single task larger than the bound is admitted when nothing else waits.
inline constexpr size_t kMaxWaitingWorkBytes = size_t{32} << 20;
// The fixed cost of one task (its closure and its queue entry, rounded up generously).
inline constexpr size_t kWorkTaskBytes = 256;

// One admitted task's share of the bound. Copies (a task's closure is copied into its queue)
// hold the same share; it goes back when giveBack is called or when the last copy dies, so a
// task that is dropped unrun, superseded or ends early still gives it back, once.
class WorkShare {
 public:
  WorkShare() = default;
  // Gives the share back now (a task does so as it starts its work); later calls do nothing.
  void giveBack() const;
  size_t bytes() const;

 private:
  struct Held;
  friend WorkShare admitWork(size_t bytes);
  std::shared_ptr<Held> held_;
};

// Counts `bytes` of work in, waiting first (on the calling thread, the command reader) until
// they fit within the bound or nothing else waits. While it waits for room it also watches
// standard input, when the reader asked it to (watchForEndOfInput): the end of input then ends
// the process at once, as it does in every other state.
WorkShare admitWork(size_t bytes);

// Bytes of work admitted and not yet given back.
size_t waitingWorkBytes();

// Called by the command reader once it reads standard input: a wait for room then calls
// `endOfInput` (which does not return) as soon as standard input has ended.
void watchForEndOfInput(std::function<void()> endOfInput);

}  // namespace vennick
