// Trigger recognition on the simulated event tap: for sequences of input events, each event's
// fate, what reached the worker and which "mouse" notices went to the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "app/state.h"
#include "channel/channel.h"
#include "platform/sim/sim.h"
#include "tests/support/json_line.h"
#include "tests/support/output_capture.h"
#include "trigger/recognition.h"
#include "trigger/tap.h"

namespace {

// Heap allocations made on a thread while it counts them.
thread_local bool countingAllocations = false;
// Thread-local like the flag, so work that the worker or the tap's thread does meanwhile is left
// out. The count means something only from the reset to 0 until the flag is switched off again.
thread_local long allocations = 0;

}  // namespace

// The replaced global operators pair malloc with free; GCC's mismatch check cannot see that
// through the replacement and warns at inlined call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // The library's default array and nothrow forms of new forward to this one, so they are counted
  // as well.
  if (countingAllocations) ++allocations;
  // malloc(0) may return null, which would look like exhausted memory here. Asking for one byte
  // instead keeps the rule that new gives a non-null pointer even for size 0.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
// The sized form has to be replaced along with the plain one, since the compiler may call either
// for memory that came from the malloc above. free needs no size.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using platform::Point;
using platform::Rect;
using sim::Fate;
using sim::InputEvent;
using sim::World;

// The process id that ties the window and its accessibility element to the same application in
// finderWorld.
constexpr int32_t kFinder = 100;
const Rect kFinderFrame{100, 100, 400, 300};
// Over the Finder window; both coordinates survive the position query's single precision.
const Point kOver{200.5, 150.25};
// Over no window at all.
const Point kElsewhere{1000, 700};

constexpr uint64_t kCtl = platform::kCGEventFlagMaskControl;
constexpr uint64_t kOpt = platform::kCGEventFlagMaskAlternate;
constexpr uint64_t kShift = platform::kCGEventFlagMaskShift;
constexpr uint64_t kCmd = platform::kCGEventFlagMaskCommand;
// Not one of the four modifiers a trigger can ask for. It is used to show that such a bit neither
// makes nor spoils a match.
constexpr uint64_t kCaps = platform::kCGEventFlagMaskAlphaShift;
// A virtual key code, not a character. The rows use kSpace + 1 as "some other key" and 0 as a key
// in its own right.
constexpr int64_t kSpace = 49;

// Finder running with one window whose element fills it.
World finderWorld() {
  // The window entry and the accessibility element get the same frame and process id, so looking a
  // point up in the window list and asking for the element there agree on what is Finder.
  World w = sim::basicWorld();
  const int window = sim::addElement(w, 0, kFinder, "AXWindow", kFinderFrame);
  sim::Window entry;
  entry.number = 1;
  entry.ownerPid = kFinder;
  entry.bounds = kFinderFrame;
  // Links the window to its element in the accessibility tree by the id that addElement returned.
  entry.axNode = window;
  w.windows.push_back(entry);
  return w;
}

InputEvent event(uint32_t type, Point at, uint64_t flags = 0) {
  InputEvent e;
  e.type = type;
  e.location = at;
  e.flags = flags;
  return e;
}
InputEvent leftDown(Point at, uint64_t flags) {
  return event(platform::kCGEventLeftMouseDown, at, flags);
}
// Releases are built without flags: the rows expect a pending release to be matched by its button
// alone, even when the modifiers of the press are no longer held.
InputEvent leftUp(Point at) {
  return event(platform::kCGEventLeftMouseUp, at);
}
InputEvent rightDown(Point at, uint64_t flags) {
  return event(platform::kCGEventRightMouseDown, at, flags);
}
InputEvent rightUp(Point at) {
  return event(platform::kCGEventRightMouseUp, at);
}
// Buttons beyond the left and right share one event type, so only the button number tells button 3
// from button 4. A release needs it too.
InputEvent otherDown(Point at, int64_t button, uint64_t flags) {
  InputEvent e = event(platform::kCGEventOtherMouseDown, at, flags);
  e.buttonNumber = button;
  return e;
}
InputEvent otherUp(Point at, int64_t button) {
  InputEvent e = event(platform::kCGEventOtherMouseUp, at);
  e.buttonNumber = button;
  return e;
}
// A nonzero repeat marks the event as sent by a held key rather than by a fresh press. The rows
// depend on the difference: a repeat never starts a trigger, while a fresh press of a held key is
// judged anew.
InputEvent keyDown(Point at, int64_t key, uint64_t flags, int64_t repeat = 0) {
  InputEvent e = event(platform::kCGEventKeyDown, at, flags);
  e.keycode = key;
  e.autorepeat = repeat;
  return e;
}
InputEvent keyUp(Point at, int64_t key) {
  InputEvent e = event(platform::kCGEventKeyUp, at);
  e.keycode = key;
  return e;
}
InputEvent scroll(Point at) {
  return event(platform::kCGEventScrollWheel, at);
}

// One step of a sequence: an event with its expected fate, or a change of the settings made
// between two events (as a host command would, on the main thread).
struct Step {
  InputEvent event;
  Fate fate = Fate::passed;
  // Null for a step that injects an event. When it is set, the test loop calls it and ignores the
  // event and the fate.
  void (*change)() = nullptr;
};
Step passes(InputEvent e) {
  return Step{e, Fate::passed};
}
Step deleted(InputEvent e) {
  return Step{e, Fate::deleted};
}
// The event and fate given here are fillers. The parameter is a plain function pointer, so a
// lambda passed in cannot capture and can change only global settings.
Step then(void (*change)()) {
  return Step{{}, Fate::passed, change};
}

// The defaults stand for option + secondary button. The modifiers are a sum in the numbering of
// modsOf: control 1, option 2, shift 4, command 8, so trigMods 8 asks for command alone.
struct Settings {
  int64_t trigMods = 2;
  int64_t trigButton = 1;
  // -1 means no key trigger, which leaves the button in force. 0 is a real key code, so the key
  // trigger is on from 0 upwards and the button is then ignored.
  int64_t trigKey = -1;
  bool armed = false;
};

// The expected coordinates are whole numbers, with halves rounded away from zero: 10.5, -3.5 is
// noticed as 11, -4, and 200.5, 150.25 as 201, 150.
struct Notice {
  int64_t x, y;
  bool operator==(const Notice&) const = default;
};

// In the first row the press is deleted and handed to the worker, the release that belongs to it
// is deleted too, and a second release passes because nothing is pending any more. The worker list
// therefore holds one point, not three.
struct Row {
  const char* name;
  Settings settings;
  std::vector<Step> steps;
  // One entry for each press that became a trigger. Releases, key repeats and passed events add
  // none, and the same point appears twice when two presses triggered there.
  std::vector<Point> worker;         // the points handed to the worker, in order
  // The default lets rows that are not armed leave the list out, which then asserts that no notice
  // was sent.
  std::vector<Notice> notices = {};  // the "mouse" messages sent, in order
};

const double kNan = std::numeric_limits<double>::quiet_NaN();

const std::vector<Row>& rows() {
  // Built once, on the first call, and shared by reference. Rows hold no state of their own, as
  // the test sets the world and the settings up anew for each, so they can be added or moved
  // freely.
  static const std::vector<Row> table = {
      {"defaults: option + right click over Finder",
       {},
       {deleted(rightDown(kOver, kOpt)), deleted(rightUp(kOver)), passes(rightUp(kOver))},
       {kOver}},
      {"defaults: control + option + left click counts as the secondary click",
       {},
       {deleted(leftDown(kOver, kCtl | kOpt)), passes(rightUp(kOver)), deleted(leftUp(kOver))},
       {kOver}},
      {"defaults: extra or missing modifiers pass",
       {},
       {passes(rightDown(kOver, kCtl | kOpt)), passes(rightUp(kOver)),
        passes(rightDown(kOver, kOpt | kShift)), passes(rightUp(kOver)),
        passes(rightDown(kOver, 0)), passes(rightUp(kOver)), passes(leftDown(kOver, kOpt)),
        passes(leftUp(kOver)), passes(leftDown(kOver, kCtl)), passes(leftUp(kOver)),
        passes(otherDown(kOver, 1, kOpt)), passes(otherUp(kOver, 1))},
       {}},
      {"defaults: caps lock and other flag bits are ignored",
       {},
       {deleted(rightDown(kOver, kOpt | kCaps | platform::kCGEventFlagMaskSecondaryFn |
                                     platform::kCGEventFlagMaskNumericPad | 0x20)),
        deleted(rightUp(kOver))},
       {kOver}},
      {"defaults: trigger press elsewhere passes with its release",
       {},
       {passes(rightDown(kElsewhere, kOpt)), passes(rightUp(kElsewhere))},
       {}},
      {"control as the modifier: control + left click passes, control + right click triggers",
       {.trigMods = 1},
       {passes(leftDown(kOver, kCtl)), passes(leftUp(kOver)), deleted(rightDown(kOver, kCtl)),
        deleted(rightUp(kOver))},
       {kOver}},
      {"no modifier: plain right click and plain control-click trigger",
       {.trigMods = 0},
       {deleted(rightDown(kOver, 0)), deleted(rightUp(kOver)), deleted(leftDown(kOver, kCtl)),
        deleted(leftUp(kOver)), passes(leftDown(kOver, 0)), passes(leftUp(kOver))},
       {kOver, kOver}},
      {"button 3 with command: a release of button 4 passes and leaves the pending one",
       {.trigMods = 8, .trigButton = 3},
       {deleted(otherDown(kOver, 3, kCmd)), passes(otherUp(kOver, 4)), deleted(otherUp(kOver, 3)),
        passes(otherUp(kOver, 3))},
       {kOver}},
      {"button 3: other buttons, the secondary button and the control-click pass",
       {.trigMods = 8, .trigButton = 3},
       {passes(otherDown(kOver, 4, kCmd)), passes(otherUp(kOver, 4)),
        passes(otherDown(kOver, 3, kCmd | kShift)), passes(otherUp(kOver, 3)),
        passes(rightDown(kOver, kCmd)), passes(rightUp(kOver)),
        passes(leftDown(kOver, kCmd | kCtl)), passes(leftUp(kOver))},
       {}},
      {"button 0: no press is a trigger",
       {.trigButton = 0},
       {passes(rightDown(kOver, kOpt)), passes(leftDown(kOver, kOpt | kCtl)),
        passes(otherDown(kOver, 0, kOpt)), passes(otherDown(kOver, 2, kOpt))},
       {}},
      {"button 5: no press is a trigger",
       {.trigButton = 5},
       {passes(otherDown(kOver, 5, kOpt)), passes(otherUp(kOver, 5)),
        passes(rightDown(kOver, kOpt))},
       {}},
      {"modifier bits outside the four never match",
       {.trigMods = 2 | 16},
       {passes(rightDown(kOver, kOpt)), passes(rightDown(kOver, kOpt | kCaps))},
       {}},
      {"key trigger over Finder: press, repeats and release are deleted",
       {.trigKey = kSpace},
       {deleted(keyDown(kOver, kSpace, kOpt)), deleted(keyDown(kOver, kSpace, kOpt, 1)),
        deleted(keyDown(kElsewhere, kSpace, 0, 1)), deleted(keyUp(kOver, kSpace)),
        passes(keyUp(kOver, kSpace))},
       {kOver}},
      {"key trigger elsewhere: press, repeats and release pass",
       {.trigKey = kSpace},
       {passes(keyDown(kElsewhere, kSpace, kOpt)), passes(keyDown(kElsewhere, kSpace, kOpt, 1)),
        passes(keyUp(kElsewhere, kSpace))},
       {}},
      {"key trigger: other keys, other modifiers and a repeat as first press pass",
       {.trigKey = kSpace},
       {passes(keyDown(kOver, kSpace + 1, kOpt)), passes(keyUp(kOver, kSpace + 1)),
        passes(keyDown(kOver, kSpace, kOpt | kCmd)), passes(keyDown(kOver, kSpace, 0)),
        passes(keyDown(kOver, kSpace, kOpt, 1)), passes(keyUp(kOver, kSpace))},
       {}},
      {"key trigger: while held, another key passes",
       {.trigKey = kSpace},
       {deleted(keyDown(kOver, kSpace, kOpt)), passes(keyDown(kOver, 0, kOpt)),
        passes(keyUp(kOver, 0)), deleted(keyUp(kOver, kSpace))},
       {kOver}},
      {"key trigger configured: button triggers are off",
       {.trigKey = kSpace},
       {passes(rightDown(kOver, kOpt)), passes(rightUp(kOver)),
        passes(leftDown(kOver, kCtl | kOpt)), passes(leftUp(kOver))},
       {}},
      {"key trigger 0 is a key, not a button",
       {.trigKey = 0},
       {passes(rightDown(kOver, kOpt)), deleted(keyDown(kOver, 0, kOpt)), deleted(keyUp(kOver, 0))},
       {kOver}},
      {"disabled while the key is held: repeats and release are still deleted",
       {.trigKey = kSpace},
       {deleted(keyDown(kOver, kSpace, kOpt)), then([] { vennick::enabled = false; }),
        deleted(keyDown(kOver, kSpace, kOpt, 1)), deleted(keyDown(kElsewhere, kSpace, 0, 1)),
        deleted(keyUp(kOver, kSpace)), passes(keyDown(kOver, kSpace, kOpt)),
        passes(keyUp(kOver, kSpace))},
       {kOver}},
      {"held key pressed afresh (its release was lost): a plain press passes with its release",
       {.trigKey = kSpace},
       {deleted(keyDown(kOver, kSpace, kOpt)), passes(keyDown(kOver, kSpace, 0)),
        passes(keyDown(kOver, kSpace, 0, 1)), passes(keyUp(kOver, kSpace))},
       {kOver}},
      {"held key pressed afresh as a trigger over Finder: a new trigger, its release deleted",
       {.trigKey = kSpace},
       {deleted(keyDown(kOver, kSpace, kOpt)), deleted(keyDown(kOver, kSpace, kOpt)),
        deleted(keyDown(kOver, kSpace, kOpt, 1)), deleted(keyUp(kOver, kSpace)),
        passes(keyUp(kOver, kSpace))},
       {kOver, kOver}},
      {"held key pressed afresh as a trigger elsewhere, or while disabled: it passes",
       {.trigKey = kSpace},
       {deleted(keyDown(kOver, kSpace, kOpt)), passes(keyDown(kElsewhere, kSpace, kOpt)),
        passes(keyUp(kElsewhere, kSpace)), deleted(keyDown(kOver, kSpace, kOpt)),
        then([] { vennick::enabled = false; }), passes(keyDown(kOver, kSpace, kOpt)),
        passes(keyUp(kOver, kSpace))},
       {kOver, kOver}},
      {"disabled while a release is pending: it is still deleted, no new trigger starts",
       {},
       {deleted(rightDown(kOver, kOpt)), then([] { vennick::enabled = false; }),
        deleted(rightUp(kOver)), passes(rightDown(kOver, kOpt)), passes(rightUp(kOver))},
       {kOver}},
      {"disabled while an other-button release is pending",
       {.trigMods = 8, .trigButton = 4},
       {deleted(otherDown(kOver, 4, kCmd)), then([] { vennick::enabled = false; }),
        passes(otherUp(kOver, 2)), deleted(otherUp(kOver, 4))},
       {kOver}},
      {"a trigger press not over Finder releases the earlier pending release",
       {},
       {deleted(rightDown(kOver, kOpt)), passes(rightDown(kElsewhere, kOpt)),
        passes(rightUp(kElsewhere))},
       {kOver}},
      {"a later trigger press over Finder replaces the pending release",
       {},
       {deleted(leftDown(kOver, kCtl | kOpt)), deleted(rightDown(kOver, kOpt)),
        passes(leftUp(kOver)), deleted(rightUp(kOver))},
       {kOver, kOver}},
      {"a press of another button leaves the pending release",
       {},
       {deleted(rightDown(kOver, kOpt)), passes(leftDown(kOver, 0)), passes(leftUp(kOver)),
        passes(otherDown(kOver, 2, kOpt)), passes(otherUp(kOver, 2)), deleted(rightUp(kOver)),
        passes(rightUp(kOver))},
       {kOver}},
      {"the pending button pressed afresh (its release was lost): it passes with its release",
       {},
       {deleted(rightDown(kOver, kOpt)), passes(rightDown(kOver, 0)), passes(rightUp(kOver))},
       {kOver}},
      {"the pending button pressed afresh as a trigger over Finder: deleted, with its release",
       {},
       {deleted(rightDown(kOver, kOpt)), deleted(rightDown(kOver, kOpt)), deleted(rightUp(kOver)),
        passes(rightUp(kOver))},
       {kOver, kOver}},
      {"the pending button pressed afresh while disabled: it passes with its release",
       {},
       {deleted(rightDown(kOver, kOpt)), then([] { vennick::enabled = false; }),
        passes(rightDown(kOver, kOpt)), passes(rightUp(kOver))},
       {kOver}},
      {"control-click trigger: the left button pressed afresh passes with its release",
       {},
       {deleted(leftDown(kOver, kCtl | kOpt)), passes(rightDown(kOver, 0)), passes(rightUp(kOver)),
        passes(leftDown(kOver, 0)), passes(leftUp(kOver))},
       {kOver}},
      {"button 3: only a press of button 3 forgets its pending release",
       {.trigMods = 8, .trigButton = 3},
       {deleted(otherDown(kOver, 3, kCmd)), passes(otherDown(kOver, 4, 0)),
        passes(otherUp(kOver, 4)), passes(otherDown(kOver, 3, 0)), passes(otherUp(kOver, 3))},
       {kOver}},
      {"armed: presses and scrolls are noticed, rounded, also a deleted press",
       {.armed = true},
       {passes(rightDown(Point{10.5, -3.5}, kOpt)), passes(rightUp(Point{10.5, -3.5})),
        deleted(rightDown(kOver, kOpt)), deleted(rightUp(kOver)),
        passes(leftDown(Point{-2.5, 2.4999}, 0)), passes(leftUp(kOver)),
        passes(otherDown(Point{7, 8}, 2, 0)), passes(otherUp(Point{7, 8}, 2)),
        passes(scroll(Point{0.5, -0.5})), passes(keyDown(kOver, kSpace, kOpt)),
        passes(keyUp(kOver, kSpace))},
       {kOver},
       {{11, -4}, {201, 150}, {-3, 2}, {7, 8}, {1, -1}}},
      {"armed with a key trigger: key events send no notice",
       {.trigKey = kSpace, .armed = true},
       {deleted(keyDown(kOver, kSpace, kOpt)), deleted(keyUp(kOver, kSpace)),
        passes(rightDown(kOver, kOpt))},
       {kOver},
       {{201, 150}}},
      {"armed while disabled: notices still go out",
       {.armed = true},
       {then([] { vennick::enabled = false; }), passes(rightDown(kOver, kOpt)),
        passes(rightUp(kOver))},
       {},
       {{201, 150}}},
      {"armed: a location without a wire form sends no notice, the fate is decided as usual",
       {.armed = true},
       {passes(rightDown(Point{kNan, 5}, kOpt)), passes(rightUp(Point{kNan, 5})),
        passes(leftDown(Point{1e300, 0}, 0)), passes(scroll(Point{0, -9.3e18})),
        passes(scroll(Point{std::numeric_limits<double>::infinity(), 0})),
        passes(scroll(Point{9.2e18, -9.2e18})), deleted(rightDown(kOver, kOpt))},
       {kOver},
       {{9200000000000000000, -9200000000000000000}, {201, 150}}},
  };
  return table;
}

// The points the worker's resolutions asked for: the position queries made outside the tap's
// callback, as opposed to the tap's hit test, made in it.
std::vector<Point> workerQueries() {
  // Takes a copy inside readWorld, so the caller can compare the points after the world has moved
  // on. Call it after drainQueues, or resolutions still waiting in the queue are missed.
  return sim::readWorld([](World& w) {
    std::vector<Point> points;
    for (size_t i = 0; i < w.systemWideQueries.size(); ++i) {
      // The two vectors run in parallel: entry i of the second tells whether query i was made
      // inside the tap's callback.
      if (!w.systemWideQueryInTap[i]) points.push_back(w.systemWideQueries[i]);
    }
    return points;
  });
}

// Starts from the defaults with a fresh tap on the Finder world. The tap's status message and
// log line are kept out of the test's output.
void startFresh() {
  // Work queued by the previous test or row has to finish before the world is replaced, or it
  // would put its queries into the new one.
  sim::drainQueues();
  sim::resetMainLoop();
  sim::setWorld(finderWorld());
  vennick::createGlobals();
  testsupport::OutputCapture quiet;
  // Installed at full time: the bounded wait for the tap's thread is not cut to a thousandth.
  const double scale = sim::timeScale();
  // The caller's scale is put back after the start, so the events that follow run at the fast
  // scale again.
  sim::setTimeScale(1.0);
  ASSERT_TRUE(vennick::startTap());
  sim::setTimeScale(scale);
  // Waits up to five seconds for the tap's one status line while this capture is still alive.
  // Arriving later, it would land in the next capture, where the tests count lines.
  quiet.waitForOutLines(1, 5.0);
}

class Recognition : public ::testing::Test {
 protected:
  void SetUp() override {
    // Simulated delays take a thousandth of their length, which keeps the long table of sequences
    // quick.
    sim::setTimeScale(0.001);
    startFresh();
  }
  void TearDown() override {
    // Drained while the fast scale still holds, so that leftover work neither runs at full length
    // nor reaches the next test.
    sim::drainQueues();
    sim::setTimeScale(1.0);
  }
};

// Plays each row against the real tap code and then compares three things: the fate of every
// event, the points the worker looked up, and the notices written to the host. A mismatch in one
// step does not stop the row, so later steps show whether the error carried on.
TEST_F(Recognition, EventSequences) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // Needed for each row, not just once for the test: an earlier row may have left the trigger
    // disabled, notices armed or a release pending.
    startFresh();
    // Has to come after startFresh, which goes back to the defaults.
    vennick::setTrigger(row.settings.trigMods, row.settings.trigButton, row.settings.trigKey);
    vennick::armed = row.settings.armed;
    // Opened after the tap's status line has been swallowed and before the first event, so it
    // holds only this row's messages.
    testsupport::OutputCapture capture;

    for (size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      if (step.change) {
        step.change();
        continue;
      }
      // The index counts setting changes as steps too, so it matches the position in the row's
      // list.
      EXPECT_EQ(sim::injectEvent(step.event), step.fate) << "step " << i;
    }
    // The worker resolves presses on its own, after the callback has already given the fate.
    // Without this wait its queries could be missing from the comparison below.
    sim::drainQueues();
    EXPECT_EQ(workerQueries(), row.worker);

    // Each resolution sends one message of its own; the notices are the "mouse" ones.
    std::vector<Notice> notices;
    // The rounding row, for example, waits for six lines: five notices and the answer to its one
    // trigger. The wait ends after five seconds if fewer arrive, and the comparison then fails.
    for (const auto& line : capture.waitForOutLines(row.notices.size() + row.worker.size(), 5.0)) {
      const auto message = testsupport::parseJsonLine(line);
      ASSERT_TRUE(message) << line;
      if (message->value("type", "") != "mouse") continue;
      // The three members are type, x and y. Anything more would change what the host receives.
      EXPECT_EQ(message->size(), 3u) << line;
      // Read as 64-bit integers because the table goes close to their limit of about 9.22e18:
      // 9.2e18 still fits and is expected as a notice, while -9.3e18 and 1e300 do not fit and must
      // send none.
      notices.push_back(Notice{(*message)["x"].get<int64_t>(), (*message)["y"].get<int64_t>()});
    }
    // Order counts as well as content, since notices have to follow the order of the input.
    EXPECT_EQ(notices, row.notices);
    // Every event reached the callback.
    for (const auto& record : sim::readWorld([](World& w) { return w.events; })) {
      // Without this check, a row that expects only passes would also succeed with a tap that saw
      // nothing.
      EXPECT_TRUE(record.delivered);
    }
  }
}

TEST_F(Recognition, TapNotificationsReenableTheTapAndPass) {
  // Armed so that a notification wrongly taken for a press or scroll would show up as a notice.
  vennick::armed = true;
  testsupport::OutputCapture capture;
  for (uint32_t type :
       {platform::kCGEventTapDisabledByTimeout, platform::kCGEventTapDisabledByUserInput}) {
    sim::injectTapDisabled(type);
    EXPECT_TRUE(sim::tapEnabled());
    const auto events = sim::readWorld([](World& w) { return w.events; });
    ASSERT_FALSE(events.empty());
    // The notification is itself recorded as an event, and being injected last it is at the back
    // of the list.
    EXPECT_EQ(events.back().event.type, type);
    EXPECT_EQ(events.back().fate, Fate::passed);
  }
  // While the tap was off the release may have gone by unseen: nothing stays pending, and a
  // release that comes after the notification passes.
  EXPECT_EQ(sim::injectEvent(rightDown(kOver, kOpt)), Fate::deleted);
  // Comes between the press and its release. Without it the release would be deleted, as in the
  // first row of the table.
  sim::injectTapDisabled(platform::kCGEventTapDisabledByTimeout);
  EXPECT_EQ(sim::injectEvent(rightUp(kOver)), Fate::passed);
  sim::drainQueues();
  // The one notice is the press's; the notifications sent none.
  size_t mouse = 0;
  // Two lines are due: the press's notice and the answer to its resolution.
  for (const auto& line : capture.waitForOutLines(2, 5.0)) {
    if (testsupport::parseJsonLine(line).value_or(nlohmann::json()).value("type", "") == "mouse")
      ++mouse;
  }
  EXPECT_EQ(mouse, 1u);
}

TEST(ModsOf, FourModifierBitsOnly) {
  EXPECT_EQ(vennick::modsOf(0), 0);
  EXPECT_EQ(vennick::modsOf(kCtl), 1);
  EXPECT_EQ(vennick::modsOf(kOpt), 2);
  EXPECT_EQ(vennick::modsOf(kShift), 4);
  EXPECT_EQ(vennick::modsOf(kCmd), 8);
  // The four bits add up: 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(vennick::modsOf(kCtl | kOpt | kShift | kCmd), 15);
  // The complement sets every other bit of the 64, caps lock among them, and none may leak into
  // the result.
  EXPECT_EQ(vennick::modsOf(~(kCtl | kOpt | kShift | kCmd)), 0);
}

// The host stops reading and the pipe to it fills: the callback must not wait for it. Armed
// presses still get their fate at once; their notices wait in the output queue and reach the host,
// before the worker's answer, once it reads again.
TEST_F(Recognition, FullPipeToTheHostNeverHoldsUpTheInputStream) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Keeps the real standard output, so it can be put back once the pipe has taken over descriptor
  // 1.
  const int savedOut = ::dup(1);
  ASSERT_GE(savedOut, 0);
  ::dup2(pipeFds[1], 1);
  // Fill the pipe, then make it blocking again, as a host's pipe is.
  const int flags = ::fcntl(pipeFds[1], F_GETFL);
  ::fcntl(pipeFds[1], F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, 'f');
  size_t filled = 0;
  // With O_NONBLOCK set, a write to the full pipe returns -1 and ends the loop instead of hanging.
  // The total is kept so that the filler can be cut off what the host reads later.
  for (ssize_t n; (n = ::write(pipeFds[1], filler.data(), filler.size())) > 0;) filled += n;
  ::fcntl(pipeFds[1], F_SETFL, flags);
  // Started only now, with descriptor 1 already the full pipe, so the first message it tries to
  // write finds no room.
  vennick::startOutputWriter();

  // Should the callback block, this empties the pipe after a while so that the test fails
  // instead of hanging.
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::atomic<bool> stalled{false};
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and a notification sent before the wait began. The
    // result is false only if the injections below are still not done after ten seconds.
    if (!doneChanged.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
      stalled = true;
      char buffer[65536];
      while (::read(pipeFds[0], buffer, sizeof buffer) == sizeof buffer) {
      }
    }
  });

  vennick::armed = true;
  // The fates are only stored here and checked at the end. Standard output is the full pipe at
  // this point, and a failure message printed to it would block the test.
  const Fate press = sim::injectEvent(rightDown(kOver, kOpt));
  const Fate scrolled = sim::injectEvent(scroll(kElsewhere));
  const Fate release = sim::injectEvent(rightUp(kOver));
  {
    // done is changed under the lock, so the change cannot fall between the watchdog's check and
    // its wait, where the wakeup would be lost.
    std::lock_guard lock(mutex);
    done = true;
  }
  doneChanged.notify_all();
  // Joined before the host thread starts, so the pipe never has two readers that share the bytes
  // between them.
  watchdog.join();

  // Let the host read again: the worker's resolution can now send its message.
  std::string received;
  // Reads until end of file, which comes only when every write end of the pipe is closed.
  std::thread host([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, n);
  });
  // Safe to wait for now that the host thread is emptying the pipe: the worker's answer can get
  // through.
  sim::drainQueues();
  // Stopped before descriptor 1 is switched back, so that what is still queued goes to the pipe
  // and not to the test's own output.
  vennick::stopOutputWriter();
  ::dup2(savedOut, 1);
  ::close(savedOut);
  ::close(pipeFds[1]);
  // Can return only because both write ends are gone by now: descriptor 1 was replaced by the
  // saved output and pipeFds[1] was closed. Joining any earlier would wait for ever.
  host.join();
  ::close(pipeFds[0]);

  // Shows that the pipe really took filler, as the test proves nothing about a full pipe
  // otherwise.
  EXPECT_GT(filled, 0u);
  EXPECT_FALSE(stalled);
  EXPECT_EQ(press, Fate::deleted);
  EXPECT_EQ(scrolled, Fate::passed);
  EXPECT_EQ(release, Fate::deleted);
  // Only the press asks for a resolution; the scroll and the release add no point.
  EXPECT_EQ(workerQueries(), std::vector<Point>{kOver});
  // After the filler: the press's notice first (its resolution is posted after it), then the
  // scroll's notice and the resolution's answer, in whichever order the threads sent them.
  const std::string pressNotice = "{\"type\":\"mouse\",\"x\":201,\"y\":150}\n";
  // substr throws when its start is past the end, so a short read has to stop the test here.
  ASSERT_GE(received.size(), filled);
  const std::string answered = received.substr(filled);
  EXPECT_EQ(answered.substr(0, pressNotice.size()), pressNotice);
  // Searched for anywhere in the text, because this notice and the worker's answer may arrive in
  // either order.
  EXPECT_NE(answered.find("{\"type\":\"mouse\",\"x\":1000,\"y\":700}\n"), std::string::npos);
  // A miss, since the Finder window of this world holds no item under the point.
  EXPECT_NE(answered.find("{\"type\":\"miss\","), std::string::npos);
}

// The callback sits in the user's input stream: an event that is neither noticed nor part of the
// trigger costs no heap allocation.
TEST_F(Recognition, PassingEventsAllocateNothing) {
  // Each of these passes under the default settings: the right press carries command where option
  // is asked for, and option + space does nothing while no key trigger is set.
  const InputEvent inputs[] = {leftDown(kOver, 0),     leftUp(kOver),
                               rightDown(kOver, kCmd), rightUp(kOver),
                               otherDown(kOver, 2, 0), otherUp(kOver, 2),
                               scroll(kOver),          keyDown(kOver, kSpace, kOpt),
                               keyUp(kOver, kSpace)};
  for (const InputEvent& input : inputs) {
    // Made before counting starts, so the allocations of the event itself are not charged to the
    // callback.
    const auto event = sim::createEvent(input);
    ASSERT_TRUE(event);
    countingAllocations = true;
    allocations = 0;
    // Called directly, not through injectEvent, so that it runs on this thread, the one whose
    // allocations are counted.
    platform::CGEventObject* answer =
        vennick::tapCallback(nullptr, input.type, event.get(), nullptr);
    // Switched off before the checks, whose own messages may allocate.
    countingAllocations = false;
    // A tap callback lets an event through by returning it and deletes it by returning null.
    EXPECT_EQ(answer, event.get()) << "type " << input.type;
    EXPECT_EQ(allocations, 0) << "type " << input.type;
  }
  // The counter counts: a press while armed builds a message.
  vennick::armed = true;
  // A plain left press away from Finder is no trigger, so whatever is allocated comes from the
  // notice alone.
  const auto press = sim::createEvent(leftDown(kElsewhere, 0));
  ASSERT_TRUE(press);
  testsupport::OutputCapture capture;
  countingAllocations = true;
  allocations = 0;
  vennick::tapCallback(nullptr, platform::kCGEventLeftMouseDown, press.get(), nullptr);
  countingAllocations = false;
  // Only more than zero is asked for, as the exact number depends on how the message is put
  // together.
  EXPECT_GT(allocations, 0);
}

}  // namespace
