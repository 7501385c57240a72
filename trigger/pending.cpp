// Temporary scaffolding so the build links while recognition and the hit test are written.
#include <cstdlib>

#include "trigger/hit_test.h"
#include "trigger/recognition.h"

#define PENDING() std::abort()
namespace vennick {
int64_t modsOf(uint64_t) { PENDING(); }
platform::CGEventObject* onEvent(uint32_t, platform::CGEventObject*) { PENDING(); }
void lookUp(platform::Point) { PENDING(); }
bool isFinderAt(platform::Point) { PENDING(); }
int32_t currentFinderPid() { PENDING(); }
bool isFinderWindowAt(platform::Point) { PENDING(); }
}  // namespace vennick
