// The event tap on macOS: CGEventTapCreate with a C trampoline of CoreGraphics's own callback type
// that hands each event to the logic's callback, the tap's run-loop source on the run loop the
// logic chooses, the tap's teardown (which frees the trampoline's target), and the event fields
// the logic reads.

// The platform header first: the SDK defines some of its names (kCGNullWindowID) as macros.
#include "platform/window_server.h"

#include "platform/macos/bridge.h"

#import <CoreGraphics/CoreGraphics.h>

#include <map>
#include <memory>
#include <mutex>

namespace platform {

// Never defined: the handles hold CFMachPortRef, CFRunLoopSourceRef, CFRunLoopRef and CGEventRef.
struct CGEventObject;
struct CFMachPortObject;
struct CFRunLoopSourceObject;
struct CFRunLoopObject;

namespace {

// The logic's callback and its user data, as a tap's own user data.
struct TapTarget {
  CGEventTapCallBack callback;
  void* userInfo;
};

// The targets of the created taps, each freed when its tap is invalidated (the tap calls back no
// more once invalidated on the thread that runs its callbacks). The lock is held only to find,
// add or take out an entry.
struct Targets {
  std::mutex lock;
  std::map<CFMachPortRef, std::unique_ptr<TapTarget>> byTap;
};

Targets& targets() {
  static auto* registry =
      new Targets;  // never destroyed: taps may call back while the process ends
  return *registry;
}

CFMachPortRef port(const CFMachPort& tap) {
  return static_cast<CFMachPortRef>(const_cast<void*>(macos::cf(tap)));
}

CGEventRef event(CGEventObject* object) {
  return static_cast<CGEventRef>(static_cast<void*>(object));
}

// Calls `change` (adding or removing the source) with the run loop, the source and the mode as
// the platform names it: the common modes are a constant of the platform's, not a text it would
// accept as a mode name.
template <class Change>
void inMode(CFRunLoopObject* loop, const CFRunLoopSource& source, std::string_view mode,
            Change change) {
  if (!loop || !source) return;
  CFRunLoopSourceRef sourceRef =
      static_cast<CFRunLoopSourceRef>(const_cast<void*>(macos::cf(source)));
  CFRunLoopRef runLoop = static_cast<CFRunLoopRef>(static_cast<void*>(loop));
  if (mode == kCFRunLoopCommonModes) {
    change(runLoop, sourceRef, ::kCFRunLoopCommonModes);
    return;
  }
  const macos::Owned<CFStringRef> name = macos::cfString(mode);
  if (name) change(runLoop, sourceRef, name.get());
}

}  // namespace

extern "C" {

// CoreGraphics calls this on the thread whose run loop holds the tap's source, for every tapped
// event: the logic decides; when it cannot (no target, or it failed), the event passes unchanged.
static CGEventRef vennickTapTrampoline(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                       void* userInfo) {
  @autoreleasepool {
    const auto* target = static_cast<const TapTarget*>(userInfo);
    if (!target || !target->callback) return event;
    try {
      CGEventObject* answer = target->callback(
          proxy, static_cast<uint32_t>(type),
          static_cast<CGEventObject*>(static_cast<void*>(event)), target->userInfo);
      return static_cast<CGEventRef>(static_cast<void*>(answer));
    } catch (...) {
      return event;
    }
  }
}

}  // extern "C"

CFMachPort CGEventTapCreate(uint32_t tap, uint32_t place, uint32_t options,
                            uint64_t eventsOfInterest, CGEventTapCallBack callback,
                            void* userInfo) {
  @autoreleasepool {
    // The target lives as long as the tap may call back: until the tap is invalidated (a refused
    // tap's goes at once).
    auto target = std::make_unique<TapTarget>(TapTarget{callback, userInfo});
    CFMachPort created = macos::adoptCF<CFMachPortObject>(::CGEventTapCreate(
        static_cast<CGEventTapLocation>(tap), static_cast<CGEventTapPlacement>(place),
        static_cast<CGEventTapOptions>(options), eventsOfInterest, &vennickTapTrampoline,
        target.get()));
    if (!created) return {};
    std::lock_guard held(targets().lock);
    targets().byTap[port(created)] = std::move(target);
    return created;
  }
}

CFRunLoopSource CFMachPortCreateRunLoopSource(const CFMachPort& tap, int64_t order) {
  if (!tap) return {};
  return macos::adoptCF<CFRunLoopSourceObject>(::CFMachPortCreateRunLoopSource(
      ::kCFAllocatorDefault, port(tap), static_cast<CFIndex>(order)));
}

CFRunLoopObject* CFRunLoopGetMain() {
  return static_cast<CFRunLoopObject*>(static_cast<void*>(::CFRunLoopGetMain()));
}

void CFRunLoopAddSource(CFRunLoopObject* loop, const CFRunLoopSource& source,
                        std::string_view mode) {
  inMode(loop, source, mode,
         [](CFRunLoopRef runLoop, CFRunLoopSourceRef added, CFRunLoopMode name) {
           ::CFRunLoopAddSource(runLoop, added, name);
         });
}

void CGEventTapEnable(const CFMachPort& tap, bool enable) {
  if (tap) ::CGEventTapEnable(port(tap), enable);
}

bool CGEventTapIsEnabled(const CFMachPort& tap) {
  return tap && ::CGEventTapIsEnabled(port(tap));
}

void CFRunLoopRemoveSource(CFRunLoopObject* loop, const CFRunLoopSource& source,
                           std::string_view mode) {
  inMode(loop, source, mode,
         [](CFRunLoopRef runLoop, CFRunLoopSourceRef removed, CFRunLoopMode name) {
           ::CFRunLoopRemoveSource(runLoop, removed, name);
         });
}

void CFMachPortInvalidate(const CFMachPort& tap) {
  if (!tap) return;
  ::CFMachPortInvalidate(port(tap));
  // No callback comes any more: the target goes (outside the lock).
  std::unique_ptr<TapTarget> gone;
  std::lock_guard held(targets().lock);
  const auto it = targets().byTap.find(port(tap));
  if (it == targets().byTap.end()) return;
  gone = std::move(it->second);
  targets().byTap.erase(it);
}

Point CGEventGetLocation(CGEventObject* object) {
  const CGPoint p = ::CGEventGetLocation(event(object));
  return Point{p.x, p.y};
}

uint64_t CGEventGetFlags(CGEventObject* object) {
  return ::CGEventGetFlags(event(object));
}

int64_t CGEventGetIntegerValueField(CGEventObject* object, uint32_t field) {
  return ::CGEventGetIntegerValueField(event(object), static_cast<CGEventField>(field));
}

}  // namespace platform
