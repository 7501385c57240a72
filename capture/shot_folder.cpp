// Slot folders for backdrops: the lowest free "vennick-slot-N" in the temporary directory, held
// with an exclusive flock on its lock file for the life of the process; a private folder of the
// process's own when none can be had.
#include "capture/shot_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "channel/channel.h"

namespace vennick {
namespace {

struct Slot {
  std::string directory;  // the temporary directory it lies in, without a trailing slash
  std::string folder;
  int lockFd = -1;   // -1 for a private folder of this process's own (no slot could be had)
  dev_t device = 0;  // of the lock file, or of the private folder itself
  ino_t inode = 0;
};

std::string lockPath(const std::string& folder) {
  return folder + "/.lock";
}

// A real folder (not a link) of ours, closed to group and others.
bool isPrivateFolder(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

// Whether the slot's lock file is still the file this process holds locked, in a private folder:
// a folder removed meanwhile (and perhaps made again by another helper) is no longer ours.
bool stillHeld(const Slot& slot) {
  struct stat info;
  const std::string& held = slot.lockFd < 0 ? slot.folder : lockPath(slot.folder);
  return ::lstat(held.c_str(), &info) == 0 && info.st_dev == slot.device &&
         info.st_ino == slot.inode && isPrivateFolder(slot.folder);
}

std::optional<Slot> take(const std::string& directory) {
  int retries = 0;
  for (int n = 0; n < kShotSlots; ++n) {
    Slot slot{directory, directory + "/vennick-slot-" + std::to_string(n)};
    if (::mkdir(slot.folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!isPrivateFolder(slot.folder)) continue;  // something else by that name: not ours to use
    slot.lockFd =
        ::open(lockPath(slot.folder).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (slot.lockFd < 0) continue;
    if (::flock(slot.lockFd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(slot.lockFd);
      if (error == EWOULDBLOCK || error == EINTR) continue;  // another helper's slot
      return std::nullopt;                                   // no locks on this file system
    }
    struct stat info;
    if (::fstat(slot.lockFd, &info) != 0) {
      ::close(slot.lockFd);
      return std::nullopt;
    }
    slot.device = info.st_dev;
    slot.inode = info.st_ino;
    // Removed between open and lock: the lock guards nothing, try the slot again afresh.
    if (!stillHeld(slot)) {
      ::close(slot.lockFd);
      if (++retries < 8) --n;
      continue;
    }
    return slot;
  }
  return std::nullopt;
}

// A fresh folder of this process's own beside the slots, for when no slot can be had (every name
// taken, or a file system without file locks): never the temporary directory itself, which other
// helpers of the user share.
std::optional<Slot> makeOwn(const std::string& directory) {
  std::string name = directory + "/vennick-own-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return std::nullopt;  // made with mode 0700
  struct stat info;
  if (::lstat(name.c_str(), &info) != 0 || !isPrivateFolder(name)) return std::nullopt;
  static bool said = false;
  if (!said) {
    said = true;
    log("backdrop: no vennick-slot folder could be had; the backdrops go to " + name);
  }
  return Slot{directory, name, -1, info.st_dev, info.st_ino};
}

}  // namespace

std::optional<std::string> shotFolder(const std::string& temporaryDirectory) {
  std::string directory = temporaryDirectory;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  // Never destroyed: the worker may ask while the process exits.
  static auto* mutex = new std::mutex;
  static auto* held = new std::optional<Slot>;
  std::lock_guard lock(*mutex);
  if (*held && (*held)->directory == directory && stillHeld(**held)) return (*held)->folder;
  if (*held) {
    if ((*held)->lockFd >= 0) ::close((*held)->lockFd);  // releases the old slot
    held->reset();
  }
  *held = take(directory);
  if (!*held) *held = makeOwn(directory);
  if (!*held) return std::nullopt;
  return (*held)->folder;
}

}  // namespace vennick
