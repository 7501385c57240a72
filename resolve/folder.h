// Where the names an item shows are looked up: the folder of the item's window (its document, a
// full-path title, the Desktop, a column further left in column view), and the names found there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.h"
#include "resolve/readers.h"
#include "resolve/walk.h"

namespace vennick {

// The folder of the window the item (as read on the walk) lies in; nothing when it cannot be
// told.
std::optional<platform::Url> folderOf(const Attributes& item);

// How many folders above the window's folder the item's column lists in column view: 0 outside
// a browser; nothing when the browser does not say.
std::optional<int> columnsToTheRight(const Walk& walk);

// A name found in a folder: the index of the name in the list, and the path.
struct Found {
  size_t name = 0;
  std::string path;
};
std::optional<Found> findName(const std::vector<std::string>& names, const platform::Url& folder);

// The path of the first name found in the folder: first by exact name (skipping names that
// cannot stand as one path component: empty, ".", "..", or holding a "/"), then by display name.
std::optional<std::string> find(const std::vector<std::string>& names, const platform::Url& folder);

}  // namespace vennick
