// Screen capture on macOS: the screen-recording permission, ScreenCaptureKit's shareable content
// and screenshot (reached only inside @available(macOS 14.0, *), the framework being linked
// weakly), the legacy CGWindowListCreateImage looked up with dlsym, and image sizes. Each
// completion handler runs in its own autorelease pool and passes its answer to the logic at most
// once, whatever the framework does.

// The platform header first: the SDK defines some of its names (kCGNullWindowID) as macros.
#include "platform/window_server.h"

#include "platform/macos/bridge.h"

#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <utility>

namespace platform {

// Never defined: the handles hold CGImageRef and the ScreenCaptureKit objects.
struct CGImageObject;
struct SCDisplayObject;
struct SCWindowObject;
struct SCRunningApplicationObject;
struct SCContentFilterObject;

namespace {

using macos::objc;
using macos::retainObjC;

// A completion handler that answers once: a second call from the framework finds it used.
template <class Answer>
class Once {
 public:
  explicit Once(std::function<void(Answer)> handler) : handler_(std::move(handler)) {}
  void operator()(Answer answer) {
    if (used_.exchange(true) || !handler_) return;
    // Nothing may be thrown back into the framework's frames.
    try {
      handler_(std::move(answer));
    } catch (...) {
    }
  }

 private:
  std::function<void(Answer)> handler_;
  std::atomic<bool> used_{false};
};

CGImageRef image(const CGImage& handle) {
  return static_cast<CGImageRef>(const_cast<void*>(macos::cf(handle)));
}

// The platform header's capture options are CoreGraphics's own.
static_assert(static_cast<uint32_t>(kCGWindowListOptionIncludingWindow) ==
              static_cast<uint32_t>(::kCGWindowListOptionIncludingWindow));
static_assert(static_cast<uint32_t>(kCGWindowImageBoundsIgnoreFraming) ==
              static_cast<uint32_t>(::kCGWindowImageBoundsIgnoreFraming));
static_assert(static_cast<uint32_t>(kCGWindowImageNominalResolution) ==
              static_cast<uint32_t>(::kCGWindowImageNominalResolution));

}  // namespace

// ---- Screen-recording permission ----------------------------------------------------------------

bool CGPreflightScreenCaptureAccess() {
  return ::CGPreflightScreenCaptureAccess();
}

VENNICK_MAIN_THREAD bool CGRequestScreenCaptureAccess() {
  @autoreleasepool {
    return ::CGRequestScreenCaptureAccess();
  }
}

// ---- Images -------------------------------------------------------------------------------------

size_t CGImageGetWidth(const CGImage& handle) {
  return handle ? ::CGImageGetWidth(image(handle)) : 0;
}

size_t CGImageGetHeight(const CGImage& handle) {
  return handle ? ::CGImageGetHeight(image(handle)) : 0;
}

// ---- Modern capture -----------------------------------------------------------------------------

void SCShareableContentGet(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                           std::function<void(std::optional<SCShareableContent>)> handler) {
  @autoreleasepool {
    auto answer = std::make_shared<Once<std::optional<SCShareableContent>>>(std::move(handler));
    if (@available(macOS 14.0, *)) {
      @try {
        [::SCShareableContent
            getShareableContentExcludingDesktopWindows:excludingDesktopWindows
                                   onScreenWindowsOnly:onScreenWindowsOnly
                                     completionHandler:^(::SCShareableContent* content, NSError*) {
                                       @autoreleasepool {
                                         if (!content) {
                                           (*answer)(std::nullopt);
                                           return;
                                         }
                                         SCShareableContent converted;
                                         NSArray<::SCDisplay*>* displays = content.displays;
                                         for (NSUInteger i = 0; i < displays.count; ++i) {
                                           if (::SCDisplay* d = [displays objectAtIndex:i]) {
                                             converted.displays.push_back(
                                                 retainObjC<SCDisplayObject>(d));
                                           }
                                         }
                                         NSArray<::SCWindow*>* windows = content.windows;
                                         for (NSUInteger i = 0; i < windows.count; ++i) {
                                           if (::SCWindow* w = [windows objectAtIndex:i]) {
                                             converted.windows.push_back(
                                                 retainObjC<SCWindowObject>(w));
                                           }
                                         }
                                         (*answer)(std::move(converted));
                                       }
                                     }];
      } @catch (NSException* exception) {
        (*answer)(std::nullopt);
      }
    } else {
      // Not reached by the logic, which asks on macOS 14.0 and later only.
      (*answer)(std::nullopt);
    }
  }
}

CGDirectDisplayID SCDisplayGetDisplayID(const SCDisplay& display) {
  if (@available(macOS 14.0, *)) {
    ::SCDisplay* d = objc<::SCDisplay>(display);
    return d ? d.displayID : 0;
  }
  return 0;
}

SCRunningApplication SCWindowGetOwningApplication(const SCWindow& window) {
  if (@available(macOS 14.0, *)) {
    @autoreleasepool {
      ::SCWindow* w = objc<::SCWindow>(window);
      return w ? retainObjC<SCRunningApplicationObject>(w.owningApplication)
               : SCRunningApplication();
    }
  }
  return {};
}

int32_t SCRunningApplicationGetProcessID(const SCRunningApplication& application) {
  if (@available(macOS 14.0, *)) {
    ::SCRunningApplication* a = objc<::SCRunningApplication>(application);
    return a ? a.processID : 0;
  }
  return 0;
}

SCContentFilter SCContentFilterCreate(const SCDisplay& display,
                                      const std::vector<SCWindow>& excludingWindows) {
  if (@available(macOS 14.0, *)) {
    @autoreleasepool {
      ::SCDisplay* d = objc<::SCDisplay>(display);
      if (!d) return {};
      NSMutableArray<::SCWindow*>* excluded =
          [NSMutableArray arrayWithCapacity:excludingWindows.size()];
      for (const SCWindow& window : excludingWindows) {
        if (::SCWindow* w = objc<::SCWindow>(window)) [excluded addObject:w];
      }
      @try {
        return retainObjC<SCContentFilterObject>(
            [[::SCContentFilter alloc] initWithDisplay:d excludingWindows:excluded]);
      } @catch (NSException* exception) {
        return {};
      }
    }
  }
  return {};
}

void SCScreenshotManagerCaptureImage(const SCContentFilter& filter,
                                     const SCStreamConfiguration& configuration,
                                     std::function<void(CGImage)> handler) {
  @autoreleasepool {
    auto answer = std::make_shared<Once<CGImage>>(std::move(handler));
    if (@available(macOS 14.0, *)) {
      ::SCContentFilter* f = objc<::SCContentFilter>(filter);
      if (!f) {
        (*answer)(CGImage());
        return;
      }
      ::SCStreamConfiguration* settings = [[::SCStreamConfiguration alloc] init];
      settings.sourceRect =
          CGRect{{configuration.sourceRect.x, configuration.sourceRect.y},
                 {configuration.sourceRect.width, configuration.sourceRect.height}};
      settings.width = configuration.width;
      settings.height = configuration.height;
      settings.showsCursor = configuration.showsCursor;
      @try {
        [::SCScreenshotManager
            captureImageWithFilter:f
                     configuration:settings
                 completionHandler:^(CGImageRef captured, NSError*) {
                   @autoreleasepool {
                     // The image is the handler's to borrow: retained here.
                     (*answer)(captured ? macos::retainCF<CGImageObject>(captured) : CGImage());
                   }
                 }];
      } @catch (NSException* exception) {
        (*answer)(CGImage());
      }
    } else {
      (*answer)(CGImage());
    }
  }
}

// ---- Legacy capture
// -------------------------------------------------------------------------------

CGImage CGWindowListCreateImageLookedUp(Rect screenBounds, uint32_t listOption, uint32_t windowID,
                                        uint32_t imageOption) {
  void* found = ::dlsym(RTLD_DEFAULT, "CGWindowListCreateImage");
  if (!found) return {};
  // The pointer's type is the declaration's own, so it cannot drift from the function's. The
  // function is never called directly: SDKs of macOS 15 and later obsolete it, and a later macOS
  // may remove it.
  const auto create = reinterpret_cast<decltype(&::CGWindowListCreateImage)>(found);
  // The platform's null rectangle becomes CoreGraphics's own, whatever its bits.
  const bool isNull = screenBounds.x == CGRectNull.x && screenBounds.y == CGRectNull.y;
  const CGRect bounds =
      isNull ? ::CGRectNull
             : CGRect{{screenBounds.x, screenBounds.y}, {screenBounds.width, screenBounds.height}};
  return macos::adoptCF<CGImageObject>(create(bounds, listOption, windowID, imageOption));
}

CGImage CGWindowListCreateImageFromArrayLookedUp(Rect screenBounds,
                                                 const std::vector<uint32_t>& windowIDs,
                                                 uint32_t imageOption) {
  void* found = ::dlsym(RTLD_DEFAULT, "CGWindowListCreateImageFromArray");
  if (!found) return {};
  const auto create = reinterpret_cast<decltype(&::CGWindowListCreateImageFromArray)>(found);
  // The array's members are the window numbers themselves, not objects: no callbacks retain them.
  const macos::Owned<CFMutableArrayRef> windows(::CFArrayCreateMutable(
      ::kCFAllocatorDefault, static_cast<CFIndex>(windowIDs.size()), nullptr));
  if (!windows) return {};
  for (uint32_t windowID : windowIDs) {
    ::CFArrayAppendValue(windows.get(),
                         reinterpret_cast<const void*>(static_cast<uintptr_t>(windowID)));
  }
  const CGRect bounds{{screenBounds.x, screenBounds.y}, {screenBounds.width, screenBounds.height}};
  return macos::adoptCF<CGImageObject>(
      create(bounds, windows.get(), static_cast<CGWindowImageOption>(imageOption)));
}

}  // namespace platform
