// The probe and demo commands: a resolution, or a report with a made-up item frame, at a point
// the host names.
#include "actions/probe_demo.h"

#include <atomic>
#include <string>
#include <vector>

#include "actions/path_argument.h"
#include "app/state.h"
#include "capture/report.h"
#include "channel/channel.h"
#include "channel/commands.h"
#include "platform/runtime.h"
#include "resolve/resolver.h"

namespace vennick {

namespace {

// Work that probe and demo lines queued on the worker and that has not started yet, in bytes: a
// task's own cost and its path. The worker waits while the host is far behind in reading; the
// reader never does, so without a bound a host that writes without reading would grow this
// backlog without limit.
std::atomic<size_t> pendingBytes{0};
constexpr size_t kTaskBytes = 256;

// Counts the task in, or refuses it (with a line on standard error) past the bound.
bool admit(size_t bytes, std::string_view word) {
  size_t pending = pendingBytes.load();
  do {
    if (pending + bytes > kMaxPendingWorkBytes) {
      log(std::string(word) + " dropped: too much work waiting for the host to read");
      return false;
    }
  } while (!pendingBytes.compare_exchange_weak(pending, pending + bytes));
  return true;
}

// Splits at space characters with at most `maxSplits` splits, leaving out empty parts; the last
// part is everything after the space that ended the part before it, spaces included.
std::vector<std::string_view> splitAtSpaces(std::string_view text, size_t maxSplits) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  forEachSeparatingSpace(text, [&](size_t i) {
    const bool appended = i > start;
    if (appended) parts.push_back(text.substr(start, i - start));
    start = i + 1;
    return !(appended && parts.size() == maxSplits);
  });
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

void probe(std::string_view rest) {
  const std::optional<platform::Point> at = point(rest);
  if (!at) {
    sendError("probe", "usage: probe X Y");
    return;
  }
  if (!admit(kTaskBytes, "probe")) return;
  platform::dispatchAsync(worker, [at = *at] {
    pendingBytes -= kTaskBytes;
    resolve(at);
  });
}

void demo(std::string_view rest) {
  const std::vector<std::string_view> parts = splitAtSpaces(rest, 2);
  // point() also refuses numbers that are not finite or too large to round for the wire.
  const std::optional<platform::Point> at = parts.size() < 3 ? std::nullopt : point(rest);
  // The path as text, or as one JSON string; an empty one or one holding a NUL is no path.
  const std::optional<std::string> path = at ? pathArgument(parts[2]) : std::nullopt;
  if (!at || !path || path->empty()) {
    sendError("demo", "usage: demo X Y PATH");
    return;
  }
  const platform::Point p = *at;
  const size_t bytes = kTaskBytes + path->size();
  if (!admit(bytes, "demo")) return;
  platform::dispatchAsync(worker, [path = *path, p, bytes] {
    pendingBytes -= bytes;
    report(path, p, platform::Rect{p.x - 38, p.y - 48, 76, 96});
  });
}

}  // namespace vennick
