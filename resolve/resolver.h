// The item resolver: which file the user points at in Finder. Ends in exactly one "miss" message
// or one report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/url.h"

namespace vennick {

// Runs on the worker.
void resolve(platform::Point point);

// The path of the first name found in the folder: first by exact name (skipping names that
// cannot stand as one path component: empty, ".", "..", or holding a "/"), then by display name.
std::optional<std::string> find(const std::vector<std::string>& names, const platform::Url& folder);

}  // namespace vennick
