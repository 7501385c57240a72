// The process-wide state: every global the helper shares between its parts, created once by the
// start-up sequence (createGlobals) before any second thread exists, and never released.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/runtime.h"
#include "platform/window_server.h"

namespace vennick {

// Side of the square backdrop around the pointer, in points.
extern double OVERLAY_PT;
// Serialises writes to standard output.
extern std::mutex outLock;

// Trigger settings and switches. The commands change them on the main thread; the event tap's
// callback reads them on the tap's thread. The two switches are atomics.
extern std::atomic<bool> enabled;
extern std::atomic<bool> armed;

// One consistent copy of the trigger's settings (trigMods, trigButton, trigKey) and its pending
// releases (keyHeld, swallowUp, swallowUpButton), with the generation it was read in.
struct TriggerState {
  int64_t mods = 0;
  int64_t button = 0;
  int64_t key = 0;
  bool keyHeld = false;
  std::optional<uint32_t> swallowUp;
  int64_t swallowUpButton = -1;
  uint64_t generation = 0;
};

// The trigger's settings and pending releases as one value. It changes under a lock (the
// "trigger" command on the main thread; the callback's decisions and the tap's comings and goings
// on the tap's thread) and is read without one: a read copies the value and tries again when a
// change overlapped the copy (a sequence lock), so the callback's read for an event that simply
// passes takes no lock and costs a few loads. Every change starts a new generation.
class TriggerCell {
 public:
  TriggerState read() const {
    TriggerState copy;
    read(copy);
    return copy;
  }
  // Inline, into the caller's copy: the tap's callback, which reads it for every event, then
  // makes no copy of its own.
  void read(TriggerState& copy) const {
    for (int attempt = 0; attempt < kLockFreeReads; ++attempt) {
      const uint64_t before = sequence_.load(std::memory_order_acquire);
      if (before & 1) continue;
      // Each load acquires: a value that a change wrote makes that change's odd sequence number
      // visible to the check below, and the check cannot move ahead of the loads.
      copy.mods = mods_.load(std::memory_order_acquire);
      copy.button = button_.load(std::memory_order_acquire);
      copy.key = key_.load(std::memory_order_acquire);
      copy.keyHeld = keyHeld_.load(std::memory_order_acquire);
      const int64_t swallowUp = swallowUp_.load(std::memory_order_acquire);
      copy.swallowUp.reset();
      if (swallowUp >= 0) copy.swallowUp = static_cast<uint32_t>(swallowUp);
      copy.swallowUpButton = swallowUpButton_.load(std::memory_order_acquire);
      copy.generation = generation_.load(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) return;
    }
    copy = readWaiting();
  }
  // A new trigger, with nothing pending.
  void set(int64_t mods, int64_t button, int64_t key);
  // Stores the pending releases of `decided` (keyHeld, swallowUp, swallowUpButton), unless the
  // value changed since `decided` was read: a new trigger, or the tap's return, wins.
  void storePending(const TriggerState& decided);
  // Nothing pending any more.
  void forgetPending();
  // Starts again from `start` (its generation is replaced).
  void reset(const TriggerState& start);

 private:
  // Lock-free attempts at a read before it waits for the writer's lock instead: only a writer
  // that lost its processor in the middle of a change makes a reader try that often.
  static constexpr int kLockFreeReads = 64;

  // Publishes `value` as the new generation; with mutex_ held.
  void publish(TriggerState value);
  TriggerState readLocked() const;
  TriggerState readWaiting() const;

  mutable std::mutex mutex_;
  // Odd while a change is being written.
  std::atomic<uint64_t> sequence_{0};
  std::atomic<int64_t> mods_{0};
  std::atomic<int64_t> button_{0};
  std::atomic<int64_t> key_{0};
  std::atomic<bool> keyHeld_{false};
  std::atomic<int64_t> swallowUp_{-1};  // -1: none
  std::atomic<int64_t> swallowUpButton_{-1};
  std::atomic<uint64_t> generation_{0};
};

// The process's trigger, through its accessors.
extern TriggerCell currentTrigger;
inline TriggerState readTrigger() {
  return currentTrigger.read();
}
void storePending(const TriggerState& decided);
void setTrigger(int64_t mods, int64_t button, int64_t key);
// The tap was off, removed or made anew: releases that went by meanwhile were never seen, so
// nothing stays pending.
void forgetPendingReleases();

// The event tap's own thread: its run loop holds the tap's source and nothing else, so that input
// waits only for the tap's callback. Started once per process, at start-up.
extern platform::CFRunLoopObject* tapLoop;
// The installed event tap and its run-loop source; empty until the hook is installed, and again
// while the tap watch has removed it for want of the Accessibility permission. Used on the tap's
// thread only.
extern platform::CFMachPort tap;
extern platform::CFRunLoopSource tapSource;
// While the tap watch has taken the hook away: the "trusted" value of the last status it sent.
// Nothing while the hook is installed or was never installed. Used on the tap's thread only.
extern std::optional<bool> hookLost;

// Number of reports made so far; used on the worker only.
extern int64_t shotCounter;
// Runs resolutions and reports one at a time, in the order posted.
extern platform::DispatchQueue worker;
// The host's process id: its windows are left out of the backdrop.
extern int32_t parentPid;

extern std::vector<uint32_t> tapTypes;
extern uint64_t tapMask;

// Finder's process as the main thread keeps it (trigger/hit_test.h): its id, 0 when no Finder
// runs, and when it started (the kernel's whole seconds since 1970, their low 32 bits; 0 when that
// could not be read), which tells it from a later process given the same id. Any thread reads it,
// the tap's callback among them, as one atomic value. Aligned to its whole size: clang takes an
// atomic's width from the pointee's own alignment, and at 4 it calls the library's locked
// __atomic_load instead of one 8-byte load.
struct alignas(8) FinderProcess {
  int32_t pid = 0;
  uint32_t started = 0;
};
extern std::atomic<FinderProcess> finderProcess;
static_assert(std::atomic<FinderProcess>::is_always_lock_free);
// System-wide element for queries inside the event tap's callback (0.3 s messaging timeout).
extern platform::AXUIElement tapAX;
// System-wide element for resolutions on the worker.
extern platform::AXUIElement systemWide;

// Roles at which the resolver's upward walk stops.
extern std::vector<std::string> CONTAINERS;

// The options and reason of the activity the process keeps for its life: the user waits on its
// answers, so the system must not nap it; idle sleep stays allowed.
inline constexpr uint64_t kActivityOptions =
    platform::NSActivityUserInitiatedAllowingIdleSystemSleep | platform::NSActivityLatencyCritical;
inline constexpr const char* kActivityReason = "Watching for the trigger gesture";

// Start-up steps 1 to 12: gives every global its start value, creates the worker queue and the
// two system-wide elements, finds Finder and follows its launches and terminations from then on,
// starts the tap's thread (once per process), ignores SIGPIPE, makes the process a background
// application and begins its activity. Main thread. Safe to call again (tests do, to start from
// the defaults).
void createGlobals();

}  // namespace vennick
