// The simulated desktop's own API, for tests, benchmarks, the scene loader and the control
// channel: building and changing the world, driving the main loop, injecting input events and
// reading back what happened. The helper's logic never includes this header.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/world.h"
#include "platform/window_server.h"

namespace sim {

// ---- The world -------------------------------------------------------------------------------

// Replaces the whole world. Threads of the helper may be running; they see the new world on
// their next platform call.
void setWorld(World world);
// Runs `change` with the world locked; the only way to read or change it while the helper runs.
void withWorld(const std::function<void(World&)>& change);
template <class F>
auto readWorld(F read) {
  decltype(read(std::declval<World&>())) result{};
  withWorld([&](World& w) { result = read(w); });
  return result;
}

// A world with one 1440 × 900 display at scale 2, Finder running (pid 100) with no windows, both
// permissions granted, macOS 14. The scene loader builds richer ones.
World basicWorld();

// ---- Running applications --------------------------------------------------------------------

// An application launches: it joins the world's list, after the others, and each observer of the
// workspace's notices hears of it on the main loop. Its process starts now: app.started when set,
// else one second after the latest start in the world. Returns that start time.
int64_t launchApplication(App app);
// The running application with this process id terminates: it stays in the list, terminated, and
// each observer hears of it on the main loop. False when no running application has the id.
bool terminateApplication(int32_t pid);
// The application with this process id comes back as a new process under `newPid` (a new start
// time; its windows and elements move to it): the observers hear of the old one's end, then of the
// new one's launch. False when no application has the id.
bool relaunchApplication(int32_t pid, int32_t newPid);
// Waits, at most `realSeconds`, until the main loop has run every task posted before this call
// (the notices among them); false when it did not in time.
bool mainLoopCaughtUp(double realSeconds);

// ---- Accessibility handles -------------------------------------------------------------------

// The world node an element refers to; 0 for the system-wide element or an empty handle.
int elementNode(const platform::AXUIElement& element);
// The messaging timeout the element's calls give up after (seconds); 0 for an empty handle.
double elementTimeout(const platform::AXUIElement& element);
// The process-wide messaging timeout (seconds), the one every element without its own uses.
double messagingTimeout();
// Puts the process-wide messaging timeout back on the platform's default.
void resetMessagingTimeout();

// ---- File references -------------------------------------------------------------------------

// The text of a file-reference URL for the file or folder at `path` as it is now:
// "file:///.file/id=V.F" (a folder's with a trailing slash), V and F the file's device and inode.
// The reference stays tied to that file: it follows it through renames and moves, and refers to
// nothing once the file is deleted. Nothing when no file is there.
std::optional<std::string> fileReferenceText(const std::string& path);
// The path of the file a reference's id ("V.F") refers to now; nothing when the file is gone or
// no reference with that id was made in this process (as for an id recorded on another machine).
std::optional<std::string> referencedPath(std::string_view id);

// ---- Time ------------------------------------------------------------------------------------

// Every platform wait (timers, semaphore waits, messaging timeouts, configured delays) is
// multiplied by this factor; tests use a small one so that seconds pass in milliseconds.
void setTimeScale(double factor);
double timeScale();
// Sleeps for `seconds` of simulated time.
void sleepSimulated(double seconds);
// While `on`, the platform's uptime on the calling thread moves only by its simulated waits:
// what a test counts against a time limit then does not depend on the machine's load.
void clockFromSimulatedWaitsOnly(bool on);

// ---- The main thread -------------------------------------------------------------------------

// Makes the calling thread the main thread (NSApplicationRun does the same).
void becomeMainThread();
bool isMainThread();
// Called first by the operations that run on the main thread only (the pasteboard, the
// workspace, the application object, the screen-recording prompt): on any other thread it names
// the operation on standard error and ends the process, as AppKit may take the helper down on
// macOS. Logic that reaches one from the tap's thread, a queue or a thread of its own then fails
// every test that takes that road.
void requireMainThread(const char* operation);
// Runs the main loop on the calling thread until no task is queued and no timer is due within
// `seconds` of simulated time; returns when that time has passed.
void runMainFor(double seconds);
// Runs queued tasks (and due timers) until the queue is empty.
void runMainUntilIdle();
// Waits until every task posted to serial queues so far has run (and the tasks those posted in
// turn): no serial queue has work left.
void drainQueues();
// The stack size of the threads the platform starts (the reader thread, serial queues, capture
// handlers): 512 KiB as on the platform, more in sanitizer builds.
size_t secondaryThreadStackSize();
// Drops every queued main-thread task, every timer and every event tap on the main run loop, so
// that a test can run the start-up sequence again in the same process.
void resetMainLoop();

// ---- Input -----------------------------------------------------------------------------------

// Delivers an event as the window server would: to each installed, enabled tap that asks for the
// type, on the thread whose run loop holds the tap's source, until one deletes it; otherwise it
// passes. Records and returns the event's fate. Called on that thread, it delivers at once; on
// another it waits until that thread has done its earlier work and answered (the main run loop's
// taps wait for the main thread; a thread's own loop's taps never do).
Fate injectEvent(const InputEvent& event);
// The same, giving the whole record (with how long the event was held).
EventRecord injectEventRecorded(const InputEvent& event);
// How many injections are waiting on a tap that holds input right now.
int inputsBeingHeld();
// The installed taps die without a notification (as across sleep or a screen lock): switched
// off; with `forGood` enabling them again does nothing either, only a new tap works.
void killTaps(bool forGood);
// The window server switches the tap off and tells the callback with this notification
// (kCGEventTapDisabledByTimeout or kCGEventTapDisabledByUserInput).
void injectTapDisabled(uint32_t type);
// An event object as the window server hands it to a tap's callback, for calling onEvent or the
// callback directly (tests and benchmarks).
platform::Ref<platform::CGEventObject> createEvent(const InputEvent& event);
bool tapEnabled();
bool tapInstalled();

// One call of CGEventTapCreate, refused or not.
struct TapRequest {
  uint32_t location = 0;
  uint32_t placement = 0;
  uint32_t options = 0;
  uint64_t eventsOfInterest = 0;
};
// The CGEventTapCreate calls since the last resetMainLoop, oldest first (the most recent ones,
// bounded as the world's records of calls are).
std::vector<TapRequest> tapRequests();
// The run-loop mode the installed tap's source was added in; empty when no tap is installed.
std::string tapRunLoopMode();
// The run loop the installed tap's source was added to; nullptr when no tap is installed.
platform::CFRunLoopObject* tapRunLoop();
// The main loop's live timers (scheduled and not invalidated).
size_t liveTimers();
// Their intervals in simulated seconds, smallest first.
std::vector<double> timerIntervals();

}  // namespace sim
