// The rest of the desktop on macOS: NSRunningApplication and the workspace's notices of
// applications, the kernel's record of a process (libproc), the general NSPasteboard, NSWorkspace,
// NSFileManager, NSUserDefaults, NSTemporaryDirectory and NSProcessInfo. Every entry point has its
// own autorelease pool (the reader thread, the worker queue and the main thread all call here).
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <libproc.h>

#include <memory>

#include "platform/desktop.h"
#include "platform/macos/bridge.h"

namespace platform {

// Never defined: the handle holds an NSRunningApplication.
struct NSRunningApplicationObject;

namespace {

using macos::nsString;
using macos::objc;
using macos::retainObjC;
using macos::utf8;

// NSURLs for URL texts; nil when one of them cannot be made (an array with a hole must not reach
// AppKit).
NSArray<NSURL*>* nsURLs(const std::vector<Url>& urls) {
  NSMutableArray<NSURL*>* out = [NSMutableArray arrayWithCapacity:urls.size()];
  for (const Url& url : urls) {
    NSString* text = nsString(url.text);
    NSURL* parsed = text ? [NSURL URLWithString:text] : nil;
    if (!parsed) return nil;
    [out addObject:parsed];
  }
  return out;
}

}  // namespace

// ---- Running applications ----------------------------------------------------------------------

NSRunningApplication runningApplicationWithProcessIdentifier(int32_t pid) {
  @autoreleasepool {
    return retainObjC<NSRunningApplicationObject>(
        [::NSRunningApplication runningApplicationWithProcessIdentifier:pid]);
  }
}

std::vector<NSRunningApplication> runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier) {
  @autoreleasepool {
    std::vector<NSRunningApplication> out;
    NSString* identifier = nsString(bundleIdentifier);
    if (!identifier) return out;
    NSArray<::NSRunningApplication*>* found =
        [::NSRunningApplication runningApplicationsWithBundleIdentifier:identifier];
    for (NSUInteger i = 0; i < found.count; ++i) {
      ::NSRunningApplication* application = [found objectAtIndex:i];
      if (application) out.push_back(retainObjC<NSRunningApplicationObject>(application));
    }
    return out;
  }
}

bool isTerminated(const NSRunningApplication& application) {
  ::NSRunningApplication* running = objc<::NSRunningApplication>(application);
  return !running || running.terminated;
}

int32_t processIdentifier(const NSRunningApplication& application) {
  ::NSRunningApplication* running = objc<::NSRunningApplication>(application);
  return running ? running.processIdentifier : -1;
}

std::optional<std::string> bundleIdentifier(const NSRunningApplication& application) {
  @autoreleasepool {
    ::NSRunningApplication* running = objc<::NSRunningApplication>(application);
    // nil for an application without an Info.plist.
    return running ? utf8(running.bundleIdentifier) : std::nullopt;
  }
}

namespace {

using ApplicationBlock = std::function<void(ApplicationNotice, const NSRunningApplication&)>;

// Hands the application a workspace notice names to the block; a notice without one is dropped,
// and whatever the block throws ends here, short of the notification centre.
void deliver(const ApplicationBlock& block, ApplicationNotice notice,
             NSNotification* notification) {
  NSDictionary* info = notification.userInfo;
  id application = info ? [info objectForKey:NSWorkspaceApplicationKey] : nil;
  if (!application || ![application isKindOfClass:[::NSRunningApplication class]]) return;
  try {
    block(notice, retainObjC<NSRunningApplicationObject>(application));
  } catch (...) {
  }
}

// Observes one of the workspace's notices on its centre, with the block run on the main queue.
VENNICK_MAIN_THREAD id<NSObject> observe(NSNotificationName name, ApplicationNotice notice,
                                         std::shared_ptr<const ApplicationBlock> block) {
  // The workspace posts these on its own notification centre only.
  NSNotificationCenter* center = NSWorkspace.sharedWorkspace.notificationCenter;
  return [center addObserverForName:name
                             object:nil
                              queue:NSOperationQueue.mainQueue
                         usingBlock:^(NSNotification* notification) {
                           @autoreleasepool {
                             deliver(*block, notice, notification);
                           }
                         }];
}

}  // namespace

VENNICK_MAIN_THREAD void NSWorkspaceObserveApplications(ApplicationBlock block) {
  if (!block) return;
  @autoreleasepool {
    const auto shared = std::make_shared<const ApplicationBlock>(std::move(block));
    // The centre keeps the observers; their tokens are kept for the process's life, as nothing
    // ever removes them.
    static NSMutableArray<id<NSObject>>* tokens = [NSMutableArray arrayWithCapacity:2];
    [tokens addObject:observe(NSWorkspaceDidLaunchApplicationNotification,
                              ApplicationNotice::didLaunch, shared)];
    [tokens addObject:observe(NSWorkspaceDidTerminateApplicationNotification,
                              ApplicationNotice::didTerminate, shared)];
  }
}

// ---- Processes ----------------------------------------------------------------------------------

std::optional<int64_t> procPidInfoStartTime(int32_t pid) {
  struct proc_bsdinfo info = {};
  const int size = static_cast<int>(sizeof info);
  // The whole record or nothing: a shorter answer is a failure (no such process, or no access).
  if (::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, size) != size) return std::nullopt;
  return static_cast<int64_t>(info.pbi_start_tvsec);
}

// ---- General pasteboard -----------------------------------------------------------------------

VENNICK_MAIN_THREAD void pasteboardClearContents() {
  @autoreleasepool {
    [NSPasteboard.generalPasteboard clearContents];
  }
}

VENNICK_MAIN_THREAD bool pasteboardWriteObjects(const std::vector<Url>& fileURLs) {
  @autoreleasepool {
    NSArray<NSURL*>* objects = nsURLs(fileURLs);
    if (!objects) return false;
    @try {
      return [NSPasteboard.generalPasteboard writeObjects:objects];
    } @catch (NSException* exception) {
      return false;
    }
  }
}

// ---- Workspace --------------------------------------------------------------------------------

VENNICK_MAIN_THREAD void activateFileViewerSelectingURLs(const std::vector<Url>& fileURLs) {
  @autoreleasepool {
    NSArray<NSURL*>* urls = nsURLs(fileURLs);
    if (!urls) return;
    @try {
      [NSWorkspace.sharedWorkspace activateFileViewerSelectingURLs:urls];
    } @catch (NSException* exception) {
    }
  }
}

// ---- File manager -----------------------------------------------------------------------------

bool fileExistsAtPath(const std::string& path) {
  @autoreleasepool {
    NSString* string = nsString(path);
    return string && [NSFileManager.defaultManager fileExistsAtPath:string];
  }
}

bool fileExistsAtPath(const std::string& path, bool* isDirectory) {
  @autoreleasepool {
    NSString* string = nsString(path);
    if (!string) return false;
    BOOL directory = NO;
    if (![NSFileManager.defaultManager fileExistsAtPath:string isDirectory:&directory]) {
      return false;
    }
    if (isDirectory) *isDirectory = directory;
    return true;
  }
}

std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path) {
  @autoreleasepool {
    NSString* string = nsString(path);
    if (!string) return std::nullopt;
    NSError* error = nil;
    NSArray<NSString*>* names = [NSFileManager.defaultManager contentsOfDirectoryAtPath:string
                                                                                  error:&error];
    if (!names) return std::nullopt;
    std::vector<std::string> out;
    for (NSUInteger i = 0; i < names.count; ++i) {
      if (std::optional<std::string> name = utf8([names objectAtIndex:i])) {
        out.push_back(std::move(*name));
      }
    }
    return out;
  }
}

std::string displayNameAtPath(const std::string& path) {
  @autoreleasepool {
    NSString* string = nsString(path);
    if (!string) return path;
    return utf8([NSFileManager.defaultManager displayNameAtPath:string]).value_or(path);
  }
}

std::vector<Url> URLsForDirectory(uint64_t directory, uint64_t domainMask) {
  @autoreleasepool {
    NSArray<NSURL*>* found = [NSFileManager.defaultManager
        URLsForDirectory:static_cast<NSSearchPathDirectory>(directory)
               inDomains:static_cast<NSSearchPathDomainMask>(domainMask)];
    std::vector<Url> out;
    for (NSUInteger i = 0; i < found.count; ++i) {
      if (std::optional<std::string> text = utf8([found objectAtIndex:i].absoluteString)) {
        out.push_back(Url{std::move(*text)});
      }
    }
    return out;
  }
}

// ---- User defaults, temporary directory, OS version ---------------------------------------------

std::optional<std::string> userDefaultsStringForKey(std::string_view key) {
  @autoreleasepool {
    NSString* name = nsString(key);
    if (!name) return std::nullopt;
    return utf8([NSUserDefaults.standardUserDefaults stringForKey:name]);
  }
}

std::string NSTemporaryDirectory() {
  @autoreleasepool {
    // Without a temporary directory, a folder that can hold no file: the backdrop write then
    // fails, as the simulator's does when it finds no private folder.
    std::string folder = utf8(::NSTemporaryDirectory()).value_or("");
    if (folder.empty()) return "/dev/null/";
    if (folder.back() != '/') folder += '/';
    return folder;
  }
}

bool isOperatingSystemAtLeastVersion(int major, int minor, int patch) {
  @autoreleasepool {
    NSOperatingSystemVersion version{major, minor, patch};
    return [NSProcessInfo.processInfo isOperatingSystemAtLeastVersion:version];
  }
}

OperatingSystemVersion operatingSystemVersion() {
  @autoreleasepool {
    const NSOperatingSystemVersion version = NSProcessInfo.processInfo.operatingSystemVersion;
    return OperatingSystemVersion{version.majorVersion, version.minorVersion, version.patchVersion};
  }
}

}  // namespace platform
