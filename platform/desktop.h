// The rest of the user's desktop that the helper touches: running applications, the pasteboard,
// the workspace, the file manager, user defaults, the temporary directory and the OS version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/main_thread.h"
#include "platform/ref.h"
#include "platform/url.h"

namespace platform {

// ---- Running applications --------------------------------------------------------------------

struct NSRunningApplicationObject;
using NSRunningApplication = Ref<NSRunningApplicationObject>;

NSRunningApplication runningApplicationWithProcessIdentifier(int32_t pid);  // empty when none
std::vector<NSRunningApplication> runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier);
bool isTerminated(const NSRunningApplication& application);
int32_t processIdentifier(const NSRunningApplication& application);
// The application's bundle identifier, or nothing for a process without a bundle.
std::optional<std::string> bundleIdentifier(const NSRunningApplication& application);

// ---- General pasteboard (main thread only) ----------------------------------------------------

VENNICK_MAIN_THREAD void pasteboardClearContents();
// True when the pasteboard took the objects.
VENNICK_MAIN_THREAD bool pasteboardWriteObjects(const std::vector<Url>& fileURLs);

// ---- Workspace (main thread only) ------------------------------------------------------------

VENNICK_MAIN_THREAD void activateFileViewerSelectingURLs(const std::vector<Url>& fileURLs);

// ---- File manager ----------------------------------------------------------------------------

bool fileExistsAtPath(const std::string& path);
bool fileExistsAtPath(const std::string& path, bool* isDirectory);
// The names of a folder's entries in the order the file system gives, or nothing on failure.
std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path);
// The name under which the file manager shows the item to the user.
std::string displayNameAtPath(const std::string& path);

enum : uint64_t { NSDesktopDirectory = 12 };
enum : uint64_t { NSUserDomainMask = 1 };
std::vector<Url> URLsForDirectory(uint64_t directory, uint64_t domainMask);

// ---- User defaults, temporary directory, OS version ------------------------------------------

std::optional<std::string> userDefaultsStringForKey(std::string_view key);
// The user's temporary directory, ending in a slash.
std::string NSTemporaryDirectory();
bool isOperatingSystemAtLeastVersion(int major, int minor, int patch);
struct OperatingSystemVersion {
  int64_t majorVersion = 0;
  int64_t minorVersion = 0;
  int64_t patchVersion = 0;
};
OperatingSystemVersion operatingSystemVersion();

}  // namespace platform
