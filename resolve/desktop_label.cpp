// A point on a Desktop icon's label. Finder's Desktop icons cover their picture only: the label
// below it belongs to no element, and a point there hits the Desktop's group. The icon is told by
// the pictures' frames alone, and only where one picture can be meant.
#include "resolve/desktop_label.h"

#include <utility>

#include "resolve/readers.h"
#include "resolve/text.h"

namespace vennick {

using platform::AXUIElement;

std::optional<AXUIElement> iconAboveLabel(const Walk& walk, platform::Point point) {
  // The position query answered the group itself, right below the Desktop.
  if (walk.row || walk.fileURL || walk.last != 0u || walk.container != 1u) return std::nullopt;
  const Attributes& group = walk.at(0);
  // The walk read the container's subrole: the Desktop answers it, though it does not list it.
  if (!canonicallyEqual(roleOf(group), "AXGroup") || !walk.desktop ||
      !canonicallyEqual(walk.containerRole, "AXScrollArea")) {
    return std::nullopt;
  }
  std::optional<AXUIElement> above;
  for (AXUIElement& icon : membersOf(attr(group, "AXChildren"))) {
    const auto picture = frame(attrs(icon, {"AXPosition", "AXSize"}));
    // An icon whose place cannot be read may be the one above the point.
    if (!picture) return std::nullopt;
    const platform::Rect r = platform::standardized(*picture);
    if (point.x < r.x || point.x >= r.x + r.width) continue;
    const double below = point.y - (r.y + r.height);
    if (below < 0 || below > kDesktopLabelReach) continue;
    // Two pictures within reach: the label under the point cannot be told.
    if (above) return std::nullopt;
    above = std::move(icon);
  }
  return above;
}

}  // namespace vennick
