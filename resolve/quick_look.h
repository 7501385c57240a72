// The Quick Look panel: a gesture over it answers with the file it previews, the one item selected
// in Finder's main window.
#pragma once

#include "platform/geometry.h"
#include "resolve/walk.h"

namespace vennick {

// Answers the resolution when the element under the pointer lies in Finder's Quick Look panel
// (a window of subrole "Quick Look", which carries no document and no URL of the file it shows):
// the file of the one item selected in the window Finder names as its main window, reported with
// the panel's frame at the pointer, selecting nothing; "unknown" when no item, or more than one,
// is selected there. False when the element lies elsewhere.
bool answerFromQuickLook(const Walk& walk, platform::Point point);

}  // namespace vennick
