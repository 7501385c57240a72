// The simulated pasteboard, workspace reveal requests, user defaults, OS version and the user's
// temporary directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/desktop.h"
#include "platform/sim/sim.h"
#include "platform/sim/temporary.h"

namespace sim {
namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A fallback folder an earlier start made beside the per-user name (`own`-XXXXXX) that is still
// private to the user: the first by name, so that every start picks the same one.
std::optional<std::string> earlierFallback(const std::string& base, const std::string& own) {
  DIR* folder = ::opendir(base.c_str());
  if (folder == nullptr) return std::nullopt;
  const std::string prefix = own.substr(base.size() + 1) + "-";
  std::optional<std::string> chosen;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (chosen && name >= *chosen) continue;
    if (isPrivateFolder(base + "/" + name)) chosen = name;
  }
  ::closedir(folder);
  if (!chosen) return std::nullopt;
  return base + "/" + *chosen;
}

}  // namespace

bool isPrivateFolder(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string privateTemporaryDirectory(const char* environmentValue,
                                      const std::string& sharedFolder) {
  if (environmentValue != nullptr && environmentValue[0] == '/') {
    const std::string folder = withoutTrailingSlashes(environmentValue);
    if (isPrivateFolder(folder)) return folder == "/" ? folder : folder + "/";
  }
  const std::string base = withoutTrailingSlashes(sharedFolder);
  const std::string own = base + "/vennick-" + std::to_string(::geteuid());
  if ((::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(own)) {
    return own + "/";
  }
  // Someone else's folder, a link or a folder open to others sits at the per-user name: use a
  // folder of our own beside it instead, the one an earlier start made if there is one (a fresh
  // one at every start would pile up while the name stays taken).
  if (auto earlier = earlierFallback(base, own)) return *earlier + "/";
  std::string pattern = own + "-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) return pattern + "/";
  return "/dev/null/";
}

}  // namespace sim

namespace platform {

void pasteboardClearContents() {
  sim::requireMainThread("pasteboardClearContents");
  sim::withWorld([](sim::World& w) {
    w.pasteboard.clear();
    ++w.pasteboardClears;
  });
}

bool pasteboardWriteObjects(const std::vector<Url>& fileURLs) {
  sim::requireMainThread("pasteboardWriteObjects");
  return sim::readWorld([&](sim::World& w) {
    if (w.pasteboardRefuses) return false;
    for (const Url& url : fileURLs) w.pasteboard.push_back(url.text);
    return true;
  });
}

void activateFileViewerSelectingURLs(const std::vector<Url>& fileURLs) {
  sim::requireMainThread("activateFileViewerSelectingURLs");
  std::vector<std::string> texts;
  for (const Url& url : fileURLs) texts.push_back(url.text);
  sim::withWorld([&](sim::World& w) {
    sim::appendRecord(w.revealRequests, w.revealRequestBytes, std::move(texts),
                      [](const std::vector<std::string>& request) {
                        size_t bytes = sizeof request;
                        for (const std::string& text : request) bytes += sizeof text + text.size();
                        return bytes;
                      });
  });
}

std::optional<std::string> userDefaultsStringForKey(std::string_view key) {
  return sim::readWorld([&](sim::World& w) -> std::optional<std::string> {
    const auto found = w.defaults.find(std::string(key));
    if (found == w.defaults.end()) return std::nullopt;
    return found->second;
  });
}

std::string NSTemporaryDirectory() {
  std::string configured = sim::readWorld([](sim::World& w) { return w.temporaryDirectory; });
  if (!configured.empty()) {
    if (configured.back() != '/') configured += '/';
    return configured;
  }
  // Found once, then checked again on every call: a folder that stopped being private (removed,
  // replaced by a link) is looked for afresh.
  // Never destroyed: the worker may ask while the process exits.
  static auto* mutex = new std::mutex;
  static auto* found = new std::string;
  std::lock_guard lock(*mutex);
  if (found->empty() || !sim::isPrivateFolder(found->substr(0, found->size() - 1))) {
    *found = sim::privateTemporaryDirectory(std::getenv("TMPDIR"), "/tmp");
  }
  return *found;
}

bool isOperatingSystemAtLeastVersion(int major, int minor, int patch) {
  return sim::readWorld([&](sim::World& w) {
    return std::tie(w.osMajor, w.osMinor, w.osPatch) >= std::tie(major, minor, patch);
  });
}

OperatingSystemVersion operatingSystemVersion() {
  return sim::readWorld([](sim::World& w) {
    return OperatingSystemVersion{w.osMajor, w.osMinor, w.osPatch};
  });
}

}  // namespace platform
