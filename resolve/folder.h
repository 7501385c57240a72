// Where the names an item shows are looked up: the folder of the item's window (its document, a
// full-path title, the Desktop); with it the column view's folders (columns.h) and the names found
// in a folder (names.h).
#pragma once

#include <optional>

#include "platform/url.h"
#include "resolve/columns.h"
#include "resolve/names.h"
#include "resolve/readers.h"

namespace vennick {

// The folder of the window the item (as read on the walk) lies in; nothing when it cannot be
// told. `desktopMet`: the walk met Finder's Desktop itself, whose items lie in the Desktop folder.
std::optional<platform::Url> folderOf(const Attributes& item, bool desktopMet = false);

}  // namespace vennick
