// File-reference URLs in the simulator: a reference names a file by its identity (device and
// inode), the way the platform's "/.file/id=" URLs name it by volume and file number. The process
// keeps a descriptor of every referenced file open, so the reference follows the file through
// renames and moves, tells when it has been deleted, and its inode is not given to a later file
// while the reference is known.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/sim.h"

namespace sim {
namespace {

struct Referenced {
  int descriptor = -1;
};

std::mutex& referencesMutex() {
  static std::mutex m;
  return m;
}

// By id text "V.F".
std::map<std::string, Referenced, std::less<>>& references() {
  static auto* table = new std::map<std::string, Referenced, std::less<>>;
  return *table;
}

// References kept before those whose files are gone are let go.
constexpr size_t kReferencesBeforePruning = 256;

// The path the descriptor's file has now; nothing once it is deleted.
std::optional<std::string> currentPath(int descriptor) {
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || info.st_nlink == 0) return std::nullopt;
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::nullopt;
  std::string path(buffer.data(), static_cast<size_t>(length));
  if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return std::nullopt;
  return path;
}

void pruneGone() {
  auto& table = references();
  for (auto it = table.begin(); it != table.end();) {
    if (!currentPath(it->second.descriptor)) {
      close(it->second.descriptor);
      it = table.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::optional<std::string> fileReferenceText(const std::string& path) {
  const int descriptor = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  struct stat info {};
  if (fstat(descriptor, &info) != 0) {
    close(descriptor);
    return std::nullopt;
  }
  const std::string id = std::to_string(static_cast<unsigned long long>(info.st_dev)) + "." +
                         std::to_string(static_cast<unsigned long long>(info.st_ino));
  {
    std::lock_guard lock(referencesMutex());
    auto& table = references();
    if (table.contains(id)) {
      close(descriptor);
    } else {
      if (table.size() >= kReferencesBeforePruning) pruneGone();
      table.emplace(id, Referenced{descriptor});
    }
  }
  return "file:///.file/id=" + id + (S_ISDIR(info.st_mode) ? "/" : "");
}

std::optional<std::string> referencedPath(std::string_view id) {
  std::lock_guard lock(referencesMutex());
  const auto& table = references();
  const auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  return currentPath(it->second.descriptor);
}

}  // namespace sim
