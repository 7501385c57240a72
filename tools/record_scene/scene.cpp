// Writing a recording: the system (OS version, appearance, displays), the on-screen window list,
// the applications that own it, Finder's tree in the scene's element notation, and the files the
// tree names.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/window_server.h"
#include "tools/record_scene/paths.h"
#include "tools/record_scene/recorder.h"

namespace vennick::record {

using platform::AXError;
using platform::AXUIElement;
using platform::AXValue;

namespace {

constexpr std::string_view kFinder = "com.apple.finder";

// ---- The system --------------------------------------------------------------------------------

std::string versionText() {
  const platform::OperatingSystemVersion v = platform::operatingSystemVersion();
  return std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion) + "." +
         std::to_string(v.patchVersion);
}

std::string nowText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Whole numbers are written without a fraction.
Json number(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return int64_t(v);
  return v;
}

Json rect(const platform::Rect& r) {
  return Json::array({number(r.x), number(r.y), number(r.width), number(r.height)});
}

Json displays(uint32_t* mainId) {
  platform::CGDirectDisplayID ids[32];
  uint32_t count = 0;
  platform::CGGetActiveDisplayList(32, ids, &count);
  *mainId = platform::CGMainDisplayID();
  Json list = Json::array();
  for (uint32_t i = 0; i < std::min<uint32_t>(count, 32); ++i) {
    Json d;
    d["id"] = ids[i];
    d["bounds"] = rect(platform::CGDisplayBounds(ids[i]));
    const platform::CGDisplayMode mode = platform::CGDisplayCopyDisplayMode(ids[i]);
    const size_t width = mode ? platform::CGDisplayModeGetWidth(mode) : 0;
    const size_t pixels = mode ? platform::CGDisplayModeGetPixelWidth(mode) : 0;
    d["scale"] = width ? number(double(pixels) / double(width)) : Json(1);
    if (mode) {
      d["mode"] = Json{{"width", width}, {"pixelWidth", pixels}};
    } else {
      d["mode"] = nullptr;
    }
    if (ids[i] == *mainId) d["main"] = true;
    list.push_back(d);
  }
  return list;
}

// ---- The window list ---------------------------------------------------------------------------

struct Window {
  int64_t number = 0;
  int32_t owner = 0;
  std::optional<platform::Rect> bounds;
  std::optional<double> alpha;
  int64_t layer = 0;
  std::string colour = "#808080";
  std::optional<int> ui;  // the recorded element the window shows
  bool ignoresPointer = false;
};

std::optional<double> numberIn(const platform::PlistDictionary& entry, std::string_view key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  const double* v = std::get_if<double>(&it->second.value);
  return v ? std::optional<double>(*v) : std::nullopt;
}

std::vector<Window> windowList() {
  std::vector<Window> out;
  const auto list = platform::CGWindowListCopyWindowInfo(platform::kCGWindowListOptionOnScreenOnly,
                                                         platform::kCGNullWindowID);
  if (!list) return out;
  for (const platform::PlistValue& value : *list) {
    const auto* entry = std::get_if<platform::PlistDictionary>(&value.value);
    if (!entry) continue;
    const auto number = numberIn(*entry, "kCGWindowNumber");
    const auto owner = numberIn(*entry, platform::kCGWindowOwnerPID);
    if (!number || !owner) continue;
    Window w;
    w.number = int64_t(*number);
    w.owner = int32_t(*owner);
    if (const auto it = entry->find(platform::kCGWindowBounds); it != entry->end()) {
      w.bounds = platform::CGRectMakeWithDictionaryRepresentation(it->second);
    }
    w.alpha = numberIn(*entry, platform::kCGWindowAlpha);
    w.layer = int64_t(numberIn(*entry, "kCGWindowLayer").value_or(0));
    out.push_back(w);
  }
  return out;
}

// The window's average colour, from its own image: drawn into a small bitmap and averaged,
// premultiplied pixels weighed by their alpha.
std::optional<std::string> averageColour(int64_t number) {
  const platform::CGImage image = platform::CGWindowListCreateImageLookedUp(
      platform::CGRectNull, platform::kCGWindowListOptionIncludingWindow, uint32_t(number),
      platform::kCGWindowImageBoundsIgnoreFraming | platform::kCGWindowImageNominalResolution);
  if (!image) return std::nullopt;
  constexpr size_t kSide = 16;
  const platform::CGColorSpace space = platform::CGColorSpaceCreateDeviceRGB();
  const platform::CGContext context = platform::CGBitmapContextCreate(
      nullptr, kSide, kSide, 8, kSide * 4, space, platform::kCGImageAlphaPremultipliedLast);
  if (!context) return std::nullopt;
  platform::CGContextSetInterpolationQuality(context, platform::kCGInterpolationHigh);
  platform::CGContextDrawImage(context, platform::Rect{0, 0, kSide, kSide}, image);
  const uint8_t* pixels = platform::CGBitmapContextGetData(context);
  if (!pixels) return std::nullopt;
  double sum[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < kSide * kSide; ++i) {
    for (int k = 0; k < 4; ++k) sum[k] += pixels[i * 4 + k];
  }
  const double alpha = sum[3] / double(kSide * kSide);
  auto channel = [&](int k) {
    return sum[3] > 0 ? int(std::lround(std::clamp(sum[k] / sum[3] * 255.0, 0.0, 255.0))) : 0;
  };
  char text[10];
  if (alpha >= 254.5) {
    std::snprintf(text, sizeof text, "#%02X%02X%02X", channel(0), channel(1), channel(2));
  } else {
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", channel(0), channel(1), channel(2),
                  int(std::lround(alpha)));
  }
  return text;
}

bool near(const platform::Rect& a, const platform::Rect& b) {
  return std::fabs(a.x - b.x) < 0.5 && std::fabs(a.y - b.y) < 0.5 &&
         std::fabs(a.width - b.width) < 0.5 && std::fabs(a.height - b.height) < 0.5;
}

// Finder's windows show the recorded window elements with their bounds, and its Desktop window
// the Desktop element.
void linkElements(std::vector<Window>& windows, int32_t finderPid, const Tree& tree) {
  for (Window& w : windows) {
    if (w.owner != finderPid || !w.bounds) continue;
    for (size_t i = 0; i < tree.elements.size(); ++i) {
      const Element& e = tree.elements[i];
      const bool window = e.text("AXRole") == "AXWindow" || e.text("AXSubrole") == "AXDesktop";
      const auto frame = e.frame();
      if (window && frame && near(*frame, *w.bounds)) {
        w.ui = int(i);
        break;
      }
    }
  }
}

// A window looks through to the one behind when the position query at its centre, where no
// window in front covers it, answers for the owner of a window behind instead of its own.
void findWindowsThatIgnoreThePointer(std::vector<Window>& windows) {
  const AXUIElement systemWide = platform::AXUIElementCreateSystemWide();
  for (size_t i = 0; i < windows.size(); ++i) {
    Window& w = windows[i];
    if (!w.bounds || w.bounds->width <= 0 || w.bounds->height <= 0) continue;
    const platform::Point centre{w.bounds->x + w.bounds->width / 2,
                                 w.bounds->y + w.bounds->height / 2};
    const bool covered =
        std::any_of(windows.begin(), windows.begin() + long(i), [&](const Window& f) {
          return !f.ignoresPointer && f.bounds && platform::CGRectContainsPoint(*f.bounds, centre);
        });
    if (covered) continue;
    AXUIElement hit;
    int32_t pid = 0;
    if (platform::AXUIElementCopyElementAtPosition(systemWide, float(centre.x), float(centre.y),
                                                   &hit) != platform::kAXErrorSuccess ||
        !hit || platform::AXUIElementGetPid(hit, &pid) != platform::kAXErrorSuccess ||
        pid == w.owner) {
      continue;
    }
    w.ignoresPointer =
        std::any_of(windows.begin() + long(i) + 1, windows.end(), [&](const Window& b) {
          return b.owner == pid && b.bounds && platform::CGRectContainsPoint(*b.bounds, centre);
        });
  }
}

// ---- Files -------------------------------------------------------------------------------------

struct Files {
  std::vector<std::string> shownFolders;
  std::vector<std::string> named;  // by AXURL or AXDocument
  std::optional<std::string> desktop;
};

// The path of the file a file URL stands for: a path URL's own path, a file-reference URL's
// file as it is now; nothing for a reference whose file has gone.
std::optional<std::string> filePathOf(const platform::Url& url) {
  if (!platform::isFileURL(url)) return std::nullopt;
  const auto path = platform::filePathURL(url);
  if (!path) return std::nullopt;
  return platform::urlPath(*path);
}

std::optional<std::string> filePathOf(const std::string& urlText) {
  const auto url = platform::urlFromString(urlText);
  if (!url) return std::nullopt;
  return filePathOf(*url);
}

// Whether the URL is a file-reference URL ("file:///.file/id=6571367.2773272"), which names a
// file by its identity, not by its path.
bool isFileReference(const platform::Url& url) {
  return platform::isFileURL(url) && platform::urlPath(url).rfind("/.file/id=", 0) == 0;
}

bool isFolder(const std::string& path) {
  bool folder = false;
  return platform::fileExistsAtPath(path, &folder) && folder;
}

// The columns of items in the window's column view (a browser's strip of scroll areas, each
// holding a list, or in older releases its items' texts; a file's preview is not one): each one
// left of the last shows the folder one level above the next.
int columnsOfItems(const Tree& tree, int window) {
  int columns = 0;
  std::vector<int> pending{window};
  while (!pending.empty()) {
    const Element& e = tree.elements[size_t(pending.back())];
    pending.pop_back();
    if (e.text("AXRole") != "AXBrowser") {
      pending.insert(pending.end(), e.children.begin(), e.children.end());
      continue;
    }
    for (int strip : e.children) {
      for (int column : tree.elements[size_t(strip)].children) {
        if (tree.elements[size_t(column)].text("AXRole") != "AXScrollArea") continue;
        const auto& inside = tree.elements[size_t(column)].children;
        columns += std::any_of(inside.begin(), inside.end(), [&](int c) {
          const auto role = tree.elements[size_t(c)].text("AXRole");
          return role == "AXList" || role == "AXStaticText";
        });
      }
    }
  }
  return columns;
}

std::string parentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

Files namedFiles(const Tree& tree) {
  Files files;
  for (size_t index = 0; index < tree.elements.size(); ++index) {
    const Element& e = tree.elements[index];
    std::optional<std::string> document;
    if (const auto text = e.text("AXDocument")) document = filePathOf(*text);
    if (document) files.named.push_back(*document);
    if (const auto* url = e.value<platform::Url>("AXURL"); url && platform::isFileURL(*url)) {
      if (const auto path = filePathOf(*url)) files.named.push_back(*path);
    } else if (const auto text = e.text("AXURL")) {
      // A URL given as text, as some elements answer: the helper takes it too.
      if (const auto path = filePathOf(*text)) files.named.push_back(*path);
    }
    if (e.text("AXRole") != "AXWindow") continue;
    std::optional<std::string> shown;
    const auto title = e.text("AXTitle");
    if (document && isFolder(*document)) {
      shown = document;
    } else if (title && !title->empty() && (*title)[0] == '/' && isFolder(*title)) {
      shown = title;
    }
    if (!shown) continue;
    files.shownFolders.push_back(*shown);
    // The folders the columns left of the last one show.
    for (int up = columnsOfItems(tree, int(index)); up > 1 && *shown != "/"; --up) {
      shown = parentFolder(*shown);
      files.shownFolders.push_back(*shown);
    }
  }
  const auto desktop =
      platform::URLsForDirectory(platform::NSDesktopDirectory, platform::NSUserDomainMask);
  if (!desktop.empty() && platform::isFileURL(desktop.front())) {
    files.desktop = platform::urlPath(desktop.front());
    files.shownFolders.push_back(*files.desktop);
  }
  return files;
}

struct FileEntry {
  bool folder = false;
  bool extensionHidden = false;
  std::optional<std::string> displayName;
};

std::string lastName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<FileEntry> describe(const std::string& path) {
  bool folder = false;
  if (!platform::fileExistsAtPath(path, &folder)) return std::nullopt;
  FileEntry entry;
  entry.folder = folder;
  const std::string name = lastName(path);
  const std::string shown = platform::displayNameAtPath(path);
  if (shown == name) return entry;
  if (!folder && shown == splitExtension(name).first) {
    entry.extensionHidden = true;
  } else {
    entry.displayName = shown;
  }
  return entry;
}

std::map<std::string, FileEntry> fileEntries(const Files& files, const Options& options) {
  std::map<std::string, FileEntry> entries;
  auto add = [&](const std::string& path) {
    if (path.empty() || path[0] != '/' || path == "/" || entries.contains(path)) return;
    if (auto entry = describe(path)) entries.emplace(path, *entry);
  };
  for (const std::string& folder : files.shownFolders) {
    add(folder);
    auto names = platform::contentsOfDirectoryAtPath(folder);
    if (!names) continue;
    std::sort(names->begin(), names->end());
    size_t taken = 0;
    for (const std::string& name : *names) {
      // Finder does not show names that start with a dot.
      if (name.empty() || name[0] == '.') continue;
      if (taken++ == options.maxFolderEntries) break;
      add(folder == "/" ? "/" + name : folder + "/" + name);
    }
  }
  for (const std::string& path : files.named) add(path);
  return entries;
}

// ---- Elements ----------------------------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>> kTextKeys = {
    {"AXRole", "role"},
    {"AXSubrole", "subrole"},
    {"AXIdentifier", "identifier"},
    {"AXDescription", "description"},
    {"AXTitle", "title"},
    {"AXValue", "value"},
    {"AXFilename", "filename"},
    {"AXDocument", "document"},
};

// Attributes whose value is an array of elements (besides AXChildren, which the nesting says):
// written as the recorded members, in order.
constexpr const char* kElementLists[] = {"AXSelectedChildren", "AXSelectedRows", "AXContents",
                                         "AXWindows"};

class ElementWriter {
 public:
  ElementWriter(const Tree& tree, PathMap& paths) : tree_(tree), paths_(paths) {}

  // Marks the elements something refers to, so they are written with their names.
  void refer(int index) { named_.insert(index); }
  void findReferences() {
    for (size_t i = 0; i < tree_.elements.size(); ++i) {
      const Element& e = tree_.elements[i];
      if (const auto w = windowReference(int(i)); w && *w >= 0) refer(*w);
      for (const char* list : kElementLists) {
        for (int member : recordedElements(e, list)) refer(member);
      }
      if (const auto listed = recordedElements(e, "AXChildren");
          e.value<std::vector<AXUIElement>>("AXChildren") && listed != e.children) {
        for (int member : listed) refer(member);
      }
      // Any other attribute whose value is a recorded element.
      for (const auto& [attribute, answer] : e.answers) {
        if (attribute == "AXWindow") continue;
        const AXValue* v = std::get_if<AXValue>(&answer);
        const AXUIElement* element = v ? std::get_if<AXUIElement>(v) : nullptr;
        if (element) {
          if (const auto found = tree_.find(*element)) refer(*found);
        }
      }
    }
  }

  static std::string nameOf(int index) { return "e" + std::to_string(index + 1); }

  Json write(int index) {
    const Element& e = tree_.elements[size_t(index)];
    Json out;
    if (named_.contains(index)) out["name"] = nameOf(index);
    Json attributes = Json::object();
    for (const auto& [attribute, key] : kTextKeys) {
      if (const std::string* s = e.value<std::string>(attribute)) {
        out[key] = written(index, attribute, *s);
      } else if (const Answer* a = e.answer(attribute)) {
        attributes[attribute] = notation(*a);
      }
    }
    if (const auto* url = e.value<platform::Url>("AXURL")) {
      out["url"] = urlValue(*url);
    } else if (const std::string* text = e.value<std::string>("AXURL")) {
      // A URL given as text stays text.
      attributes["AXURL"] = urlTextValue(*text);
    } else if (const Answer* a = e.answer("AXURL")) {
      attributes["AXURL"] = notation(*a);
    }
    if (const auto frame = e.frame()) {
      out["frame"] = rect(*frame);
    } else {
      for (const char* name : {"AXPosition", "AXSize"}) {
        if (const Answer* a = e.answer(name)) attributes[name] = notation(*a);
      }
    }
    if (e.hitStops) out["hitStops"] = true;
    if (!e.settable.empty()) {
      Json settable = Json::object();
      for (const std::string& name : e.settable) settable[name] = true;
      out["settable"] = settable;
    }
    if (const Answer* a = e.answer("AXSelected")) attributes["AXSelected"] = notation(*a);
    for (const char* list : kElementLists) {
      if (e.value<std::vector<AXUIElement>>(list)) {
        Json names = Json::array();
        for (int member : recordedElements(e, list)) names.push_back(nameOf(member));
        attributes[list] = Json{{"elements", names}};
      } else if (const Answer* a = e.answer(list)) {
        attributes[list] = notation(*a);
      }
    }
    for (const char* single : {"AXTitleUIElement", "AXIndex", "AXMainWindow"}) {
      if (const Answer* a = e.answer(single)) attributes[single] = notation(*a);
    }
    if (const auto w = windowReference(index)) {
      if (*w >= 0) {
        attributes["AXWindow"] = Json{{"element", nameOf(*w)}};
      } else {
        attributes["AXWindow"] = notation(*e.answer("AXWindow"));
      }
    }
    if (const Answer* a = e.answer("AXChildren"); a && !std::holds_alternative<AXValue>(*a)) {
      attributes["AXChildren"] = notation(*a);
    } else if (const auto listed = recordedElements(e, "AXChildren"); a && listed != e.children) {
      // Elements recorded below this one that its AXChildren does not list (its AXContents
      // does): the nesting holds them, the attribute says what AXChildren answers.
      Json names = Json::array();
      for (int member : listed) names.push_back(nameOf(member));
      attributes["AXChildren"] = Json{{"elements", names}};
    }
    if (!attributes.empty()) out["attributes"] = attributes;
    if (!e.children.empty()) {
      Json children = Json::array();
      for (int child : e.children) children.push_back(write(child));
      out["children"] = children;
    }
    return out;
  }

 private:
  // Roles are the interface's own words; an item's title, value and file name are the user's
  // (all of them: a file that has gone still has a personal name), except the application's
  // title; other text (descriptions, identifiers) is kept unless it holds a personal name.
  std::string written(int index, const std::string& attribute, const std::string& text) {
    if (attribute == "AXRole" || attribute == "AXSubrole") return text;
    const bool shown =
        attribute == "AXTitle" || attribute == "AXValue" || attribute == "AXFilename";
    return shown && index != 0 ? paths_.shownName(text) : paths_.text(text);
  }

  // The members of an element-array attribute that were recorded, in order.
  std::vector<int> recordedElements(const Element& e, const char* attribute) const {
    std::vector<int> out;
    const auto* list = e.value<std::vector<AXUIElement>>(attribute);
    if (!list) return out;
    for (const AXUIElement& handle : *list) {
      if (const auto found = tree_.find(handle)) out.push_back(*found);
    }
    return out;
  }

  // Where the element's AXWindow answer differs from the nearest AXWindow above it (which the
  // scene derives): the recorded window it names (an index), -1 for an answer written as it came
  // (no value, a failure, a window that was not recorded, another kind), or nothing when the
  // nesting says it already.
  std::optional<int> windowReference(int index) const {
    const Element& e = tree_.elements[size_t(index)];
    const Answer* a = e.answer("AXWindow");
    if (!a) return std::nullopt;
    std::optional<int> nearest;
    for (int up = e.parent; up >= 0; up = tree_.elements[size_t(up)].parent) {
      if (tree_.elements[size_t(up)].text("AXRole") == "AXWindow") {
        nearest = up;
        break;
      }
    }
    if (const auto* window = e.value<AXUIElement>("AXWindow")) {
      const auto found = tree_.find(*window);
      if (found && found == nearest) return std::nullopt;
      if (found) return *found;
      return nearest ? std::optional<int>(-1) : std::nullopt;
    }
    const AXError* failure = std::get_if<AXError>(a);
    if (!nearest && failure && *failure == platform::kAXErrorNoValue) return std::nullopt;
    return -1;
  }

  // A URL as the scene holds it: its text, or, for a file-reference URL to a recorded file,
  // {"fileReference": "$ROOT/..."}, which the simulator turns into a reference of its own to that
  // file. A reference whose file has gone, or lies outside the root, is kept as it came.
  Json urlValue(const platform::Url& url) {
    if (!isFileReference(url)) return paths_.url(url);
    const auto path = filePathOf(url);
    if (!path) return url.text;
    const std::string mapped = paths_.path(*path);
    if (mapped == *path) return url.text;
    return Json{{"fileReference", mapped}};
  }

  // A URL given as text, as the scene holds it: text, or, for text that spells a file-reference
  // URL to a recorded file, {"fileReferenceText": "$ROOT/..."}, which the simulator turns into
  // text that spells a reference of its own to that file.
  Json urlTextValue(const std::string& text) {
    const auto url = platform::urlFromString(text);
    if (url && isFileReference(*url)) {
      const Json value = urlValue(*url);
      if (value.is_object()) return Json{{"fileReferenceText", value["fileReference"]}};
    }
    return paths_.text(text);
  }

  Json notation(const Answer& answer) {
    if (std::holds_alternative<NoValue>(answer)) return nullptr;
    if (const AXError* failure = std::get_if<AXError>(&answer)) {
      return Json{{"failure", int(*failure)}};
    }
    const AXValue& v = std::get<AXValue>(answer);
    if (const auto* s = std::get_if<std::string>(&v)) return paths_.text(*s);
    if (const auto* url = std::get_if<platform::Url>(&v)) {
      const Json value = urlValue(*url);
      return value.is_string() ? Json{{"url", value}} : value;
    }
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* d = std::get_if<double>(&v)) return number(*d);
    if (const auto* element = std::get_if<AXUIElement>(&v)) {
      if (const auto found = tree_.find(*element)) return Json{{"element", nameOf(*found)}};
      return Json{{"other", nullptr}};
    }
    if (const auto* boxed = std::get_if<platform::AXBoxedValue>(&v)) {
      switch (boxed->type) {
        case platform::kAXValueCGPointType:
          return Json{{"point", Json::array({number(boxed->a), number(boxed->b)})}};
        case platform::kAXValueCGSizeType:
          return Json{{"size", Json::array({number(boxed->a), number(boxed->b)})}};
        case platform::kAXValueCGRectType:
          return Json{{"rect", rect(platform::Rect{boxed->a, boxed->b, boxed->c, boxed->d})}};
        case platform::kAXValueCFRangeType:
          return Json{{"range", Json::array({number(boxed->a), number(boxed->b)})}};
        case platform::kAXValueAXErrorType:
          return Json{{"failure", int(boxed->a)}};
      }
    }
    return Json{{"other", nullptr}};
  }

  const Tree& tree_;
  PathMap& paths_;
  std::set<int> named_;
};

int32_t finderProcess() {
  for (const auto& app : platform::runningApplicationsWithBundleIdentifier(kFinder)) {
    if (!platform::isTerminated(app)) return platform::processIdentifier(app);
  }
  return 0;
}

}  // namespace

std::optional<std::string> permissionProblem() {
  if (platform::AXIsProcessTrusted()) return std::nullopt;
  return "the Accessibility permission is missing: grant it to this program (or the terminal "
         "that runs it) in System Settings > Privacy & Security > Accessibility";
}

std::optional<Json> recordScene(const Options& options, std::string* problem) {
  if (auto missing = permissionProblem()) {
    *problem = std::move(*missing);
    return std::nullopt;
  }
  const int32_t finder = finderProcess();
  if (finder == 0) {
    *problem = "Finder is not running";
    return std::nullopt;
  }
  const bool screenRecording = platform::CGPreflightScreenCaptureAccess();
  std::vector<Window> windows = windowList();
  Tree tree = readFinderTree(finder, options);
  findHitStops(tree);
  linkElements(windows, finder, tree);
  findWindowsThatIgnoreThePointer(windows);
  if (screenRecording) {
    for (Window& w : windows) {
      if (const auto colour = averageColour(w.number)) w.colour = *colour;
    }
  }

  const Files files = namedFiles(tree);
  const std::map<std::string, FileEntry> entries = fileEntries(files, options);
  std::vector<std::string> paths;
  for (const auto& [path, entry] : entries) paths.push_back(path);
  std::vector<std::string> privateNames;
  if (files.desktop) {
    // The home folder's name is the user's.
    const std::string home = files.desktop->substr(0, files.desktop->rfind('/'));
    privateNames.push_back(lastName(home));
  }
  PathMap map(paths, options.anonymise, privateNames);

  Json scene;
  Json& recording = scene["recording"];
  recording["tool"] = "vennick-record-scene";
  recording["format"] = 2;
  recording["recordedAt"] = nowText();
  recording["os"] = versionText();
  recording["point"] = options.point
                           ? Json::array({number(options.point->x), number(options.point->y)})
                           : Json(nullptr);
  recording["maxDepth"] = options.maxDepth;
  recording["maxElements"] = options.maxElements;
  recording["truncated"] = tree.truncated;
  recording["anonymised"] = options.anonymise;
  recording["colours"] = screenRecording ? "screen" : "neutral";
  scene["os"] = versionText();
  scene["permissions"] = Json{{"accessibility", true}, {"screenRecording", screenRecording}};
  const auto appearance = platform::userDefaultsStringForKey("AppleInterfaceStyle");
  scene["appearance"] = appearance ? Json(*appearance) : Json(nullptr);
  uint32_t mainId = 0;
  scene["displays"] = displays(&mainId);
  scene["mainDisplay"] = mainId;
  if (files.desktop && map.path(*files.desktop) != *files.desktop) {
    scene["desktopFolder"] = map.path(*files.desktop);
  }

  std::vector<std::pair<std::string, Json>> fileList;
  for (const auto& [path, entry] : entries) {
    const std::string mapped = map.path(path);
    if (mapped == path) continue;  // outside the root: never the case, but never made either
    Json f;
    f["path"] = mapped;
    if (entry.folder) f["folder"] = true;
    if (entry.extensionHidden) f["extensionHidden"] = true;
    if (entry.displayName) f["displayName"] = map.name(*entry.displayName);
    fileList.emplace_back(mapped, f);
  }
  std::sort(fileList.begin(), fileList.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json& filesJson = scene["files"] = Json::array();
  for (auto& [path, f] : fileList) filesJson.push_back(std::move(f));

  ElementWriter writer(tree, map);
  writer.findReferences();
  for (const Window& w : windows) {
    if (w.ui) writer.refer(*w.ui);
  }
  // Every attribute Finder lets be written is named on its element: nothing else is.
  scene["settableDefaults"] = false;
  Json& apps = scene["apps"] = Json::array();
  std::vector<int32_t> owners{finder};
  for (const Window& w : windows) {
    if (std::find(owners.begin(), owners.end(), w.owner) == owners.end()) owners.push_back(w.owner);
  }
  for (const int32_t pid : owners) {
    Json app;
    app["pid"] = pid;
    const auto running = platform::runningApplicationWithProcessIdentifier(pid);
    // A window owner that runs no application (the window server's menu bar) has no interface to
    // answer for its windows: written as an application, it would answer the position query.
    if (!running && pid != finder) continue;
    if (running) {
      if (const auto bundle = platform::bundleIdentifier(running)) app["bundleId"] = *bundle;
    }
    app["ui"] =
        pid == finder && !tree.elements.empty() ? writer.write(0) : Json{{"role", "AXApplication"}};
    apps.push_back(app);
  }
  Json& windowsJson = scene["windows"] = Json::array();
  for (const Window& w : windows) {
    Json entry;
    entry["number"] = w.number;
    entry["owner"] = w.owner;
    entry["bounds"] = w.bounds ? rect(*w.bounds) : Json(nullptr);
    entry["alpha"] = w.alpha ? number(*w.alpha) : Json(nullptr);
    entry["layer"] = w.layer;
    entry["color"] = w.colour;
    if (w.ui) entry["ui"] = ElementWriter::nameOf(*w.ui);
    if (w.ignoresPointer) entry["ignoresPointer"] = true;
    windowsJson.push_back(entry);
  }
  return scene;
}

}  // namespace vennick::record
