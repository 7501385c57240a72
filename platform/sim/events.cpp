// The simulated window server's event taps: creation (refused without the Accessibility
// permission), run-loop sources on the main loop, enabling and the two tap-disabled
// notifications, delivery of injected events to the callbacks on the main thread with each
// event's fate recorded, and the event fields the callbacks read.
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/sim/main_loop.h"
#include "platform/sim/object.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"

namespace platform {

struct CGEventObject : sim::Object {
  sim::InputEvent event;
};

struct CFMachPortObject : sim::Object {
  CGEventTapCallBack callback = nullptr;
  void* userInfo = nullptr;
  uint64_t mask = 0;
  bool listenOnly = false;  // a listening tap sees events but cannot change or delete them
  bool enabled = true;      // guarded by the taps' mutex
  std::string mode;         // the run-loop mode its source was added in; guarded likewise
};

struct CFRunLoopSourceObject : sim::Object {
  CFMachPort port;
};

struct CFRunLoopObject : sim::Object {};

}  // namespace platform

namespace sim {
namespace {

// The taps whose sources were added to the main run loop, newest first (each tap is inserted at
// the head of the event stream).
struct Taps {
  std::mutex mutex;
  std::vector<platform::CFMachPort> installed;
  std::vector<TapRequest> requests;
};

Taps& taps() {
  static Taps* instance = new Taps;
  return *instance;
}

std::vector<platform::CFMachPort> installedTaps() {
  std::lock_guard lock(taps().mutex);
  return taps().installed;
}

bool wants(platform::CFMachPortObject& tap, uint32_t type) {
  std::lock_guard lock(taps().mutex);
  return tap.enabled && type < 64 && (tap.mask & (uint64_t{1} << type)) != 0;
}

// Hands the event to the tap's callback; true when the tap deletes it, which a listening tap
// cannot do.
bool deletedBy(const platform::CFMachPort& tap, uint32_t type, platform::CGEventObject* event) {
  const bool kept = tap.get()->callback(nullptr, type, event, tap.get()->userInfo) != nullptr;
  return !kept && !tap.get()->listenOnly;
}

// Runs on the main thread: offers the event to each tap in turn until one deletes it.
EventRecord deliver(const InputEvent& input) {
  EventRecord record;
  record.event = input;
  auto event = platform::Ref<platform::CGEventObject>::adopt(create<platform::CGEventObject>());
  event.get()->event = input;
  for (const platform::CFMachPort& tap : installedTaps()) {
    if (!wants(*tap.get(), input.type)) continue;
    record.delivered = true;
    if (deletedBy(tap, input.type, event.get())) {
      record.fate = Fate::deleted;
      break;
    }
  }
  withWorld([&](World& world) { appendRecord(world.events, record); });
  return record;
}

// Runs on the main thread: switches the taps off and tells their callbacks, whatever their masks.
EventRecord deliverTapDisabled(uint32_t type) {
  EventRecord record;
  record.event.type = type;
  auto event = platform::Ref<platform::CGEventObject>::adopt(create<platform::CGEventObject>());
  event.get()->event = record.event;
  for (const platform::CFMachPort& tap : installedTaps()) {
    {
      std::lock_guard lock(taps().mutex);
      tap.get()->enabled = false;
    }
    record.delivered = true;
    if (deletedBy(tap, type, event.get())) record.fate = Fate::deleted;
  }
  withWorld([&](World& world) { appendRecord(world.events, record); });
  return record;
}

// Runs the delivery on the main thread: at once when called there, otherwise through the main
// loop, waiting for it.
EventRecord onMainThread(std::function<EventRecord()> delivery) {
  if (isMainThread()) return delivery();
  auto done = std::make_shared<std::promise<EventRecord>>();
  std::future<EventRecord> result = done->get_future();
  postToMainLoop([done, delivery = std::move(delivery)] { done->set_value(delivery()); });
  return result.get();
}

}  // namespace

void resetEventTaps() {
  std::vector<platform::CFMachPort> dropped;
  std::lock_guard lock(taps().mutex);
  dropped.swap(taps().installed);
  taps().requests.clear();
}

std::vector<TapRequest> tapRequests() {
  std::lock_guard lock(taps().mutex);
  return taps().requests;
}

std::string tapRunLoopMode() {
  std::lock_guard lock(taps().mutex);
  return taps().installed.empty() ? std::string() : taps().installed.front().get()->mode;
}

Fate injectEvent(const InputEvent& event) {
  return onMainThread([event] { return deliver(event); }).fate;
}

void injectTapDisabled(uint32_t type) {
  onMainThread([type] { return deliverTapDisabled(type); });
}

bool tapEnabled() {
  std::lock_guard lock(taps().mutex);
  return !taps().installed.empty() && taps().installed.front().get()->enabled;
}

bool tapInstalled() {
  std::lock_guard lock(taps().mutex);
  return !taps().installed.empty();
}

}  // namespace sim

namespace platform {

bool AXIsProcessTrusted() {
  return sim::readWorld([](sim::World& world) { return world.accessibilityTrusted; });
}

CFMachPort CGEventTapCreate(uint32_t tap, uint32_t place, uint32_t options,
                            uint64_t eventsOfInterest, CGEventTapCallBack callback,
                            void* userInfo) {
  {
    std::lock_guard lock(sim::taps().mutex);
    sim::appendRecord(sim::taps().requests, sim::TapRequest{tap, place, options, eventsOfInterest});
  }
  const bool allowed = sim::readWorld(
      [](sim::World& world) { return world.accessibilityTrusted && !world.tapRefused; });
  if (!allowed || !callback) return nullptr;
  CFMachPort port = CFMachPort::adopt(sim::create<CFMachPortObject>());
  port.get()->callback = callback;
  port.get()->userInfo = userInfo;
  port.get()->mask = eventsOfInterest;
  port.get()->listenOnly = options == kCGEventTapOptionListenOnly;
  return port;
}

CFRunLoopSource CFMachPortCreateRunLoopSource(const CFMachPort& port, int64_t) {
  if (!port) return nullptr;
  CFRunLoopSource source = CFRunLoopSource::adopt(sim::create<CFRunLoopSourceObject>());
  source.get()->port = port;
  return source;
}

CFRunLoopObject* CFRunLoopGetMain() {
  // The main run loop lives as long as the process; the caller does not own it.
  static CFRunLoopObject* main = sim::create<CFRunLoopObject>();
  return main;
}

void CFRunLoopAddSource(CFRunLoopObject* loop, const CFRunLoopSource& source,
                        std::string_view mode) {
  // Only the main run loop delivers events in the simulation.
  if (loop != CFRunLoopGetMain() || !source) return;
  std::lock_guard lock(sim::taps().mutex);
  source.get()->port.get()->mode = mode;
  for (const CFMachPort& tap : sim::taps().installed) {
    if (tap == source.get()->port) return;
  }
  sim::taps().installed.insert(sim::taps().installed.begin(), source.get()->port);
}

void CGEventTapEnable(const CFMachPort& tap, bool enable) {
  if (!tap) return;
  std::lock_guard lock(sim::taps().mutex);
  tap.get()->enabled = enable;
}

Point CGEventGetLocation(CGEventObject* event) {
  return event->event.location;
}

uint64_t CGEventGetFlags(CGEventObject* event) {
  return event->event.flags;
}

int64_t CGEventGetIntegerValueField(CGEventObject* event, uint32_t field) {
  switch (field) {
    case kCGMouseEventButtonNumber:
      return event->event.buttonNumber;
    case kCGKeyboardEventAutorepeat:
      return event->event.autorepeat;
    case kCGKeyboardEventKeycode:
      return event->event.keycode;
    default:
      return 0;
  }
}

}  // namespace platform

namespace sim {

platform::Ref<platform::CGEventObject> createEvent(const InputEvent& input) {
  auto event = platform::Ref<platform::CGEventObject>::adopt(create<platform::CGEventObject>());
  event.get()->event = input;
  return event;
}

}  // namespace sim
