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
// When no slot can be had (all kShotSlots names taken, or a file system without file locks), a
// fresh private folder "vennick-own-XXXXXX" (0700) of this process's own beside them, said once
// on standard error and kept like a slot. Nothing when not even that can be made.
std::optional<std::string> shotFolder(const std::string& temporaryDirectory);

// More helpers than this at once of one user is no real case: the slot numbers tried.
inline constexpr int kShotSlots = 1024;

}  // namespace vennick
