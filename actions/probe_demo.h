// The probe and demo commands: a resolution, or a report, at a given point without a gesture.
#pragma once

#include <cstddef>
#include <string_view>

namespace vennick {

// How much work (in bytes: a fixed cost per task and the demo's path) probe and demo lines may
// have waiting on the worker. Past it, while the host has long stopped reading and the worker
// waits for it, further probe and demo lines are dropped with a line on standard error.
inline constexpr size_t kMaxPendingWorkBytes = size_t{32} << 20;

// Both run on the reader thread: they check their arguments, send their usage error or queue
// the work on the worker, and return at once.
void probe(std::string_view rest);
void demo(std::string_view rest);

}  // namespace vennick
