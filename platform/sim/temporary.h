// The simulated desktop's choice of the user's private temporary directory (test API of
// platform/sim/desktop.cpp).
#pragma once

#include <string>

namespace sim {

// The temporary directory NSTemporaryDirectory gives when the world names none, ending in a
// slash: `environmentValue` (the value of TMPDIR, may be null) when it names a folder private to
// the user, else `sharedFolder`/vennick-<uid>/ (made with mode 0700), else a folder beside it: a
// private `vennick-<uid>-XXXXXX` an earlier call made, or a fresh one made with mkdtemp. A folder
// counts as private when it is a real directory (not a link), owned by the user and closed to group
// and others. When none can be had, a path under which nothing can be created, so that files meant
// for it are never written to a shared place.
std::string privateTemporaryDirectory(const char* environmentValue,
                                      const std::string& sharedFolder);

// Whether the path names a folder private to the user, as above.
bool isPrivateFolder(const std::string& path);

}  // namespace sim
