// Selecting the resolved item in Finder the way Finder takes a selection.
#pragma once

#include <cstddef>

#include "resolve/readers.h"
#include "resolve/walk.h"

namespace vennick {

// Asks Finder to select the target (an index into the walk's reads): the item's own "AXSelected"
// where Finder lets it be written (a list row, or the row the target lies in), else the nearest
// container above it whose "AXSelectedChildren" may be written (the icon view's collection, the
// Desktop's group), written with the element it lists for the item alone, else the outline's
// "AXSelectedRows" for a row. Only Finder's elements are asked or written; one write at most;
// the outcome changes nothing that follows, but a selection not taken is said once on standard
// error ("selection: not taken (REASON)"). No call is made once the budget is spent.
void selectItem(const Walk& walk, size_t target, const ReadBudget& budget);

}  // namespace vennick
