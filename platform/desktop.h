// The rest of the user's desktop that the helper touches: running applications and the
// workspace's notices of them, processes' start times, the pasteboard, the workspace, the file
// manager, user defaults, the temporary directory and the OS version.
#pragma once

#include <cstdint>
#include <functional>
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

// What the workspace tells of an application.
enum class ApplicationNotice { didLaunch, didTerminate };
// Calls `block` on the main thread, for the process's life, with each application that launches
// or terminates from now on: NSWorkspace's NSWorkspaceDidLaunchApplicationNotification and
// NSWorkspaceDidTerminateApplicationNotification (the application under
// NSWorkspaceApplicationKey), observed on the workspace's notification centre with the main
// queue. The system tells of regular applications only (not of background ones). A notice waits
// for the main thread: while it is busy, notices come later. Main thread only.
VENNICK_MAIN_THREAD void NSWorkspaceObserveApplications(
    std::function<void(ApplicationNotice, const NSRunningApplication&)> block);

// ---- Processes -------------------------------------------------------------------------------

// When the process with this id started, in whole seconds since 1970, as the kernel records it
// (proc_pidinfo with PROC_PIDTBSDINFO, pbi_start_tvsec); nothing when no process has the id or
// its record cannot be read. A process id is handed out again once its process has ended; the
// start time tells the later process from the earlier. A call to the kernel alone: it never waits
// on another process.
std::optional<int64_t> procPidInfoStartTime(int32_t pid);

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
