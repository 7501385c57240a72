// Screen capture of the backdrop, the placeholder drawn when there is none, and PNG output.
#pragma once

#include <string>

#include "capture/display.h"
#include "platform/window_server.h"

namespace vennick {

// Nothing without the screen-recording permission; otherwise the capture of the region.
platform::CGImage grab(const platform::Rect& rect, const Display& display);
platform::CGImage grabSCK(const platform::Rect& rect, const Display& display);
platform::CGImage grabLegacy(const platform::Rect& rect);
// A vertical gradient in the light or dark appearance's colours.
platform::CGImage plainTint(platform::Size size, double scale);
// Writes the image as PNG; false when no file was written.
bool writePNG(const platform::CGImage& image, const std::string& path);

}  // namespace vennick
