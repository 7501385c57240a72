// What the simulated screen shows and the threads that deliver its captures: the test API of
// platform/sim/screen.cpp.
#pragma once

#include <cstddef>

#include "platform/geometry.h"
#include "platform/window_server.h"

namespace sim {

// The screen as the world shows it now: the region (global points) drawn at width × height
// pixels, every on-screen window over the desktop colour, transparent where no display is.
platform::CGImage renderScreen(const platform::Rect& region, size_t width, size_t height);

// Waits until every capture delivery started so far has run (or been dropped at exit), so that a
// test can end without a handler still pending.
void waitForCaptureDeliveries();

// How often each capture path was asked for since the last reset.
struct CaptureCounts {
  int contentRequests = 0;  // SCShareableContentGet
  int imageRequests = 0;    // SCScreenshotManagerCaptureImage
  int legacyLookups = 0;    // CGWindowListCreateImageLookedUp
  int legacyCalls = 0;      // calls of the function, when found
};
CaptureCounts captureCounts();
void resetCaptureCounts();

}  // namespace sim
