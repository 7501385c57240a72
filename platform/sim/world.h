// The simulated desktop's world: displays, running applications, windows, Accessibility trees,
// permissions, capture behaviour, pasteboard, workspace and defaults, all as plain data. A scene
// file, the default scene or a test builds one; the simulated platform functions read it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/accessibility.h"
#include "platform/geometry.h"
#include "platform/window_server.h"

namespace sim {

using platform::Point;
using platform::Rect;

// ---- Accessibility trees ---------------------------------------------------------------------

// Reference to an element of the world by its id; 0 is no element.
struct AXNodeRef {
  int id = 0;
};
// The call fails with this code.
struct AXFailure {
  platform::AXError code = platform::kAXErrorFailure;
};
// The call succeeds without a value.
struct AXNoValue {};
// A URL object (as opposed to text that spells a URL).
struct AXUrlObject {
  std::string text;
};

// What an element answers for one attribute.
using AXAttribute = std::variant<AXFailure, AXNoValue, std::string, AXUrlObject, AXNodeRef,
                                 std::vector<AXNodeRef>,  // an array of elements
                                 bool, double, platform::AXBoxedValue, platform::AXOtherValue>;

struct AXNode {
  int id = 0;
  int32_t pid = 0;            // the application the element belongs to
  std::string role;           // answers "AXRole" unless `attributes` says otherwise
  std::optional<Rect> frame;  // answers "AXPosition" and "AXSize"; used by the hit test
  int parent = 0;             // answers "AXParent" (0: none)
  std::vector<int> children;  // answers "AXChildren"
  // Explicit answers; they override the derived ones above ("AXRole", "AXParent", "AXChildren",
  // "AXWindow" = the nearest ancestor with role "AXWindow", "AXPosition", "AXSize").
  std::map<std::string, AXAttribute, std::less<>> attributes;
  // Every call on this element takes this long (seconds); longer than the messaging timeout of
  // the handle it is asked through means a kAXErrorCannotComplete after that timeout.
  double delay = 0;
  // A call that names one of these attributes takes this much longer (seconds): a read or a write
  // of it, or a multiple read that asks for it among others (the application works out the
  // attributes asked for in turn, so their delays add up, and a multiple read that runs out of
  // time fails as a whole; an application that does not implement the multiple read refuses it
  // at once).
  std::map<std::string, double, std::less<>> attributeDelays;
  // When the hit test lands here: fail with this code instead of answering.
  std::optional<platform::AXError> hitError;
  // When the hit test lands here: succeed without an element.
  bool hitNoElement = false;
  // The hit test stops here: a point inside the element answers it, never one of its children
  // (Finder's list rows answer the cell, not the text field or the icon in it).
  bool hitStops = false;
  // AXUIElementGetPid fails for this element.
  bool pidFails = false;
  // Whether an attribute may be written, by name; an attribute not named here follows the
  // world's defaults (World::settableDefaults).
  std::map<std::string, bool, std::less<>> settable;
};

// ---- Applications, windows, displays ---------------------------------------------------------

// When the world's processes started unless they say otherwise (seconds since 1970).
constexpr int64_t kWorldStarted = 1700000000;

struct App {
  int32_t pid = 0;
  std::string bundleId;
  bool terminated = false;
  int axRoot = 0;  // the application's element (role "AXApplication"), 0 when none
  // When its process started, in whole seconds since 1970, as the kernel records it; 0:
  // kWorldStarted. A process given the id of one that ended (a recycled id) has a later one.
  int64_t started = 0;
};

struct Window {
  int number = 0;
  int32_t ownerPid = 0;
  std::optional<Rect> bounds;
  std::optional<double> alpha = 1.0;  // nothing: the entry is left out of the window list
  bool onScreen = true;
  uint32_t color = 0xFFFFFFFF;  // 0xRRGGBBAA: what the window shows, filled
  int axNode = 0;  // the element the hit test descends from; 0: the hit test looks through it
  // The Accessibility position query looks through the window, whatever it shows (the Dock's
  // full-screen window, overlays that take no clicks).
  bool ignoresPointer = false;
  // The window's level in the window list's kCGWindowLayer: 0 for applications' windows, 20 for
  // the Dock's, 24 and 25 for the menu bar's.
  int layer = 0;
  bool hasOwningApplication = true;  // for the modern capture's window list
  // When set, the window list carries this entry instead of one built from the fields above
  // (for entries that are missing keys or hold values of the wrong kind).
  std::optional<platform::PlistValue> rawEntry;
};

struct DisplayMode {
  size_t width = 0;       // points
  size_t pixelWidth = 0;  // pixels
};

struct Display {
  uint32_t id = 0;
  Rect bounds;
  std::optional<DisplayMode> mode;
};

// ---- Input events ----------------------------------------------------------------------------

struct InputEvent {
  uint32_t type = 0;
  Point location;
  uint64_t flags = 0;
  int64_t buttonNumber = 0;  // field 3
  int64_t autorepeat = 0;    // field 8
  int64_t keycode = 0;       // field 9
};

enum class Fate { passed, deleted };

struct EventRecord {
  InputEvent event;
  Fate fate = Fate::passed;
  bool delivered = false;  // whether the tap callback saw it
  // Seconds of simulated time the event waited on the taps: the simulated waits their callbacks
  // made (Accessibility latencies, delays, timeouts), or the time it was held by a tap whose
  // Accessibility permission was revoked.
  double held = 0;
};

// ---- The world -------------------------------------------------------------------------------

// A position query asked through an application's element: the application, the position and
// the messaging timeout the query gave up after.
struct ApplicationQuery {
  int32_t pid = 0;
  Point position;
  double timeout = 0;
};

// A write of "AXSelected" (its boolean), "AXSelectedChildren" or "AXSelectedRows" (its members)
// that an element took.
struct SelectionWrite {
  int element = 0;
  std::string attribute;
  bool selected = false;
  std::vector<int> members;
};

// A call that reached an element of an application: which process and element, whether it wrote,
// and the attributes it named (comma-separated; empty for the names of its attributes).
struct AXAccess {
  int32_t pid = 0;  // the process the element's handle holds: the one the call went to
  int node = 0;
  bool write = false;
  std::string attributes;
};

struct CaptureBehaviour {
  double contentDelay = 0.01;  // seconds until the shareable content arrives
  double captureDelay = 0.01;  // seconds until the still image arrives
  bool contentFails = false;   // the content handler gets nothing
  bool captureFails = false;   // the capture handler gets nothing
  std::set<uint32_t> displaysMissingFromContent;
  bool legacyAvailable = true;  // CGWindowListCreateImage found by name
  bool legacyFails = false;
};

struct World {
  // Permissions and platform answers.
  bool accessibilityTrusted = true;
  bool tapRefused = false;  // tap creation fails even with the permission
  bool screenRecording = true;
  // Whether the process may monitor key events. Without it, tap creation silently clears the key
  // bits from the mask, and fails only when nothing is left.
  bool inputMonitoring = true;
  // The screen-recording preflight's answer, fixed at its first call for the process's life;
  // nothing until then. `screenRecordingLive` (the old, kinder behaviour) reads it live instead.
  std::optional<bool> screenRecordingLatched;
  bool screenRecordingLive = false;
  // Accessibility calls that need the application answer kAXErrorAPIDisabled without the
  // permission; `axAnswersWithoutPermission` (the old, kinder behaviour) lets them answer.
  bool axAnswersWithoutPermission = false;
  // Messaging timeouts are process-wide as on the platform: one value, set through any
  // system-wide element, used by every element without a timeout of its own (it is the process's,
  // not the world's: sim::messagingTimeout). With `perHandleTimeouts` (the old, kinder behaviour)
  // each handle keeps its own instead, and handed-out elements inherit the timeout of the handle
  // they came through.
  bool perHandleTimeouts = false;
  // Seconds of simulated waits a tap callback may spend on one event before the window server
  // switches the tap off and tells it with kCGEventTapDisabledByTimeout; nothing: never.
  std::optional<double> tapCallbackBudget = 1.0;
  // Seconds input waits on an active tap whose process lost the Accessibility permission before
  // the window server lets it pass; 0 (the old, kinder behaviour): input never waits on it.
  double revokedTapHold = 10.0;
  int osMajor = 14, osMinor = 0, osPatch = 0;

  std::vector<Display> displays;  // the system's order
  uint32_t mainDisplay = 0;
  uint32_t desktopColor = 0x3A6EA5FF;  // what shows where no window is

  std::vector<App> apps;  // the platform's order
  // Seconds each LaunchServices look-up of running applications (by process id, by bundle
  // identifier) takes. LaunchServices answers another process's questions with no time limit.
  double launchServicesDelay = 0;
  std::vector<Window> windows;  // frontmost first
  bool windowListFails = false;
  std::map<int, AXNode> nodes;  // by id

  CaptureBehaviour capture;

  // Files: the Desktop folder ("URLsForDirectory" lists nothing when unset), the temporary
  // directory, the paths whose extension the user hides, and display names of particular paths.
  std::optional<std::string> desktopFolder;
  std::string temporaryDirectory;  // empty: the user's own private temporary directory
  std::set<std::string> hiddenExtensions;
  // Names Finder shows for particular paths (a stored ":" shown as "/", a localized folder name);
  // they take the place of the name with or without its extension.
  std::map<std::string, std::string> displayNames;

  std::map<std::string, std::string> defaults;  // user defaults (strings)

  bool pasteboardRefuses = false;

  // What happened (read back by tests and the control channel); the records of calls among them
  // are bounded by appendRecord.
  std::vector<std::string> pasteboard;  // URL texts on the general pasteboard
  int pasteboardClears = 0;
  std::vector<std::vector<std::string>> revealRequests;  // URL texts per request
  size_t revealRequestBytes = 0;                         // the URL texts' bytes held there
  // The elements writes selected, in order: the element whose "AXSelected" was set true, the
  // members of an "AXSelectedChildren" or "AXSelectedRows" written.
  std::vector<int> selectedWrites;
  // Every write of a selection attribute that was taken, in order.
  std::vector<SelectionWrite> selectionWrites;
  int screenRecordingRequests = 0;
  int activationPolicy = 0;
  // The activities the process began (options, reason), oldest first.
  std::vector<std::pair<uint64_t, std::string>> activities;
  std::vector<EventRecord> events;
  // AXIsProcessTrusted calls made on a thread that runs a run loop of its own (the tap's): the
  // check asks the system's privacy service, another process.
  int64_t trustChecksOnLoopThreads = 0;
  std::vector<Point> systemWideQueries;  // positions asked through a system-wide element
  // Whether each of those queries was made inside an event tap's callback.
  std::vector<bool> systemWideQueryInTap;
  // The messaging timeout each of those queries gave up after.
  std::vector<double> systemWideQueryTimeouts;
  // Position queries asked through an application's element.
  std::vector<ApplicationQuery> applicationQueries;
  // Every call on an element of an application (attribute reads, multiple reads, reads of the
  // attribute names, writes), whether it was answered or not; position queries are recorded
  // above.
  std::vector<AXAccess> axAccesses;
  int64_t axCalls = 0;   // every Accessibility call answered
  double axLatency = 0;  // seconds added to every Accessibility call
  // The calls among those that reach an application (attribute reads and writes, the multiple
  // read, position queries); setting a timeout, making the system-wide element and reading an
  // element's pid are answered locally and not counted here.
  int64_t axRoundTrips = 0;
  // Applications answer the multiple read with kAXErrorNotImplemented, as some that do not fully
  // support the interface do.
  bool axMultipleNotImplemented = false;
  // Whether elements take Finder's settability where their `settable` says nothing: a row's
  // "AXSelected", an outline's "AXSelectedRows", the icon view's collection's and the Desktop
  // group's "AXSelectedChildren" (selection.cpp). Without: nothing is settable there (a recorded
  // scene, which names everything it found settable).
  bool settableDefaults = true;
};

// The records of calls (hit-test positions and their timeouts, events, selections, reveal
// requests, tap requests) keep the most recent kRecordsKept entries at least: when one reaches
// twice that, its oldest kRecordsKept go, so that a helper that runs for days holds a bounded
// amount, and each addition costs constant time on average.
constexpr size_t kRecordsKept = 10000;
template <class T>
void appendRecord(std::vector<T>& records, T entry) {
  records.push_back(std::move(entry));
  if (records.size() >= 2 * kRecordsKept)
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kRecordsKept));
}

// A record whose entries may be large (the reveal requests' URL texts: a long path is 1 MiB) is
// bounded in bytes too: when it holds twice kRecordBytesKept, its oldest entries go until it
// holds kRecordBytesKept at most (the newest entry always stays).
constexpr size_t kRecordBytesKept = size_t(8) << 20;
template <class T, class Size>
void appendRecord(std::vector<T>& records, size_t& bytes, T entry, Size sizeOf) {
  bytes += sizeOf(entry);
  records.push_back(std::move(entry));
  if (records.size() < 2 * kRecordsKept && bytes < 2 * kRecordBytesKept) return;
  size_t dropped = 0;
  while (dropped + 1 < records.size() &&
         (records.size() - dropped > kRecordsKept || bytes > kRecordBytesKept)) {
    bytes -= sizeOf(records[dropped]);
    ++dropped;
  }
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(dropped));
}

// Adds an element under `parent` (0: none) and returns its new id.
inline int addElement(World& world, int parent, int32_t pid, std::string role,
                      std::optional<Rect> frame = {}) {
  const int id = world.nodes.empty() ? 1 : world.nodes.rbegin()->first + 1;
  AXNode node;
  node.id = id;
  node.pid = pid;
  node.role = std::move(role);
  node.frame = frame;
  node.parent = parent;
  world.nodes[id] = std::move(node);
  if (parent != 0) world.nodes[parent].children.push_back(id);
  return id;
}

}  // namespace sim
