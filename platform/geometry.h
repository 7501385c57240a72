// Points and rectangles in global display coordinates (points, origin at the top-left corner of
// the main display, y downward), and the few pure geometric operations the logic needs.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// Same layout as the platform's rectangle: origin, then size, all doubles.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;

  double minX() const { return std::min(x, x + width); }
  double minY() const { return std::min(y, y + height); }
  double maxX() const { return std::max(x, x + width); }
  double maxY() const { return std::max(y, y + height); }
};

// The rectangle with its size made non-negative and its origin at the smallest x and y.
inline Rect standardized(const Rect& r) {
  return Rect{r.minX(), r.minY(), std::fabs(r.width), std::fabs(r.height)};
}

// Half-open containment: the left and top edges belong to the rectangle, the right and bottom
// edges do not.
inline bool CGRectContainsPoint(const Rect& rect, const Point& p) {
  const Rect r = standardized(rect);
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// A coordinate in single precision, as the Accessibility position query takes it. A finite value
// beyond float's range becomes the infinity of its sign (the plain conversion would be
// undefined).
inline float toFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace platform
