// A point on a Desktop icon's label: the icon whose picture lies right above it.
#pragma once

#include <optional>

#include "platform/accessibility.h"
#include "platform/geometry.h"
#include "resolve/walk.h"

namespace vennick {

// How far below an icon's picture its label reaches on the Desktop (points): two lines of the
// largest label text Finder offers there (16 points, some 20 points a line) and the gap above them.
inline constexpr double kDesktopLabelReach = 44;

// The Desktop icon whose label lies under the point, where the walk met only the Desktop's group
// (no element covers a label, so the position query answers the group): the icon whose picture
// lies directly above the point, its bottom edge at most kDesktopLabelReach above it, when exactly
// one does. Nothing elsewhere, or when two pictures or more are within reach, or when the place of
// one cannot be read.
std::optional<platform::AXUIElement> iconAboveLabel(const Walk& walk, platform::Point point);

}  // namespace vennick
