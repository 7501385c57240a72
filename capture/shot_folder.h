// The helper's own folder for its backdrop files: a slot folder in the temporary directory, held
// by a lock that the system releases when the process ends.
#pragma once

#include <optional>
#include <string>

namespace vennick {

// The path (without a trailing slash) of this process's slot folder in the temporary directory:
// "vennick-slot-N" for the lowest N whose lock no running helper holds, made private (0700) when
// missing. Two helpers of one user thus never write the same backdrop file, the disk holds at
// most four backdrops per running helper, and a helper that ended leaves its slot, images
// included, to the next one. Taken on first use and kept; checked again on every call, and taken
// afresh when the temporary directory changed or the slot's lock file is no longer the one held.
// Nothing when no slot can be had (the folder cannot be written, or it cannot lock files).
std::optional<std::string> shotFolder(const std::string& temporaryDirectory);

}  // namespace vennick
