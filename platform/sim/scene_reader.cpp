// Reading a scene document: its settings, platform, displays, capture, applications and files.
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/sim/scene_reader.h"

namespace sim::scene_reader {

// Turns a parsed scene document into a Scene: one reader per section checks the JSON and writes it
// into scene_, mostly into its world. Each place carries its JSON pointer, so a failed check can
// name it; fault does not return, so code after a check relies on the value having passed. Keys
// that are absent leave what scene_ already holds. Sections run in a fixed order because some
// overwrite others, and references between elements are resolved after all sections are read. The
// finished scene is moved out at the end, so a reader serves for one document.
Scene SceneReader::read(const json& doc) {
  const std::string top;
  objectAt(doc, top);
  // clang-format off
  allowKeys(doc, top,
            std::initializer_list<std::string_view>{
                "timeScale", "os", "permissions", "appearance", "defaults", "displays",
                "mainDisplay", "desktopColor", "apps", "elements", "windows", "windowListFails",
                "capture", "desktopFolder", "temporaryDirectory", "hiddenExtensions", "files",
                "pasteboardRefuses", "axLatency", "axMultipleNotImplemented", "behaviour",
                "recording", "settableDefaults"});
  // clang-format on
  World& w = scene_.world;
  // Every key is tested with contains before it is indexed: doc is const, and operator[] on a
  // const json with an absent key is undefined behaviour rather than an insertion.
  if (doc.contains("timeScale")) {
    const double t = number(doc["timeScale"], "/timeScale");
    if (t <= 0) fault("/timeScale", "a number above 0");
    scene_.timeScale = t;
  }
  if (doc.contains("os")) readOs(doc["os"], "/os");
  if (doc.contains("permissions")) readPermissions(doc["permissions"], "/permissions");
  if (doc.contains("appearance")) {
    // Null removes the entry, which differs from leaving the key out: an absent "appearance" keeps
    // whatever the world started with.
    if (doc["appearance"].is_null())
      w.defaults.erase("AppleInterfaceStyle");
    else
      w.defaults["AppleInterfaceStyle"] = text(doc["appearance"], "/appearance");
  }
  // Read after "appearance", so an "AppleInterfaceStyle" given here replaces the one set above.
  // Entries are merged by key; defaults not named here stay.
  if (doc.contains("defaults")) {
    const auto& d = objectAt(doc["defaults"], "/defaults");
    for (const auto& [key, value] : d.items())
      w.defaults[key] = text(value, child("/defaults", key));
  }
  if (doc.contains("displays")) readDisplays(doc["displays"], "/displays");
  // Must follow readDisplays, which always sets mainDisplay itself; in this order the top-level
  // key wins over a display's "main" flag. The id is not compared with the list of displays.
  if (doc.contains("mainDisplay"))
    w.mainDisplay =
        static_cast<uint32_t>(integer(doc["mainDisplay"], "/mainDisplay", 0, UINT32_MAX));
  if (doc.contains("desktopColor")) w.desktopColor = colour(doc["desktopColor"], "/desktopColor");
  if (doc.contains("apps")) readApps(doc["apps"], "/apps");
  if (doc.contains("elements")) {
    const auto& list = doc["elements"];
    if (!list.is_array()) fault("/elements", "an array of elements");
    // Top-level elements start with parent 0 and an inherited pid of 0, unlike an application's
    // "ui", which passes on that application's pid.
    for (size_t i = 0; i < list.size(); ++i) readElement(list[i], child("/elements", i), 0, 0);
  }
  if (doc.contains("windows")) readWindows(doc["windows"], "/windows");
  if (doc.contains("windowListFails"))
    w.windowListFails = boolean(doc["windowListFails"], "/windowListFails");
  if (doc.contains("capture")) readCapture(doc["capture"], "/capture");
  if (doc.contains("desktopFolder")) {
    if (doc["desktopFolder"].is_null())
      w.desktopFolder.reset();
    else
      w.desktopFolder = path(doc["desktopFolder"], "/desktopFolder");
  }
  if (doc.contains("temporaryDirectory"))
    w.temporaryDirectory = path(doc["temporaryDirectory"], "/temporaryDirectory");
  // These paths are added to the same collection that readFiles fills from "extensionHidden", so
  // the two sources add up.
  if (doc.contains("hiddenExtensions")) {
    const auto& list = doc["hiddenExtensions"];
    if (!list.is_array()) fault("/hiddenExtensions", "an array of paths");
    for (size_t i = 0; i < list.size(); ++i)
      w.hiddenExtensions.insert(path(list[i], child("/hiddenExtensions", i)));
  }
  if (doc.contains("files")) readFiles(doc["files"], "/files");
  if (doc.contains("pasteboardRefuses"))
    w.pasteboardRefuses = boolean(doc["pasteboardRefuses"], "/pasteboardRefuses");
  if (doc.contains("axLatency")) {
    // Zero is accepted here, while "timeScale" has to be above 0.
    w.axLatency = number(doc["axLatency"], "/axLatency");
    if (w.axLatency < 0) fault("/axLatency", "a number of seconds, 0 or more");
  }
  if (doc.contains("axMultipleNotImplemented"))
    w.axMultipleNotImplemented =
        boolean(doc["axMultipleNotImplemented"], "/axMultipleNotImplemented");
  if (doc.contains("settableDefaults"))
    w.settableDefaults = boolean(doc["settableDefaults"], "/settableDefaults");
  if (doc.contains("behaviour")) readBehaviour(doc["behaviour"], "/behaviour");
  // How a recorded scene was made (the recorder's options, the system it came from): for people
  // reading the file; the world takes nothing from it.
  if (doc.contains("recording")) objectAt(doc["recording"], "/recording");
  // Has to wait until apps, elements and windows are all read: a reference may name an element
  // that appears later in the document, and until now it is only a placeholder index into
  // pending_.
  resolveReferences();
  scene_.names = names_;
  // scene_ is a member, so a plain return would copy it; the move leaves the reader's own scene in
  // an unspecified state.
  return std::move(scene_);
}

std::string SceneReader::expanded(const json& value, const std::string& pointer) {
  return expandRoot(text(value, pointer), context_.root);
}

// The check runs on the expanded text, so "$ROOT/a" is judged by what the root turns it into, and
// a relative path such as "a/b" faults.
std::string SceneReader::path(const json& value, const std::string& pointer) {
  std::string p = expanded(value, pointer);
  if (p.empty() || p[0] != '/') fault(pointer, "an absolute path (it may begin with $ROOT)");
  return p;
}

// "$PARENT" is the one string accepted and stands for the parent pid of the context; any other
// string faults. A number must be written as an integer, so 12.0 is refused. Negative ids pass,
// and the int32_t limits keep the cast from losing bits.
int32_t SceneReader::pid(const json& value, const std::string& pointer) {
  if (value.is_string() && value.get<std::string>() == "$PARENT") return context_.parentPid;
  if (!value.is_number_integer()) fault(pointer, "a process id or \"$PARENT\"");
  return static_cast<int32_t>(integer(value, pointer, INT32_MIN, INT32_MAX));
}

// Takes one to three runs of digits separated by dots. "13.6.1" gives 13, 6 and 1; "14" stops
// after the first run and gives 14, 0 and 0.
void SceneReader::readOs(const json& value, const std::string& pointer) {
  const char* what = "a version such as \"14.0\" or \"13.6.1\"";
  if (!value.is_string()) fault(pointer, what);
  const std::string s = value.get<std::string>();
  // Parts the text leaves out keep these zeros.
  int parts[3] = {0, 0, 0};
  size_t count = 0, i = 0;
  while (count < 3) {
    size_t start = i;
    // At most six digits are taken per part, so v stays at or below 999999 and fits an int. A
    // seventh digit is left unread and then fails the test for a dot.
    long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 6) v = v * 10 + (s[i++] - '0');
    // No digit was consumed, which catches an empty string, a leading dot and "14.", where the
    // second part is missing.
    if (i == start) fault(pointer, what);
    parts[count++] = static_cast<int>(v);
    if (i == s.size()) break;
    if (s[i] != '.') fault(pointer, what);
    ++i;
  }
  if (i != s.size()) fault(pointer, what);
  // The world is written only once the text has been accepted, so no half-read version is stored.
  scene_.world.osMajor = parts[0];
  scene_.world.osMinor = parts[1];
  scene_.world.osPatch = parts[2];
}

// Each flag is independent, and one left out keeps the world's value. allowKeys comes first so
// that a misspelt flag faults instead of being silently ignored.
void SceneReader::readPermissions(const json& value, const std::string& pointer) {
  objectAt(value, pointer);
  allowKeys(value, pointer,
            std::initializer_list<std::string_view>{"accessibility", "screenRecording",
                                                    "tapRefused", "inputMonitoring"});
  World& w = scene_.world;
  if (value.contains("accessibility"))
    w.accessibilityTrusted = boolean(value["accessibility"], child(pointer, "accessibility"));
  if (value.contains("screenRecording"))
    w.screenRecording = boolean(value["screenRecording"], child(pointer, "screenRecording"));
  if (value.contains("tapRefused"))
    w.tapRefused = boolean(value["tapRefused"], child(pointer, "tapRefused"));
  if (value.contains("inputMonitoring"))
    w.inputMonitoring = boolean(value["inputMonitoring"], child(pointer, "inputMonitoring"));
}

void SceneReader::readBehaviour(const json& value, const std::string& pointer) {
  objectAt(value, pointer);
  allowKeys(value, pointer,
            std::initializer_list<std::string_view>{"perHandleTimeouts", "tapCallbackBudget",
                                                    "revokedTapHold", "screenRecordingLive",
                                                    "axAnswersWithoutPermission"});
  World& w = scene_.world;
  if (value.contains("perHandleTimeouts"))
    w.perHandleTimeouts = boolean(value["perHandleTimeouts"], child(pointer, "perHandleTimeouts"));
  if (value.contains("tapCallbackBudget")) {
    const std::string at = child(pointer, "tapCallbackBudget");
    // Null clears the optional, meaning no budget at all; that is why 0 is refused below rather
    // than read as "none".
    if (value["tapCallbackBudget"].is_null()) {
      w.tapCallbackBudget.reset();
    } else {
      w.tapCallbackBudget = number(value["tapCallbackBudget"], at);
      if (*w.tapCallbackBudget <= 0) fault(at, "a number of seconds above 0, or null");
    }
  }
  if (value.contains("revokedTapHold")) {
    const std::string at = child(pointer, "revokedTapHold");
    w.revokedTapHold = number(value["revokedTapHold"], at);
    // Unlike the callback budget, a hold of 0 is valid, and null is not treated specially here.
    if (w.revokedTapHold < 0) fault(at, "a number of seconds, 0 or more");
  }
  if (value.contains("screenRecordingLive"))
    w.screenRecordingLive =
        boolean(value["screenRecordingLive"], child(pointer, "screenRecordingLive"));
  if (value.contains("axAnswersWithoutPermission"))
    w.axAnswersWithoutPermission =
        boolean(value["axAnswersWithoutPermission"], child(pointer, "axAnswersWithoutPermission"));
}

// The list replaces the world's displays instead of adding to them, so an empty array leaves a
// world with no display and a main display of 0.
void SceneReader::readDisplays(const json& list, const std::string& pointer) {
  if (!list.is_array()) fault(pointer, "an array of displays");
  World& w = scene_.world;
  w.displays.clear();
  std::optional<uint32_t> main;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = child(pointer, i);
    const json& d = objectAt(list[i], at);
    allowKeys(d, at,
              std::initializer_list<std::string_view>{"id", "bounds", "scale", "mode", "main"});
    Display display;
    // Without an "id" a display is numbered by its place, starting at 1: the third entry gets 3.
    // An explicit id cannot be 0, the value used for "no display".
    display.id = d.contains("id")
                     ? static_cast<uint32_t>(integer(d["id"], child(at, "id"), 1, UINT32_MAX))
                     : static_cast<uint32_t>(i + 1);
    if (!d.contains("bounds"))
      fault(child(at, "bounds"), "the display's bounds [x, y, width, height]");
    display.bounds = rect(d["bounds"], child(at, "bounds"));
    // The scale only feeds the mode derived further down; when "mode" is present, it is still
    // checked but has no effect.
    double scale = 1;
    if (d.contains("scale")) {
      scale = number(d["scale"], child(at, "scale"));
      if (scale <= 0 || scale > 16) fault(child(at, "scale"), "a scale above 0 and at most 16");
    }
    // Three cases: an object gives both widths directly, null leaves display.mode as a new Display
    // has it, and an absent key derives the mode from the bounds and scale.
    if (d.contains("mode")) {
      const std::string m = child(at, "mode");
      if (!d["mode"].is_null()) {
        objectAt(d["mode"], m);
        allowKeys(d["mode"], m, std::initializer_list<std::string_view>{"width", "pixelWidth"});
        // Both widths are needed because displayScale divides one by the other; it treats a width
        // of 0, which is allowed here, as scale 1.
        if (!d["mode"].contains("width") || !d["mode"].contains("pixelWidth"))
          fault(m, "an object with \"width\" and \"pixelWidth\", or null");
        display.mode = DisplayMode{
            static_cast<size_t>(integer(d["mode"]["width"], child(m, "width"), 0, 1 << 20)),
            static_cast<size_t>(
                integer(d["mode"]["pixelWidth"], child(m, "pixelWidth"), 0, 1 << 20))};
      }
    } else {
      // The absolute value matters because converting a negative double to size_t is undefined.
      // Bounds 1440 wide at scale 2 give a mode of 1440 and 2880, from which displayScale gets 2
      // again. At scale 0.5 the mode is 1440 and 720, but displayScale never goes below 1.
      // Fractions are cut off by the cast.
      const double width = std::fabs(display.bounds.width);
      display.mode = DisplayMode{static_cast<size_t>(width), static_cast<size_t>(width * scale)};
    }
    // If several displays claim to be main, the last one wins.
    if (d.contains("main") && boolean(d["main"], child(at, "main"))) main = display.id;
    w.displays.push_back(display);
  }
  // With no claim the first display is main, and 0 stands for an empty list.
  w.mainDisplay = main ? *main : (w.displays.empty() ? 0 : w.displays.front().id);
}

void SceneReader::readCapture(const json& value, const std::string& pointer) {
  objectAt(value, pointer);
  allowKeys(value, pointer,
            std::initializer_list<std::string_view>{"contentDelay", "captureDelay", "contentFails",
                                                    "captureFails", "displaysMissingFromContent",
                                                    "legacyAvailable", "legacyFails"});
  // A reference, so that the two lambdas below write straight into the scene's world.
  CaptureBehaviour& c = scene_.world.capture;
  // An absent key returns before out is touched, keeping the existing delay. The captures pass
  // these delays to deliverLater, which multiplies them by timeScale().
  auto seconds = [&](const char* key, double& out) {
    if (!value.contains(key)) return;
    out = number(value[key], child(pointer, key));
    if (out < 0) fault(child(pointer, key), "a number of seconds, 0 or more");
  };
  auto flag = [&](const char* key, bool& out) {
    if (value.contains(key)) out = boolean(value[key], child(pointer, key));
  };
  seconds("contentDelay", c.contentDelay);
  seconds("captureDelay", c.captureDelay);
  flag("contentFails", c.contentFails);
  flag("captureFails", c.captureFails);
  flag("legacyAvailable", c.legacyAvailable);
  flag("legacyFails", c.legacyFails);
  // The ids need not belong to a listed display: SCShareableContentGet just skips displays whose
  // id is in this set, so an unmatched id changes nothing. The set affects that content list, not
  // what render draws.
  if (value.contains("displaysMissingFromContent")) {
    const std::string at = child(pointer, "displaysMissingFromContent");
    const auto& list = value["displaysMissingFromContent"];
    if (!list.is_array()) fault(at, "an array of display ids");
    for (size_t i = 0; i < list.size(); ++i)
      c.displaysMissingFromContent.insert(
          static_cast<uint32_t>(integer(list[i], child(at, i), 0, UINT32_MAX)));
  }
}

void SceneReader::readApps(const json& list, const std::string& pointer) {
  if (!list.is_array()) fault(pointer, "an array of applications");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = child(pointer, i);
    const json& a = objectAt(list[i], at);
    allowKeys(a, at,
              std::initializer_list<std::string_view>{"pid", "bundleId", "terminated", "ui"});
    App app;
    if (!a.contains("pid")) fault(child(at, "pid"), "the application's process id");
    // Read before "ui", since the element tree takes this pid as its inherited one.
    app.pid = pid(a["pid"], child(at, "pid"));
    if (a.contains("bundleId")) app.bundleId = text(a["bundleId"], child(at, "bundleId"));
    if (a.contains("terminated"))
      app.terminated = boolean(a["terminated"], child(at, "terminated"));
    // The application's root has no parent and gets the role "AXApplication" unless it states its
    // own; axRoot keeps the number readElement returns.
    if (a.contains("ui"))
      app.axRoot = readElement(a["ui"], child(at, "ui"), 0, app.pid, "AXApplication");
    scene_.world.apps.push_back(app);
  }
}

// Only records what is wanted: nothing touches the disk here. createFiles later makes each entry
// and its parent folders.
void SceneReader::readFiles(const json& list, const std::string& pointer) {
  if (!list.is_array()) fault(pointer, "an array of files and folders");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = child(pointer, i);
    const json& f = objectAt(list[i], at);
    allowKeys(f, at,
              std::initializer_list<std::string_view>{"path", "folder", "text", "extensionHidden",
                                                      "displayName"});
    SceneFile file;
    if (!f.contains("path")) fault(child(at, "path"), "a path beginning with $ROOT/");
    file.path = path(f["path"], child(at, "path"));
    // The slash at the end keeps out siblings that merely share the beginning. With a root of
    // /tmp/r, /tmp/r/a.txt passes, while /tmp/r2/a.txt and /tmp/r/ itself fault.
    const std::string prefix = context_.root + "/";
    if (file.path.compare(0, prefix.size(), prefix) != 0 || file.path.size() == prefix.size())
      fault(child(at, "path"), "a path beginning with $ROOT/");
    // The prefix test compares text only, so $ROOT/../x would pass it and yet lie outside the
    // root. Only whole parts count: a name such as "a..b" is accepted.
    for (const auto& part : std::filesystem::path(file.path.substr(prefix.size())))
      if (part == ".." || part == ".") fault(child(at, "path"), "a path without . or .. parts");
    while (file.path.size() > 1 && file.path.back() == '/') file.path.pop_back();
    // Has to be read before "text", whose check depends on it.
    if (f.contains("folder")) file.folder = boolean(f["folder"], child(at, "folder"));
    if (f.contains("text")) {
      // The presence of the key is enough to fault, even if the text is empty.
      if (file.folder) fault(child(at, "text"), "no text for a folder");
      file.text = text(f["text"], child(at, "text"));
    }
    // A false value adds nothing, but neither does it remove a path that the top-level
    // "hiddenExtensions" listed. Both this and the display name are filed under the path with its
    // trailing slashes already dropped.
    if (f.contains("extensionHidden") &&
        boolean(f["extensionHidden"], child(at, "extensionHidden")))
      scene_.world.hiddenExtensions.insert(file.path);
    if (f.contains("displayName"))
      scene_.world.displayNames[file.path] = text(f["displayName"], child(at, "displayName"));
    // The move comes last because file.path serves as a key just above. Order is kept and repeats
    // are not merged; createFiles truncates on opening, so for a repeated path the later text
    // stays.
    scene_.files.push_back(std::move(file));
  }
}

}  // namespace sim::scene_reader
