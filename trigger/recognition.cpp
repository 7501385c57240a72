// Trigger recognition: the armed "mouse" notices, the button and key triggers with their exact
// modifier sets, the deletion of a trigger's press and later release, and handing the pointer's
// position to the worker. It runs in the event tap's callback, on the tap's thread, and reads the
// settings the commands change on the main thread through atomics and one consistent copy of the
// trigger, taken without a lock; only a change of what is pending takes the trigger's lock.
#include "trigger/recognition.h"

#include "app/state.h"
#include "channel/channel.h"
#include "channel/message.h"
#include "resolve/resolver.h"
#include "trigger/hit_test.h"

namespace vennick {
namespace {

using namespace platform;

constexpr int64_t kControl = 1;
constexpr int64_t kOption = 2;
constexpr int64_t kShift = 4;
constexpr int64_t kCommand = 8;

// The button number of the secondary button as a trigger (trigButton).
constexpr int64_t kSecondaryButton = 1;

bool isNoticed(uint32_t type) {
  return type == kCGEventLeftMouseDown || type == kCGEventRightMouseDown ||
         type == kCGEventScrollWheel || type == kCGEventOtherMouseDown;
}

// The callback sits in the user's input stream, so the notice never waits on the host: it is
// queued, and dropped only when the host has fallen far behind. A location that has no wire form
// sends none.
void sendMouseNotice(Point location) {
  const auto x = roundForWire(location.x);
  const auto y = roundForWire(location.y);
  if (!x || !y) return;
  send(mouseMessage(*x, *y), WhenFull::drop);
}

void handToWorker(Point location) {
  dispatchAsync(worker, [location] { lookUp(location); });
}

// Key down and key up of a key trigger; `t` is the trigger as read for this event, whose pending
// key it updates.
CGEventObject* onKey(uint32_t type, CGEventObject* event, Point location, int64_t mods,
                     TriggerState& t) {
  if (t.key < 0) return event;
  if (CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode) != t.key) return event;
  if (type == kCGEventKeyUp) {
    if (!t.keyHeld) return event;
    t.keyHeld = false;
    return nullptr;
  }
  if (t.keyHeld) {
    // The repeats of a held trigger key.
    if (CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat) != 0) return nullptr;
    // A fresh press of the held key: its release went by unseen (the tap was off, or another tap
    // took it). It is decided as any press is.
    t.keyHeld = false;
  }
  if (!enabled) return event;
  if (mods != t.mods) return event;
  if (CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat) != 0) return event;
  if (!isFinderAt(location)) return event;
  t.keyHeld = true;
  handToWorker(location);
  return nullptr;
}

// The release that a trigger press makes pending, when the event is a trigger press; for an
// other-button press also its button number.
struct PendingRelease {
  uint32_t type = 0;
  int64_t button = -1;
};

// Whether the event presses the button whose release is pending.
bool pressesThePendingButton(uint32_t type, CGEventObject* event, const TriggerState& t) {
  if (!t.swallowUp) return false;
  switch (type) {
    case kCGEventLeftMouseDown:
      return *t.swallowUp == kCGEventLeftMouseUp;
    case kCGEventRightMouseDown:
      return *t.swallowUp == kCGEventRightMouseUp;
    case kCGEventOtherMouseDown:
      return *t.swallowUp == kCGEventOtherMouseUp &&
             CGEventGetIntegerValueField(event, kCGMouseEventButtonNumber) == t.swallowUpButton;
    default:
      return false;
  }
}

std::optional<PendingRelease> triggerPress(uint32_t type, CGEventObject* event, int64_t mods,
                                           const TriggerState& t) {
  switch (type) {
    case kCGEventLeftMouseDown:
      // A control-click is the secondary click, unless control is itself part of the trigger.
      if (t.button != kSecondaryButton) return std::nullopt;
      if (t.mods & kControl) return std::nullopt;
      if (mods != (t.mods | kControl)) return std::nullopt;
      return PendingRelease{kCGEventLeftMouseUp};
    case kCGEventOtherMouseDown: {
      if (mods != t.mods) return std::nullopt;
      const int64_t button = CGEventGetIntegerValueField(event, kCGMouseEventButtonNumber);
      if (button < 2 || button > 4) return std::nullopt;
      if (button != t.button) return std::nullopt;
      return PendingRelease{kCGEventOtherMouseUp, button};
    }
    case kCGEventRightMouseDown:
      if (t.button != kSecondaryButton) return std::nullopt;
      if (mods != t.mods) return std::nullopt;
      return PendingRelease{kCGEventRightMouseUp};
    default:
      return std::nullopt;
  }
}

}  // namespace

int64_t modsOf(uint64_t flags) {
  int64_t mods = 0;
  if (flags & kCGEventFlagMaskControl) mods |= kControl;
  if (flags & kCGEventFlagMaskAlternate) mods |= kOption;
  if (flags & kCGEventFlagMaskShift) mods |= kShift;
  if (flags & kCGEventFlagMaskCommand) mods |= kCommand;
  return mods;
}

namespace {

// Button events: a trigger press, the pending release, or anything else; `t` is the trigger as
// read for this event, whose pending release it updates.
CGEventObject* onButton(uint32_t type, CGEventObject* event, Point location, int64_t mods,
                        TriggerState& t) {
  // A new press of the pending button: the release went by unseen (the tap was off, or another
  // tap took it). Nothing stays pending, and the press is decided as any press is.
  if (pressesThePendingButton(type, event, t)) t.swallowUp.reset();

  if (enabled && t.key < 0) {
    if (const auto pending = triggerPress(type, event, mods, t)) {
      t.swallowUp = pending->type;
      if (pending->type == kCGEventOtherMouseUp) t.swallowUpButton = pending->button;
      if (isFinderAt(location)) {
        handToWorker(location);
        return nullptr;
      }
      t.swallowUp.reset();
    }
  }

  if (t.swallowUp && *t.swallowUp == type) {
    if (type == kCGEventOtherMouseUp &&
        CGEventGetIntegerValueField(event, kCGMouseEventButtonNumber) != t.swallowUpButton) {
      return event;
    }
    t.swallowUp.reset();
    return nullptr;
  }
  return event;
}

}  // namespace

CGEventObject* onEvent(uint32_t type, CGEventObject* event) {
  if (type >= kCGEventTapDisabledByTimeout) {
    // While the tap was off, events went by unseen: a pending release may have been among them.
    forgetPendingReleases();
    if (tap) CGEventTapEnable(tap, true);
    return event;
  }
  const Point location = CGEventGetLocation(event);
  if (armed && isNoticed(type)) sendMouseNotice(location);
  const int64_t mods = modsOf(CGEventGetFlags(event));

  // The trigger as it stands now, read without a lock and decided on as a whole. Only a change
  // of what is pending is stored (under the lock); a "trigger" command or the tap's return that
  // comes meanwhile wins over it.
  TriggerState t;
  currentTrigger.read(t);
  const bool heldBefore = t.keyHeld;
  const std::optional<uint32_t> upBefore = t.swallowUp;
  const int64_t upButtonBefore = t.swallowUpButton;
  CGEventObject* const answer = type == kCGEventKeyDown || type == kCGEventKeyUp
                                    ? onKey(type, event, location, mods, t)
                                    : onButton(type, event, location, mods, t);
  if (t.keyHeld != heldBefore || t.swallowUp != upBefore || t.swallowUpButton != upButtonBefore) {
    storePending(t);
  }
  return answer;
}

void lookUp(Point point) {
  resolve(point);
}

}  // namespace vennick
