// The probe and demo commands: a resolution, or a report, at a given point without a gesture.
#pragma once

#include <string_view>

namespace vennick {

// Both run on the reader thread: they check their arguments, send their usage error or queue
// the work on the worker, and return at once.
void probe(std::string_view rest);
void demo(std::string_view rest);

}  // namespace vennick
