// The simulated window server's event taps: creation (refused without the Accessibility
// permission, key bits cleared without input monitoring), run-loop sources on the main loop or on
// a thread's own loop, enabling, removal and the two tap-disabled notifications, a time budget
// for the callbacks, taps that die silently, input held by a tap whose permission was revoked,
// delivery of injected events to each callback on the thread whose run loop holds its source
// (the event waits for that thread, and for no other), with each event's fate recorded, and the
// event fields the callbacks read.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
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
  bool dead = false;        // died or invalidated: enabling it does nothing; guarded likewise
  std::string mode;         // the run-loop mode its source was added in; guarded likewise
  CFRunLoopObject* loop = nullptr;  // the run loop its source was added to; guarded likewise
};

struct CFRunLoopSourceObject : sim::Object {
  CFMachPort port;
};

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

// Whether input waits on the tap without reaching it: an active tap, switched on, of a process
// that has lost the Accessibility permission (unless the world keeps the old, kinder behaviour).
bool holdsInput(const World& w, const platform::CFMachPortObject& tap) {
  return w.revokedTapHold > 0 && !w.accessibilityTrusted && tap.enabled && !tap.dead &&
         !tap.listenOnly;
}

bool anyHoldsInput() {
  const std::vector<platform::CFMachPort> installed = installedTaps();
  return readWorld([&](World& w) {
    std::lock_guard lock(taps().mutex);
    for (const platform::CFMachPort& tap : installed) {
      if (holdsInput(w, *tap.get())) return true;
    }
    return false;
  });
}

bool wants(platform::CFMachPortObject& tap, uint32_t type) {
  const bool revoked =
      readWorld([](World& w) { return !w.accessibilityTrusted && w.revokedTapHold > 0; });
  std::lock_guard lock(taps().mutex);
  // An active tap of a process without the permission gets no events (it held them, above).
  if (revoked && !tap.listenOnly) return false;
  return tap.enabled && type < 64 && (tap.mask & (uint64_t{1} << type)) != 0;
}

// Holds the injecting thread while a tap holds input, until the tap is removed, the permission
// comes back or the world's bound passes; the main loop keeps running meanwhile. Returns the
// simulated seconds the input was held.
// Injections being held right now (for tests that act while one waits).
std::atomic<int> heldNow{0};

double holdWhileRevoked() {
  using Clock = std::chrono::steady_clock;
  const double bound = readWorld([](World& w) { return w.revokedTapHold; });
  if (bound <= 0 || !anyHoldsInput()) return 0;
  ++heldNow;
  const Clock::time_point start = Clock::now();
  const auto limit = std::chrono::duration<double>(bound * timeScale());
  while (anyHoldsInput() && Clock::now() - start < limit) {
    if (isMainThread()) {
      runMainFor(0.001 / std::max(timeScale(), 1e-9));  // about one real millisecond
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const double real = std::chrono::duration<double>(Clock::now() - start).count();
  --heldNow;
  return std::min(bound, real / std::max(timeScale(), 1e-9));
}

platform::CFRunLoopObject* loopOf(const platform::CFMachPort& tap) {
  std::lock_guard lock(taps().mutex);
  return tap.get()->loop;
}

// Runs `call` on the thread whose run loop holds the tap's source: at once when the caller is
// that thread, otherwise queued on that loop, waiting for it (the event waits for that thread's
// earlier work, and only for it).
template <class Result>
Result onTapThread(const platform::CFMachPort& tap, const std::function<Result()>& call) {
  platform::CFRunLoopObject* loop = loopOf(tap);
  if (!loop || platform::CFRunLoopGetCurrent() == loop) return call();
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  platform::CFRunLoopPerformBlock(loop, [done, &call] { done->set_value(call()); });
  return result.get();
}

// What one callback made of the event: whether it deleted it, and the simulated seconds it
// waited on the way.
struct Answer {
  bool deleted = false;
  double cost = 0;
};

// Hands the event to the tap's callback, on the tap's thread; the answer says whether the tap
// deleted it, which a listening tap cannot do.
thread_local bool insideCallback = false;

Answer answerOf(const platform::CFMachPort& tap, uint32_t type, platform::CGEventObject* event) {
  return onTapThread<Answer>(tap, [&] {
    const double before = simulatedWaitsOnThisThread();
    insideCallback = true;
    const bool kept = tap.get()->callback(nullptr, type, event, tap.get()->userInfo) != nullptr;
    insideCallback = false;
    return Answer{!kept && !tap.get()->listenOnly, simulatedWaitsOnThisThread() - before};
  });
}

void notifyDisabled(const platform::CFMachPort& tap, uint32_t type) {
  InputEvent notice;
  notice.type = type;
  auto event = platform::Ref<platform::CGEventObject>::adopt(create<platform::CGEventObject>());
  event.get()->event = notice;
  answerOf(tap, type, event.get());
}

// Offers the event to each tap in turn until one deletes it, each on its own thread. A callback
// whose simulated waits exceed the world's budget is not waited for: the event goes on as if the
// tap had passed it, and the tap is switched off and told so.
EventRecord deliver(const InputEvent& input, double heldBefore) {
  EventRecord record;
  record.event = input;
  record.held = heldBefore;
  const std::optional<double> budget = readWorld([](World& w) { return w.tapCallbackBudget; });
  auto event = platform::Ref<platform::CGEventObject>::adopt(create<platform::CGEventObject>());
  event.get()->event = input;
  for (const platform::CFMachPort& tap : installedTaps()) {
    if (!wants(*tap.get(), input.type)) continue;
    record.delivered = true;
    const auto [deleted, cost] = answerOf(tap, input.type, event.get());
    if (budget && cost > *budget) {
      record.held += *budget;
      {
        std::lock_guard lock(taps().mutex);
        tap.get()->enabled = false;
      }
      notifyDisabled(tap, platform::kCGEventTapDisabledByTimeout);
      continue;
    }
    record.held += cost;
    if (deleted) {
      record.fate = Fate::deleted;
      break;
    }
  }
  withWorld([&](World& world) { appendRecord(world.events, record); });
  return record;
}

// Switches the taps off and tells their callbacks, each on its own thread, whatever their masks.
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
    if (answerOf(tap, type, event.get()).deleted) record.fate = Fate::deleted;
  }
  withWorld([&](World& world) { appendRecord(world.events, record); });
  return record;
}

}  // namespace

bool inTapCallback() {
  return insideCallback;
}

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

platform::CFRunLoopObject* tapRunLoop() {
  std::lock_guard lock(taps().mutex);
  return taps().installed.empty() ? nullptr : taps().installed.front().get()->loop;
}

std::string tapRunLoopMode() {
  std::lock_guard lock(taps().mutex);
  return taps().installed.empty() ? std::string() : taps().installed.front().get()->mode;
}

int inputsBeingHeld() {
  return heldNow.load();
}

EventRecord injectEventRecorded(const InputEvent& event) {
  const double held = holdWhileRevoked();
  return deliver(event, held);
}

Fate injectEvent(const InputEvent& event) {
  return injectEventRecorded(event).fate;
}

void killTaps(bool forGood) {
  std::lock_guard lock(taps().mutex);
  for (const platform::CFMachPort& tap : taps().installed) {
    tap.get()->enabled = false;
    if (forGood) tap.get()->dead = true;
  }
}

void injectTapDisabled(uint32_t type) {
  deliverTapDisabled(type);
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
  CFRunLoopObject* const loop = CFRunLoopGetCurrent();
  const bool onLoopThread = loop && loop != CFRunLoopGetMain();
  return sim::readWorld([&](sim::World& world) {
    if (onLoopThread) ++world.trustChecksOnLoopThreads;
    return world.accessibilityTrusted;
  });
}

CFMachPort CGEventTapCreate(uint32_t tap, uint32_t place, uint32_t options,
                            uint64_t eventsOfInterest, CGEventTapCallBack callback,
                            void* userInfo) {
  {
    std::lock_guard lock(sim::taps().mutex);
    sim::appendRecord(sim::taps().requests, sim::TapRequest{tap, place, options, eventsOfInterest});
  }
  struct Allowed {
    bool allowed = false;
    bool keys = true;
  };
  const Allowed a = sim::readWorld([](sim::World& world) {
    return Allowed{world.accessibilityTrusted && !world.tapRefused, world.inputMonitoring};
  });
  if (!a.allowed || !callback) return nullptr;
  // Without input monitoring the key bits are cleared silently; only an empty mask is refused.
  constexpr uint64_t kKeyBits = (uint64_t{1} << kCGEventKeyDown) | (uint64_t{1} << kCGEventKeyUp) |
                                (uint64_t{1} << 12);  // flags changed
  const uint64_t mask = a.keys ? eventsOfInterest : eventsOfInterest & ~kKeyBits;
  if (mask == 0 && eventsOfInterest != 0) return nullptr;
  CFMachPort port = CFMachPort::adopt(sim::create<CFMachPortObject>());
  port.get()->callback = callback;
  port.get()->userInfo = userInfo;
  port.get()->mask = mask;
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
  if (!loop || !source) return;
  std::lock_guard lock(sim::taps().mutex);
  source.get()->port.get()->mode = mode;
  source.get()->port.get()->loop = loop;
  for (const CFMachPort& tap : sim::taps().installed) {
    if (tap == source.get()->port) return;
  }
  sim::taps().installed.insert(sim::taps().installed.begin(), source.get()->port);
}

void CFRunLoopRemoveSource(CFRunLoopObject* loop, const CFRunLoopSource& source, std::string_view) {
  if (!loop || !source) return;
  CFMachPort removed;
  std::lock_guard lock(sim::taps().mutex);
  auto& installed = sim::taps().installed;
  for (auto it = installed.begin(); it != installed.end(); ++it) {
    if (*it == source.get()->port && (*it).get()->loop == loop) {
      removed = std::move(*it);  // released after the lock, with this function's locals
      installed.erase(it);
      break;
    }
  }
}

void CFMachPortInvalidate(const CFMachPort& port) {
  if (!port) return;
  CFMachPort removed;
  std::lock_guard lock(sim::taps().mutex);
  port.get()->enabled = false;
  port.get()->dead = true;
  // An invalidated port's run-loop source is invalidated too: it leaves every run loop.
  auto& installed = sim::taps().installed;
  for (auto it = installed.begin(); it != installed.end(); ++it) {
    if (*it == port) {
      removed = std::move(*it);
      installed.erase(it);
      break;
    }
  }
}

void CGEventTapEnable(const CFMachPort& tap, bool enable) {
  if (!tap) return;
  std::lock_guard lock(sim::taps().mutex);
  if (tap.get()->dead) return;
  tap.get()->enabled = enable;
}

bool CGEventTapIsEnabled(const CFMachPort& tap) {
  if (!tap) return false;
  std::lock_guard lock(sim::taps().mutex);
  return tap.get()->enabled && !tap.get()->dead;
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
