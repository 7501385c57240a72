// The names an item shows, looked up among the entries of a folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.h"

namespace vennick {

// A name found in a folder: the index of the name in the list, and the path of the entry.
struct Found {
  size_t name = 0;
  std::string path;
};

// The entry the names stand for. A name fits an entry whose own name or display name (the name
// Finder shows: without an extension the user hides, or localized) is that name, as canonically
// equivalent text with its letter case. First the names that are some entry's own name, then
// those that are only some entry's display name, each pass in list order: the first name that
// fits decides, and only when it fits exactly one entry. Nothing when no name fits, when that name
// fits two entries (`Report` and `Report.pdf`, or `Notes.txt` and `Notes.rtf`, their extensions
// hidden, all shown as one name), or when the folder cannot be listed.
std::optional<Found> findName(const std::vector<std::string>& names, const platform::Url& folder);

// The path of the entry findName finds.
std::optional<std::string> find(const std::vector<std::string>& names, const platform::Url& folder);

}  // namespace vennick
