// The scene loaded last, and the private root a scene's files are made in: making it, creating
// the files, and the watcher that removes it when the process ends.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/sim/scene_reader.h"

namespace sim::scene_reader {

// ---- The scene loaded last ---------------------------------------------------------------------

std::mutex& loadedMutex() {
  static std::mutex m;
  return m;
}
std::string& loadedRoot() {
  static std::string root;
  return root;
}
std::map<std::string, int>& loadedNames() {
  static std::map<std::string, int> names;
  return names;
}

std::optional<std::string> makeRoot(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string templ = base + "/vennick-scene-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    *error = "cannot make a private folder in " + base + ": " + std::strerror(errno);
    return std::nullopt;
  }
  chmod(templ.c_str(), 0700);
  return templ;
}

bool createFiles(const std::vector<SceneFile>& files, std::string* error) {
  for (const auto& file : files) {
    std::error_code ec;
    const std::filesystem::path p(file.path);
    std::filesystem::create_directories(file.folder ? p : p.parent_path(), ec);
    if (ec) {
      *error = "cannot create " + file.path + ": " + ec.message();
      return false;
    }
    if (file.folder) continue;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << file.text;
    if (!out) {
      *error = "cannot write " + file.path;
      return false;
    }
  }
  return true;
}

// The helper ends with _exit, or by a signal, so nothing of it runs at the end: a small shell
// started now waits for the end of a pipe whose only writer is this process, then removes the
// root. The pipe ends however the process ends.
void removeRootWhenProcessEnds(const std::string& root) {
  int ends[2];
#ifdef __APPLE__
  // macOS has no pipe2: the flag follows at once. A child that another thread spawns in between
  // could inherit the write end and hold the removal off until it ends; the shell spawned here
  // inherits only what it is given.
  if (::pipe(ends) != 0) return;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
#endif
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  // Not the helper's output streams: a host that reads them to their end would wait for the
  // removal too.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* script = "trap '' INT HUP TERM; cat >/dev/null; rm -rf -- \"$1\"";
  char* const argv[] = {const_cast<char*>("sh"),         const_cast<char*>("-c"),
                        const_cast<char*>(script),       const_cast<char*>("vennick-scene-cleanup"),
                        const_cast<char*>(root.c_str()), nullptr};
  char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t pid = 0;
#ifdef __APPLE__
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT);
  ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
#else
  ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp);
#endif
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  // ends[1] stays open (close-on-exec) for the rest of the process's life.
}

}  // namespace sim::scene_reader
