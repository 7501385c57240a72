// The probe and demo commands: a resolution, or a report with a made-up item frame, at a point
// the host names.
#include "actions/probe_demo.h"

#include <string>
#include <vector>

#include "actions/path_argument.h"
#include "app/state.h"
#include "capture/report.h"
#include "channel/channel.h"
#include "channel/commands.h"
#include "channel/work_gate.h"
#include "platform/runtime.h"
#include "resolve/resolver.h"

namespace vennick {

namespace {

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
  // Waits, past the bound of waiting work, until the worker has made room.
  const WorkShare share = admitWork(kWorkTaskBytes);
  platform::dispatchAsync(worker, [at = *at, share] {
    share.giveBack();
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
  const WorkShare share = admitWork(kWorkTaskBytes + path->size());
  platform::dispatchAsync(worker, [path = *path, p, share] {
    share.giveBack();
    report(path, p, platform::Rect{p.x - 38, p.y - 48, 76, 96});
  });
}

}  // namespace vennick
