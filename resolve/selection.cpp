// Selecting the resolved item: its own "AXSelected" flag set, once.
#include "resolve/selection.h"

#include "platform/accessibility.h"

namespace vennick {

void selectItem(const Walk& walk, size_t target) {
  platform::AXUIElementSetAttributeValue(walk.at(target).element, "AXSelected",
                                         platform::AXValue{true});
}

}  // namespace vennick
