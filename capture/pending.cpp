// Temporary scaffolding so the build links while capture, report and actions are written.
#include <cstdlib>

#include "actions/clipboard.h"
#include "actions/probe_demo.h"
#include "capture/capture.h"
#include "capture/report.h"

#define PENDING() std::abort()
namespace vennick {
Display displayAt(platform::Point) { PENDING(); }
platform::CGImage grab(const platform::Rect&, const Display&) { PENDING(); }
platform::CGImage grabSCK(const platform::Rect&, const Display&) { PENDING(); }
platform::CGImage grabLegacy(const platform::Rect&) { PENDING(); }
platform::CGImage plainTint(platform::Size, double) { PENDING(); }
bool writePNG(const platform::CGImage&, const std::string&) { PENDING(); }
void report(const std::string&, platform::Point, const platform::Rect&) { PENDING(); }
void copyToClipboard(const std::string&) { PENDING(); }
void selectInFinder(const std::string&) { PENDING(); }
void probe(std::string_view) { PENDING(); }
void demo(std::string_view) { PENDING(); }
}  // namespace vennick
