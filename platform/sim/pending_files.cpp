// Temporary scaffolding so the build links while URLs and the file manager are written. Delete
// each definition when its real one lands.
#include <cstdlib>

#include "platform/desktop.h"
#include "platform/url.h"

#define PENDING() std::abort()
namespace platform {
std::optional<Url> urlFromString(std::string_view) { PENDING(); }
std::string urlScheme(const Url&) { PENDING(); }
bool isFileURL(const Url&) { PENDING(); }
std::string urlPath(const Url&) { PENDING(); }
Url fileURLWithPath(std::string_view) { PENDING(); }
Url urlByAppendingPathComponent(const Url&, std::string_view) { PENDING(); }
Url urlByDeletingLastPathComponent(const Url&) { PENDING(); }
Url urlByStandardizingPath(const Url&) { PENDING(); }
bool fileExistsAtPath(const std::string&) { PENDING(); }
bool fileExistsAtPath(const std::string&, bool*) { PENDING(); }
std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string&) { PENDING(); }
std::string displayNameAtPath(const std::string&) { PENDING(); }
std::vector<Url> URLsForDirectory(uint64_t, uint64_t) { PENDING(); }
}  // namespace platform
