// The simulated bitmap image shared by the drawing, capture and PNG code of the simulated
// desktop (width, height, RGBA8 premultiplied pixels, immutable once made), and the test API
// that reads images and PNG files back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/object.h"
#include "platform/window_server.h"

namespace platform {

struct CGImageObject : sim::Object {
  CGImageObject(size_t w, size_t h, std::vector<uint8_t> p)
      : width(w), height(h), pixels(std::move(p)) {}
  const size_t width;
  const size_t height;
  const std::vector<uint8_t> pixels;  // rows top to bottom, 4 bytes per pixel, no padding
};

}  // namespace platform

namespace sim {

// Width × height pixels, rows top to bottom, 4 bytes (red, green, blue, alpha) per pixel.
struct Pixels {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* at(size_t x, size_t y) const { return rgba.data() + (y * width + x) * 4; }
};

// Takes the pixel buffer over without copying it (width × height × 4 bytes, premultiplied).
inline platform::CGImage makeImage(size_t width, size_t height, std::vector<uint8_t> pixels) {
  return platform::CGImage::adopt(
      sim::create<platform::CGImageObject>(width, height, std::move(pixels)));
}

// The image's pixels as stored (alpha premultiplied); empty for an empty handle.
Pixels imagePixels(const platform::CGImage& image);

// The PNG file's pixels with straight alpha, or nothing when it cannot be read as PNG.
std::optional<Pixels> readPNG(const std::string& path);

}  // namespace sim
