// The probe and demo commands: a resolution, or a report, at a given point without a gesture.
#pragma once

#include <string_view>

namespace vennick {

// Both run on the reader thread: they check their arguments, send their usage error or queue
// the work on the worker. Past the bound of waiting work (work_gate.h) they first wait for room.
void probe(std::string_view rest);
void demo(std::string_view rest);

}  // namespace vennick
