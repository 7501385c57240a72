// Scene files: reading a JSON scene into a world, its private root with the files it asks for,
// the embedded default scene, and the world the process starts with.
#include "platform/sim/scene.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/sim/control.h"
#include "platform/sim/sim.h"

namespace sim {
namespace {

using nlohmann::json;

// A reading failure at a place in the scene; caught inside parseScene, never leaves this file.
struct SceneFault {
  std::string pointer;
  std::string expected;
};

std::string child(const std::string& pointer, std::string_view key) {
  std::string escaped;
  for (char c : key) {
    if (c == '~')
      escaped += "~0";
    else if (c == '/')
      escaped += "~1";
    else
      escaped += c;
  }
  return pointer + "/" + escaped;
}
std::string child(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

[[noreturn]] void fault(const std::string& pointer, std::string expected) {
  throw SceneFault{pointer, std::move(expected)};
}

// The deepest nesting of arrays and objects a scene or a control request may hold: room for
// elements nested 200 deep (two levels each) with their attributes, while reading a value, which
// recurses, never comes near the end of the stack.
constexpr size_t kDeepestNesting = 512;
// The most values one array or object may hold: far more windows, elements or files than a
// desktop shows, few enough that a scene is read, or refused, within a second or two.
constexpr size_t kLargestContainer = 100000;

// Builds a document from the parser's events (the parser itself does not recurse), refusing
// what it would otherwise take silently: nesting deeper than kDeepestNesting, an array or object
// larger than kLargestContainer, a key twice in one object (the last would win), and a NUL in
// text or a key (it would cut a path short where the text reaches the system). The library's own
// filtering parser is not used: it rescans the enclosing array at the end of every object, which
// makes a long array of objects quadratic.
class CheckedDocument {
 public:
  json root;

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(value); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
  bool string(json::string_t& value) {
    if (value.find('\0') != std::string::npos) fault(here(), "text without a NUL character");
    return add(std::move(value));
  }
  bool binary(json::binary_t& value) { return add(std::move(value)); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool key(json::string_t& name) {
    if (name.find('\0') != std::string::npos) {  // named by its object: printed, it would be cut
      const std::string at = here();
      fault(at.substr(0, at.rfind('/')), "keys without a NUL character");
    }
    keys_.back() = name;
    if (open_.back()->contains(name)) fault(here(), "a key that appears once in its object");
    if (open_.back()->size() >= kLargestContainer)
      fault(here(), "at most " + std::to_string(kLargestContainer) + " keys in an object");
    slot_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  // The place of the value being added, as a JSON pointer.
  std::string here() const {
    std::string pointer;
    for (size_t i = 0; i < open_.size(); ++i) {
      const json& container = *open_[i];
      if (container.is_object())
        pointer = child(pointer, keys_[i]);
      else  // below the innermost level, the open child is the array's last element
        pointer = child(pointer, container.size() - (i + 1 < open_.size() ? 1 : 0));
    }
    return pointer;
  }
  template <class Value>
  bool add(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }
  json* place(json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      if (container.size() >= kLargestContainer)
        fault(here(), "at most " + std::to_string(kLargestContainer) + " values in an array");
      container.get_ref<json::array_t&>().push_back(std::move(value));
      return &container.get_ref<json::array_t&>().back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool open(json container) {
    if (open_.size() >= kDeepestNesting)
      fault(here(), "values nested at most " + std::to_string(kDeepestNesting) + " deep");
    json* placed = place(std::move(container));
    open_.push_back(placed);
    keys_.emplace_back();
    return true;
  }
  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  std::vector<json*> open_;        // the open arrays and objects, outermost first
  std::vector<std::string> keys_;  // in an open object: the key being read
  json* slot_ = nullptr;           // in the innermost object: the value under the last key
};

json parseJson(std::string_view text) {
  CheckedDocument document;
  json::sax_parse(text.begin(), text.end(), &document);
  return std::move(document.root);
}

template <class Keys>
void allowKeys(const json& object, const std::string& pointer, const Keys& keys) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (auto k : keys) known = known || k == key;
    if (known) continue;
    std::string list;
    for (auto k : keys) list += (list.empty() ? "" : ", ") + std::string(k);
    fault(child(pointer, key), "a known key (one of " + list + ")");
  }
}

const json& objectAt(const json& value, const std::string& pointer) {
  if (!value.is_object()) fault(pointer, "an object");
  return value;
}

double number(const json& value, const std::string& pointer) {
  if (!value.is_number()) fault(pointer, "a number");
  const double d = value.get<double>();
  if (!std::isfinite(d)) fault(pointer, "a finite number");
  return d;
}

int64_t integer(const json& value, const std::string& pointer, int64_t low, int64_t high) {
  if (!value.is_number_integer()) fault(pointer, "an integer");
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high))
    fault(pointer, "an integer from " + std::to_string(low) + " to " + std::to_string(high));
  const int64_t i = value.get<int64_t>();
  if (i < low || i > high)
    fault(pointer, "an integer from " + std::to_string(low) + " to " + std::to_string(high));
  return i;
}

bool boolean(const json& value, const std::string& pointer) {
  if (!value.is_boolean()) fault(pointer, "true or false");
  return value.get<bool>();
}

std::string text(const json& value, const std::string& pointer) {
  if (!value.is_string()) fault(pointer, "text");
  return value.get<std::string>();
}

std::vector<double> numbers(const json& value, const std::string& pointer, size_t count,
                            const char* what) {
  if (!value.is_array() || value.size() != count) fault(pointer, what);
  std::vector<double> out;
  for (size_t i = 0; i < count; ++i) out.push_back(number(value[i], child(pointer, i)));
  return out;
}

Rect rect(const json& value, const std::string& pointer) {
  const auto n = numbers(value, pointer, 4, "an array of four numbers [x, y, width, height]");
  return Rect{n[0], n[1], n[2], n[3]};
}

uint32_t colour(const json& value, const std::string& pointer) {
  const char* what = "a colour \"#RRGGBB\" or \"#RRGGBBAA\"";
  if (!value.is_string()) fault(pointer, what);
  const std::string s = value.get<std::string>();
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') fault(pointer, what);
  uint32_t c = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const char h = s[i];
    uint32_t digit;
    if (h >= '0' && h <= '9')
      digit = h - '0';
    else if (h >= 'a' && h <= 'f')
      digit = h - 'a' + 10;
    else if (h >= 'A' && h <= 'F')
      digit = h - 'A' + 10;
    else
      fault(pointer, what);
    c = c << 4 | digit;
  }
  return s.size() == 7 ? (c << 8 | 0xFF) : c;
}

std::string percentEncodedPath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
    if (plain && c != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Reads one scene; every place is named by its JSON pointer.
class SceneReader {
 public:
  explicit SceneReader(const SceneContext& context) : context_(context) {}

  Scene read(const json& doc) {
    const std::string top;
    objectAt(doc, top);
    // clang-format off
    allowKeys(doc, top,
              std::initializer_list<std::string_view>{
                  "timeScale", "os", "permissions", "appearance", "defaults", "displays",
                  "mainDisplay", "desktopColor", "apps", "elements", "windows", "windowListFails",
                  "capture", "desktopFolder", "temporaryDirectory", "hiddenExtensions", "files",
                  "pasteboardRefuses", "axLatency", "axMultipleNotImplemented", "behaviour"});
    // clang-format on
    World& w = scene_.world;
    if (doc.contains("timeScale")) {
      const double t = number(doc["timeScale"], "/timeScale");
      if (t <= 0) fault("/timeScale", "a number above 0");
      scene_.timeScale = t;
    }
    if (doc.contains("os")) readOs(doc["os"], "/os");
    if (doc.contains("permissions")) readPermissions(doc["permissions"], "/permissions");
    if (doc.contains("appearance")) {
      if (doc["appearance"].is_null())
        w.defaults.erase("AppleInterfaceStyle");
      else
        w.defaults["AppleInterfaceStyle"] = text(doc["appearance"], "/appearance");
    }
    if (doc.contains("defaults")) {
      const auto& d = objectAt(doc["defaults"], "/defaults");
      for (const auto& [key, value] : d.items())
        w.defaults[key] = text(value, child("/defaults", key));
    }
    if (doc.contains("displays")) readDisplays(doc["displays"], "/displays");
    if (doc.contains("mainDisplay"))
      w.mainDisplay =
          static_cast<uint32_t>(integer(doc["mainDisplay"], "/mainDisplay", 0, UINT32_MAX));
    if (doc.contains("desktopColor")) w.desktopColor = colour(doc["desktopColor"], "/desktopColor");
    if (doc.contains("apps")) readApps(doc["apps"], "/apps");
    if (doc.contains("elements")) {
      const auto& list = doc["elements"];
      if (!list.is_array()) fault("/elements", "an array of elements");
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
      w.axLatency = number(doc["axLatency"], "/axLatency");
      if (w.axLatency < 0) fault("/axLatency", "a number of seconds, 0 or more");
    }
    if (doc.contains("axMultipleNotImplemented"))
      w.axMultipleNotImplemented =
          boolean(doc["axMultipleNotImplemented"], "/axMultipleNotImplemented");
    if (doc.contains("behaviour")) readBehaviour(doc["behaviour"], "/behaviour");
    resolveReferences();
    scene_.names = names_;
    return std::move(scene_);
  }

 private:
  // ---- Placeholders ----

  std::string expanded(const json& value, const std::string& pointer) {
    return expandRoot(text(value, pointer), context_.root);
  }

  std::string path(const json& value, const std::string& pointer) {
    std::string p = expanded(value, pointer);
    if (p.empty() || p[0] != '/') fault(pointer, "an absolute path (it may begin with $ROOT)");
    return p;
  }

  int32_t pid(const json& value, const std::string& pointer) {
    if (value.is_string() && value.get<std::string>() == "$PARENT") return context_.parentPid;
    if (!value.is_number_integer()) fault(pointer, "a process id or \"$PARENT\"");
    return static_cast<int32_t>(integer(value, pointer, INT32_MIN, INT32_MAX));
  }

  // ---- Platform ----

  void readOs(const json& value, const std::string& pointer) {
    const char* what = "a version such as \"14.0\" or \"13.6.1\"";
    if (!value.is_string()) fault(pointer, what);
    const std::string s = value.get<std::string>();
    int parts[3] = {0, 0, 0};
    size_t count = 0, i = 0;
    while (count < 3) {
      size_t start = i;
      long v = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 6)
        v = v * 10 + (s[i++] - '0');
      if (i == start) fault(pointer, what);
      parts[count++] = static_cast<int>(v);
      if (i == s.size()) break;
      if (s[i] != '.') fault(pointer, what);
      ++i;
    }
    if (i != s.size()) fault(pointer, what);
    scene_.world.osMajor = parts[0];
    scene_.world.osMinor = parts[1];
    scene_.world.osPatch = parts[2];
  }

  void readPermissions(const json& value, const std::string& pointer) {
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

  // Where the simulator departs from the platform's behaviour on request, or tunes it.
  void readBehaviour(const json& value, const std::string& pointer) {
    objectAt(value, pointer);
    allowKeys(value, pointer,
              std::initializer_list<std::string_view>{"perHandleTimeouts", "tapCallbackBudget",
                                                      "revokedTapHold", "screenRecordingLive",
                                                      "axAnswersWithoutPermission"});
    World& w = scene_.world;
    if (value.contains("perHandleTimeouts"))
      w.perHandleTimeouts =
          boolean(value["perHandleTimeouts"], child(pointer, "perHandleTimeouts"));
    if (value.contains("tapCallbackBudget")) {
      const std::string at = child(pointer, "tapCallbackBudget");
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
      if (w.revokedTapHold < 0) fault(at, "a number of seconds, 0 or more");
    }
    if (value.contains("screenRecordingLive"))
      w.screenRecordingLive =
          boolean(value["screenRecordingLive"], child(pointer, "screenRecordingLive"));
    if (value.contains("axAnswersWithoutPermission"))
      w.axAnswersWithoutPermission = boolean(value["axAnswersWithoutPermission"],
                                             child(pointer, "axAnswersWithoutPermission"));
  }

  void readDisplays(const json& list, const std::string& pointer) {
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
      display.id = d.contains("id")
                       ? static_cast<uint32_t>(integer(d["id"], child(at, "id"), 1, UINT32_MAX))
                       : static_cast<uint32_t>(i + 1);
      if (!d.contains("bounds"))
        fault(child(at, "bounds"), "the display's bounds [x, y, width, height]");
      display.bounds = rect(d["bounds"], child(at, "bounds"));
      double scale = 1;
      if (d.contains("scale")) {
        scale = number(d["scale"], child(at, "scale"));
        if (scale <= 0 || scale > 16) fault(child(at, "scale"), "a scale above 0 and at most 16");
      }
      if (d.contains("mode")) {
        const std::string m = child(at, "mode");
        if (!d["mode"].is_null()) {
          objectAt(d["mode"], m);
          allowKeys(d["mode"], m, std::initializer_list<std::string_view>{"width", "pixelWidth"});
          if (!d["mode"].contains("width") || !d["mode"].contains("pixelWidth"))
            fault(m, "an object with \"width\" and \"pixelWidth\", or null");
          display.mode = DisplayMode{
              static_cast<size_t>(integer(d["mode"]["width"], child(m, "width"), 0, 1 << 20)),
              static_cast<size_t>(
                  integer(d["mode"]["pixelWidth"], child(m, "pixelWidth"), 0, 1 << 20))};
        }
      } else {
        const double width = std::fabs(display.bounds.width);
        display.mode = DisplayMode{static_cast<size_t>(width), static_cast<size_t>(width * scale)};
      }
      if (d.contains("main") && boolean(d["main"], child(at, "main"))) main = display.id;
      w.displays.push_back(display);
    }
    w.mainDisplay = main ? *main : (w.displays.empty() ? 0 : w.displays.front().id);
  }

  void readCapture(const json& value, const std::string& pointer) {
    objectAt(value, pointer);
    allowKeys(value, pointer,
              std::initializer_list<std::string_view>{
                  "contentDelay", "captureDelay", "contentFails", "captureFails",
                  "displaysMissingFromContent", "legacyAvailable", "legacyFails"});
    CaptureBehaviour& c = scene_.world.capture;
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
    if (value.contains("displaysMissingFromContent")) {
      const std::string at = child(pointer, "displaysMissingFromContent");
      const auto& list = value["displaysMissingFromContent"];
      if (!list.is_array()) fault(at, "an array of display ids");
      for (size_t i = 0; i < list.size(); ++i)
        c.displaysMissingFromContent.insert(
            static_cast<uint32_t>(integer(list[i], child(at, i), 0, UINT32_MAX)));
    }
  }

  // ---- Applications and elements ----

  void readApps(const json& list, const std::string& pointer) {
    if (!list.is_array()) fault(pointer, "an array of applications");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string at = child(pointer, i);
      const json& a = objectAt(list[i], at);
      allowKeys(a, at,
                std::initializer_list<std::string_view>{"pid", "bundleId", "terminated", "ui"});
      App app;
      if (!a.contains("pid")) fault(child(at, "pid"), "the application's process id");
      app.pid = pid(a["pid"], child(at, "pid"));
      if (a.contains("bundleId")) app.bundleId = text(a["bundleId"], child(at, "bundleId"));
      if (a.contains("terminated"))
        app.terminated = boolean(a["terminated"], child(at, "terminated"));
      if (a.contains("ui"))
        app.axRoot = readElement(a["ui"], child(at, "ui"), 0, app.pid, "AXApplication");
      scene_.world.apps.push_back(app);
    }
  }

  AXAttribute attribute(const json& v, const std::string& pointer) {
    if (v.is_null()) return AXNoValue{};
    if (v.is_string()) return expandRoot(v.get<std::string>(), context_.root);
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return number(v, pointer);
    const char* what =
        "text, a number, true/false, null (no value) or an object with one of the keys url, "
        "element, elements, values, point, size, rect, range, other, failure";
    if (!v.is_object() || v.size() != 1) fault(pointer, what);
    const auto first = v.begin();
    const std::string key = first.key();
    const json& inner = first.value();
    const std::string at = child(pointer, key);
    if (key == "url") return AXUrlObject{expanded(inner, at)};
    if (key == "element") return AXNodeRef{reference(inner, at)};
    if (key == "elements") {
      if (!inner.is_array()) fault(at, "an array of element names");
      std::vector<AXNodeRef> refs;
      for (size_t i = 0; i < inner.size(); ++i)
        refs.push_back(AXNodeRef{reference(inner[i], child(at, i))});
      return refs;
    }
    if (key == "point" || key == "size") {
      const auto n = numbers(inner, at, 2, "an array of two numbers");
      return platform::AXBoxedValue{
          key == "point" ? platform::kAXValueCGPointType : platform::kAXValueCGSizeType, n[0], n[1],
          0, 0};
    }
    if (key == "rect") {
      const auto n = numbers(inner, at, 4, "an array of four numbers");
      return platform::AXBoxedValue{platform::kAXValueCGRectType, n[0], n[1], n[2], n[3]};
    }
    if (key == "range") {
      const auto n = numbers(inner, at, 2, "an array of two numbers");
      return platform::AXBoxedValue{platform::kAXValueCFRangeType, n[0], n[1], 0, 0};
    }
    // An array whose members are not (all) elements: a kind the readers do not tell apart.
    if (key == "values") {
      if (!inner.is_array() || inner.empty()) fault(at, "a non-empty array of values");
      return platform::AXOtherValue{};
    }
    if (key == "other") return platform::AXOtherValue{};
    if (key == "failure")
      return AXFailure{static_cast<platform::AXError>(integer(inner, at, INT32_MIN, INT32_MAX))};
    fault(pointer, what);
  }

  // An element reference: a name, resolved once every element is known. Returns a placeholder
  // index into pending_ that resolveReferences replaces with the element's id.
  int reference(const json& value, const std::string& pointer) {
    if (immediate_ && value.is_number_integer()) {
      const int64_t id = integer(value, pointer, 1, INT32_MAX);
      if (!ids_.count(static_cast<int>(id))) fault(pointer, "the id of an element");
      return static_cast<int>(id);
    }
    if (!value.is_string() || value.get<std::string>().empty())
      fault(pointer, "the name of an element");
    if (immediate_) {
      auto found = names_.find(value.get<std::string>());
      if (found == names_.end()) fault(pointer, "the name of an element in the scene");
      return found->second;
    }
    pending_.push_back({value.get<std::string>(), pointer});
    return -static_cast<int>(pending_.size());
  }

  // The keys an element may carry besides "name" and "children".
  void applyElementFields(AXNode& node, const json& e, const std::string& pointer) {
    if (e.contains("pid")) node.pid = pid(e["pid"], child(pointer, "pid"));
    if (e.contains("role")) node.role = text(e["role"], child(pointer, "role"));
    if (e.contains("frame")) {
      if (e["frame"].is_null())
        node.frame.reset();
      else
        node.frame = rect(e["frame"], child(pointer, "frame"));
    }
    if (e.contains("delay")) {
      node.delay = number(e["delay"], child(pointer, "delay"));
      if (node.delay < 0) fault(child(pointer, "delay"), "a number of seconds, 0 or more");
    }
    if (e.contains("hitError")) {
      if (e["hitError"].is_null())
        node.hitError.reset();
      else
        node.hitError = static_cast<platform::AXError>(
            integer(e["hitError"], child(pointer, "hitError"), INT32_MIN, INT32_MAX));
    }
    if (e.contains("hitNoElement"))
      node.hitNoElement = boolean(e["hitNoElement"], child(pointer, "hitNoElement"));
    if (e.contains("pidFails")) node.pidFails = boolean(e["pidFails"], child(pointer, "pidFails"));
    if (e.contains("selectable"))
      node.selectable = boolean(e["selectable"], child(pointer, "selectable"));
    static const std::pair<const char*, const char*> shortcuts[] = {
        {"value", "AXValue"},           {"title", "AXTitle"},     {"filename", "AXFilename"},
        {"identifier", "AXIdentifier"}, {"subrole", "AXSubrole"}, {"description", "AXDescription"},
        {"document", "AXDocument"}};
    for (const auto& [key, attributeName] : shortcuts)
      if (e.contains(key)) node.attributes[attributeName] = expanded(e[key], child(pointer, key));
    if (e.contains("url"))
      node.attributes["AXURL"] = AXUrlObject{expanded(e["url"], child(pointer, "url"))};
    if (e.contains("attributes")) {
      const std::string at = child(pointer, "attributes");
      const auto& attrs = objectAt(e["attributes"], at);
      for (const auto& [key, value] : attrs.items())
        node.attributes[key] = attribute(value, child(at, key));
    }
  }

  int readElement(const json& e, const std::string& pointer, int parent, int32_t inheritedPid,
                  const char* defaultRole = "") {
    objectAt(e, pointer);
    allowKeys(e, pointer, kElementKeys);
    if (++depth_ > 200) fault(pointer, "elements nested at most 200 deep");
    World& w = scene_.world;
    AXNode node;
    node.id = static_cast<int>(w.nodes.size()) + 1;
    node.parent = parent;
    node.pid = inheritedPid;
    node.role = defaultRole;
    if (!e.contains("pid") && parent == 0 && inheritedPid == 0)
      fault(child(pointer, "pid"), "the process id of the element's application");
    applyElementFields(node, e, pointer);
    if (e.contains("name")) {
      const std::string name = text(e["name"], child(pointer, "name"));
      if (name.empty() || name.find_first_not_of("0123456789") == std::string::npos)
        fault(child(pointer, "name"), "a name that is not empty and not all digits");
      if (!names_.emplace(name, node.id).second)
        fault(child(pointer, "name"), "a name no other element has");
    }
    const int id = node.id;
    const int32_t nodePid = node.pid;
    w.nodes[id] = std::move(node);
    if (e.contains("children")) {
      const std::string at = child(pointer, "children");
      const auto& list = e["children"];
      if (!list.is_array()) fault(at, "an array of elements");
      for (size_t i = 0; i < list.size(); ++i) {
        const int c = readElement(list[i], child(at, i), id, nodePid);
        w.nodes[id].children.push_back(c);
      }
    }
    --depth_;
    return id;
  }

 public:
  // For changes made through the control channel: names resolve against `names` at once, and
  // elements may also be named by their id.
  void useNames(const std::map<std::string, int>& names, const World& world) {
    names_ = names;
    for (const auto& [id, node] : world.nodes) ids_.insert(id);
    immediate_ = true;
  }

  AXAttribute attributeNow(const json& v) {
    AXAttribute value = attribute(v, "");
    return value;
  }

  void changeElement(AXNode& node, const json& e) {
    objectAt(e, "");
    allowKeys(e, "", kChangeElementKeys);
    AXNode changed = node;
    applyElementFields(changed, e, "");
    node = std::move(changed);
  }

  void changeWindow(Window& window, const json& v) {
    objectAt(v, "");
    allowKeys(v, "", kChangeWindowKeys);
    Window changed = window;
    applyWindowFields(changed, v, "");
    window = std::move(changed);
  }

 private:
  static constexpr std::string_view kElementKeys[] = {
      "name",       "role",        "pid",      "frame",        "attributes",
      "children",   "delay",       "hitError", "hitNoElement", "pidFails",
      "selectable", "value",       "title",    "filename",     "identifier",
      "subrole",    "description", "url",      "document"};
  static constexpr std::string_view kChangeElementKeys[] = {
      "role",         "pid",      "frame",       "attributes", "delay",   "hitError",
      "hitNoElement", "pidFails", "selectable",  "value",      "title",   "filename",
      "identifier",   "subrole",  "description", "url",        "document"};
  static constexpr std::string_view kChangeWindowKeys[] = {
      "owner",    "bounds", "alpha",          "onScreen",
      "color",    "ui",     "ignoresPointer", "hasOwningApplication",
      "rawEntry", "layer"};

  void resolveReferences() {
    auto resolve = [&](int& id) {
      if (id >= 0) return;
      const auto& [name, pointer] = pending_[static_cast<size_t>(-id - 1)];
      auto found = names_.find(name);
      if (found == names_.end()) fault(pointer, "the name of an element in the scene");
      id = found->second;
    };
    for (auto& [id, node] : scene_.world.nodes)
      for (auto& [attrName, value] : node.attributes) {
        if (auto* ref = std::get_if<AXNodeRef>(&value)) resolve(ref->id);
        if (auto* refs = std::get_if<std::vector<AXNodeRef>>(&value))
          for (auto& r : *refs) resolve(r.id);
      }
    for (auto& window : scene_.world.windows) resolve(window.axNode);
  }

  // ---- Windows ----

  static platform::PlistValue plist(const json& v) {
    platform::PlistValue out;
    if (v.is_boolean())
      out.value = v.get<bool>();
    else if (v.is_number())
      out.value = v.get<double>();
    else if (v.is_string())
      out.value = v.get<std::string>();
    else if (v.is_array()) {
      platform::PlistArray a;
      for (const auto& item : v) a.push_back(plist(item));
      out.value = std::move(a);
    } else if (v.is_object()) {
      platform::PlistDictionary d;
      for (const auto& [key, item] : v.items()) d[key] = plist(item);
      out.value = std::move(d);
    }
    return out;
  }

  void applyWindowFields(Window& win, const json& v, const std::string& at) {
    if (v.contains("owner")) win.ownerPid = pid(v["owner"], child(at, "owner"));
    if (v.contains("bounds")) {
      if (v["bounds"].is_null())
        win.bounds.reset();
      else
        win.bounds = rect(v["bounds"], child(at, "bounds"));
    }
    if (v.contains("alpha")) {
      if (v["alpha"].is_null())
        win.alpha.reset();
      else
        win.alpha = number(v["alpha"], child(at, "alpha"));
    }
    if (v.contains("onScreen")) win.onScreen = boolean(v["onScreen"], child(at, "onScreen"));
    if (v.contains("color")) win.color = colour(v["color"], child(at, "color"));
    if (v.contains("ui")) win.axNode = v["ui"].is_null() ? 0 : reference(v["ui"], child(at, "ui"));
    if (v.contains("ignoresPointer"))
      win.ignoresPointer = boolean(v["ignoresPointer"], child(at, "ignoresPointer"));
    if (v.contains("layer"))
      win.layer = static_cast<int>(integer(v["layer"], child(at, "layer"), INT32_MIN, INT32_MAX));
    if (v.contains("hasOwningApplication"))
      win.hasOwningApplication =
          boolean(v["hasOwningApplication"], child(at, "hasOwningApplication"));
    if (v.contains("rawEntry")) {
      if (v["rawEntry"].is_null())
        win.rawEntry.reset();
      else
        win.rawEntry = plist(v["rawEntry"]);
    }
  }

  void readWindows(const json& list, const std::string& pointer) {
    if (!list.is_array()) fault(pointer, "an array of windows, frontmost first");
    World& w = scene_.world;
    std::unordered_set<int> numbers;  // a scene may hold a great many windows
    numbers.reserve(list.size());
    w.windows.reserve(w.windows.size() + list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string at = child(pointer, i);
      const json& v = objectAt(list[i], at);
      allowKeys(v, at,
                std::initializer_list<std::string_view>{
                    "number", "owner", "bounds", "alpha", "onScreen", "color", "ui",
                    "ignoresPointer", "hasOwningApplication", "rawEntry", "layer"});
      Window win;
      win.number = v.contains("number")
                       ? static_cast<int>(integer(v["number"], child(at, "number"), 1, INT32_MAX))
                       : static_cast<int>(i + 1);
      if (!numbers.insert(win.number).second)
        fault(child(at, "number"), "a number no other window has");
      applyWindowFields(win, v, at);
      w.windows.push_back(win);
    }
  }

  // ---- Files ----

  void readFiles(const json& list, const std::string& pointer) {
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
      const std::string prefix = context_.root + "/";
      if (file.path.compare(0, prefix.size(), prefix) != 0 || file.path.size() == prefix.size())
        fault(child(at, "path"), "a path beginning with $ROOT/");
      for (const auto& part : std::filesystem::path(file.path.substr(prefix.size())))
        if (part == ".." || part == ".") fault(child(at, "path"), "a path without . or .. parts");
      while (file.path.size() > 1 && file.path.back() == '/') file.path.pop_back();
      if (f.contains("folder")) file.folder = boolean(f["folder"], child(at, "folder"));
      if (f.contains("text")) {
        if (file.folder) fault(child(at, "text"), "no text for a folder");
        file.text = text(f["text"], child(at, "text"));
      }
      if (f.contains("extensionHidden") &&
          boolean(f["extensionHidden"], child(at, "extensionHidden")))
        scene_.world.hiddenExtensions.insert(file.path);
      if (f.contains("displayName"))
        scene_.world.displayNames[file.path] = text(f["displayName"], child(at, "displayName"));
      scene_.files.push_back(std::move(file));
    }
  }

  const SceneContext& context_;
  Scene scene_;
  std::map<std::string, int> names_;
  std::vector<std::pair<std::string, std::string>> pending_;  // name, pointer
  std::set<int> ids_;
  bool immediate_ = false;
  int depth_ = 0;
};

// ---- The scene loaded last ---------------------------------------------------------------------

std::mutex& loadedMutex() {
  static std::mutex m;
  return m;
}
std::string& loadedRoot() {
  static std::string root;
  return root;
}
std::map<std::string, int>& loadedNames() {
  static std::map<std::string, int> names;
  return names;
}

std::optional<std::string> makeRoot(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string templ = base + "/vennick-scene-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    *error = "cannot make a private folder in " + base + ": " + std::strerror(errno);
    return std::nullopt;
  }
  chmod(templ.c_str(), 0700);
  return templ;
}

bool createFiles(const std::vector<SceneFile>& files, std::string* error) {
  for (const auto& file : files) {
    std::error_code ec;
    const std::filesystem::path p(file.path);
    std::filesystem::create_directories(file.folder ? p : p.parent_path(), ec);
    if (ec) {
      *error = "cannot create " + file.path + ": " + ec.message();
      return false;
    }
    if (file.folder) continue;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << file.text;
    if (!out) {
      *error = "cannot write " + file.path;
      return false;
    }
  }
  return true;
}

// The helper ends with _exit, or by a signal, so nothing of it runs at the end: a small shell
// started now waits for the end of a pipe whose only writer is this process, then removes the
// root. The pipe ends however the process ends.
void removeRootWhenProcessEnds(const std::string& root) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  const char* script = "trap '' INT HUP TERM; cat >/dev/null; rm -rf -- \"$1\"";
  char* const argv[] = {const_cast<char*>("sh"),         const_cast<char*>("-c"),
                        const_cast<char*>(script),       const_cast<char*>("vennick-scene-cleanup"),
                        const_cast<char*>(root.c_str()), nullptr};
  char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t pid = 0;
  ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  // ends[1] stays open (close-on-exec) for the rest of the process's life.
}

[[noreturn]] void failLoading(const std::string& message) {
  std::fprintf(stderr, "vennick simulator: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

std::string expandRoot(std::string_view text, std::string_view root) {
  const bool url = text.substr(0, 7) == "file://";
  const std::string replacement = url ? percentEncodedPath(root) : std::string(root);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 5) == "$ROOT") {
      out += replacement;
      i += 5;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::optional<Scene> parseScene(std::string_view jsonText, std::string_view name,
                                const SceneContext& context, std::string* error) {
  json doc;
  try {
    doc = parseJson(jsonText);
  } catch (const SceneFault& f) {
    *error = std::string(name) + ": " + (f.pointer.empty() ? "/" : f.pointer) + ": expected " +
             f.expected;
    return std::nullopt;
  } catch (const json::parse_error& e) {
    *error =
        std::string(name) + ": not valid JSON at byte " + std::to_string(e.byte) + ": " + e.what();
    return std::nullopt;
  } catch (const json::exception& e) {  // a number too large for a double, for one
    *error = std::string(name) + ": not readable JSON: " + e.what();
    return std::nullopt;
  } catch (const std::exception& e) {  // memory ran out, for one
    *error = std::string(name) + ": " + e.what();
    return std::nullopt;
  }
  try {
    SceneReader reader(context);
    return reader.read(doc);
  } catch (const SceneFault& f) {
    *error = std::string(name) + ": " + (f.pointer.empty() ? "/" : f.pointer) + ": expected " +
             f.expected;
  } catch (const std::exception& e) {
    *error = std::string(name) + ": " + e.what();
  }
  return std::nullopt;
}

namespace {

// tryLoadScene, with the root removed when the process ends if `removeRootAtExit`: the watcher
// starts before the scene is read, so that not even a crash while loading leaves the root behind.
std::optional<World> loadWithRoot(std::string_view jsonText, std::string_view name,
                                  std::string* error, bool removeRootAtExit) {
  auto root = makeRoot(error);
  if (!root) return std::nullopt;
  if (removeRootAtExit) removeRootWhenProcessEnds(*root);
  SceneContext context{*root, static_cast<int32_t>(getppid())};
  std::optional<Scene> scene;
  try {
    scene = parseScene(jsonText, name, context, error);
    std::string fileError;
    if (scene && !createFiles(scene->files, &fileError)) {
      *error = std::string(name) + ": " + fileError;
      scene.reset();
    }
  } catch (const std::exception& e) {  // memory ran out, for one
    *error = std::string(name) + ": " + e.what();
    scene.reset();
  }
  if (!scene) {
    std::error_code ec;
    std::filesystem::remove_all(*root, ec);
    return std::nullopt;
  }
  if (scene->timeScale) setTimeScale(*scene->timeScale);
  {
    std::lock_guard lock(loadedMutex());
    loadedRoot() = *root;
    loadedNames() = scene->names;
  }
  return std::move(scene->world);
}

}  // namespace

std::optional<World> tryLoadScene(std::string_view jsonText, std::string_view name,
                                  std::string* error) {
  return loadWithRoot(jsonText, name, error, false);
}

World loadScene(const std::string& jsonText, const std::string& name) {
  std::string error;
  auto world = loadWithRoot(jsonText, name, &error, true);
  if (!world) failLoading(error);
  return std::move(*world);
}

World loadSceneFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) failLoading(path + ": cannot read the scene file: " + std::strerror(errno));
  // Read in large blocks into room made beforehand: a string stream, or a string that grows as
  // it goes, copies the text over and over (seconds for a file of 50 MB).
  std::string text;
  in.seekg(0, std::ios::end);
  if (const std::streamoff size = in.tellg(); size > 0) text.reserve(static_cast<size_t>(size));
  in.seekg(0, std::ios::beg);
  in.clear();
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0)
    text.append(block, static_cast<size_t>(in.gcount()));
  if (in.bad()) failLoading(path + ": cannot read the scene file: " + std::strerror(errno));
  return loadScene(text, path);
}

std::string sceneRoot() {
  std::lock_guard lock(loadedMutex());
  return loadedRoot();
}

int sceneElementId(std::string_view name) {
  std::lock_guard lock(loadedMutex());
  auto found = loadedNames().find(std::string(name));
  return found == loadedNames().end() ? 0 : found->second;
}

std::string sceneElementName(int id) {
  std::lock_guard lock(loadedMutex());
  for (const auto& [name, value] : loadedNames())
    if (value == id) return name;
  return std::to_string(id);
}

namespace {

// Reads `jsonText` and runs `use` with a reader that resolves names against the scene loaded
// last; false with `*error` set on any fault.
template <class Use>
bool withChangeReader(const World& world, std::string_view jsonText, std::string* error, Use use) {
  json doc;
  try {
    doc = parseJson(jsonText);
  } catch (const SceneFault& f) {
    *error = (f.pointer.empty() ? std::string("/") : f.pointer) + ": expected " + f.expected;
    return false;
  } catch (const json::parse_error& e) {
    *error = std::string("not valid JSON at byte ") + std::to_string(e.byte);
    return false;
  } catch (const json::exception& e) {  // a number too large for a double, for one
    *error = std::string("not readable JSON: ") + e.what();
    return false;
  } catch (const std::exception& e) {  // memory ran out, for one
    *error = e.what();
    return false;
  }
  SceneContext context{sceneRoot(), static_cast<int32_t>(getppid())};
  std::map<std::string, int> names;
  {
    std::lock_guard lock(loadedMutex());
    names = loadedNames();
  }
  try {
    SceneReader reader(context);
    reader.useNames(names, world);
    use(reader, doc);
    return true;
  } catch (const SceneFault& f) {
    *error = (f.pointer.empty() ? std::string() : f.pointer + ": ") + "expected " + f.expected;
  } catch (const std::exception& e) {
    *error = e.what();
  }
  return false;
}

}  // namespace

std::optional<AXAttribute> parseAttributeValue(std::string_view jsonText, std::string* error) {
  std::optional<AXAttribute> out;
  World world;
  withWorld([&](World& w) { world.nodes = w.nodes; });
  withChangeReader(world, jsonText, error,
                   [&](SceneReader& reader, const json& doc) { out = reader.attributeNow(doc); });
  return out;
}

bool applyElementChange(World& world, int id, std::string_view jsonObject, std::string* error) {
  auto found = world.nodes.find(id);
  if (found == world.nodes.end()) {
    *error = "no element " + std::to_string(id);
    return false;
  }
  return withChangeReader(world, jsonObject, error, [&](SceneReader& reader, const json& doc) {
    reader.changeElement(found->second, doc);
  });
}

bool applyWindowChange(World& world, int number, std::string_view jsonObject, std::string* error) {
  for (auto& window : world.windows) {
    if (window.number != number) continue;
    return withChangeReader(world, jsonObject, error, [&](SceneReader& reader, const json& doc) {
      reader.changeWindow(window, doc);
    });
  }
  *error = "no window " + std::to_string(number);
  return false;
}

World initialWorld() {
  const char* scenePath = std::getenv("VENNICK_SIM_SCENE");
  World world = scenePath && *scenePath
                    ? loadSceneFile(scenePath)
                    : loadScene(std::string(defaultSceneText()), "default scene");
  const char* control = std::getenv("VENNICK_SIM_CONTROL");
  if (control && *control) {
    std::string error;
    if (!startControlChannel(control, &error)) failLoading(error);
  }
  return world;
}

}  // namespace sim
