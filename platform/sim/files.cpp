// The simulated file manager: existence tests and folder listings on the real file system, display
// names that hide the extensions the world marks hidden (or that the world names outright), and the
// user's Desktop folder.
#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop.h"
#include "platform/sim/sim.h"

namespace platform {

bool fileExistsAtPath(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool fileExistsAtPath(const std::string& path, bool* isDirectory) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path) {
  DIR* directory = opendir(path.c_str());
  if (!directory) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  closedir(directory);
  return names;
}

std::string displayNameAtPath(const std::string& path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const size_t slash = trimmed.rfind('/');
  std::string name(slash == std::string_view::npos || trimmed == "/" ? trimmed
                                                                     : trimmed.substr(slash + 1));
  const auto [hidden, shown] = sim::readWorld([&](sim::World& w) {
    const auto named = w.displayNames.find(path);
    return std::pair(
        w.hiddenExtensions.contains(path),
        named == w.displayNames.end() ? std::nullopt : std::optional<std::string>(named->second));
  });
  if (shown) return *shown;
  if (!hidden) return name;
  // The extension is the text after the last dot, unless the dot begins the name.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) name.resize(dot);
  return name;
}

std::vector<Url> URLsForDirectory(uint64_t directory, uint64_t domainMask) {
  if (directory != NSDesktopDirectory || !(domainMask & NSUserDomainMask)) return {};
  const auto folder = sim::readWorld([](sim::World& w) { return w.desktopFolder; });
  if (!folder) return {};
  std::optional<Url> url = fileURLWithPath(*folder);
  if (!url) return {};
  return {std::move(*url)};
}

}  // namespace platform
