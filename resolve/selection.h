// Selecting the resolved item in the application that shows it.
#pragma once

#include <cstddef>

#include "resolve/walk.h"

namespace vennick {

// Asks Finder to select the target (an index into the walk's reads). One attempt; the outcome
// changes nothing that follows.
void selectItem(const Walk& walk, size_t target);

}  // namespace vennick
