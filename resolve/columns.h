// Column view: how many folders above the window's folder the column an item lies in lists.
#pragma once

#include <optional>

#include "resolve/walk.h"

namespace vennick {

// How many folders above the window's folder the item's column lists in column view: 0 outside
// a browser; nothing when the browser's shape is not recognised or does not say.
std::optional<int> columnsToTheRight(const Walk& walk);

}  // namespace vennick
