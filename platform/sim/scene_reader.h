// Internal to the scene reader: the checked JSON parser and value notation, the reader of a
// scene's elements and windows, and its private root, as the scene files share them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/scene.h"
#include "platform/sim/sim.h"

namespace sim::scene_reader {

using nlohmann::json;

// A reading failure at a place in the scene; caught inside parseScene, never leaves the scene
// reader.
struct SceneFault {
  std::string pointer;
  std::string expected;
};

// ---- JSON and value notation (scene_json.cpp) ----

std::string child(const std::string& pointer, std::string_view key);
std::string child(const std::string& pointer, size_t index);
[[noreturn]] void fault(const std::string& pointer, std::string expected);
json parseJson(std::string_view text);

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

const json& objectAt(const json& value, const std::string& pointer);
double number(const json& value, const std::string& pointer);
int64_t integer(const json& value, const std::string& pointer, int64_t low, int64_t high);
bool boolean(const json& value, const std::string& pointer);
std::string text(const json& value, const std::string& pointer);
std::vector<double> numbers(const json& value, const std::string& pointer, size_t count,
                            const char* what);
Rect rect(const json& value, const std::string& pointer);
uint32_t colour(const json& value, const std::string& pointer);
std::string percentEncodedPath(std::string_view path);

// ---- The reader (scene_reader.cpp, scene_elements.cpp) ----

// Reads one scene; every place is named by its JSON pointer.
class SceneReader {
 public:
  explicit SceneReader(const SceneContext& context) : context_(context) {}

  Scene read(const json& doc);

 private:
  // ---- Placeholders ----

  std::string expanded(const json& value, const std::string& pointer);

  std::string path(const json& value, const std::string& pointer);

  int32_t pid(const json& value, const std::string& pointer);

  // ---- Platform ----

  void readOs(const json& value, const std::string& pointer);

  void readPermissions(const json& value, const std::string& pointer);

  // Where the simulator departs from the platform's behaviour on request, or tunes it.
  void readBehaviour(const json& value, const std::string& pointer);

  void readDisplays(const json& list, const std::string& pointer);

  void readCapture(const json& value, const std::string& pointer);

  // ---- Applications and elements ----

  void readApps(const json& list, const std::string& pointer);

  AXAttribute attribute(const json& v, const std::string& pointer);

  // An element reference: a name, resolved once every element is known. Returns a placeholder
  // index into pending_ that resolveReferences replaces with the element's id.
  int reference(const json& value, const std::string& pointer);

  // The keys an element may carry besides "name" and "children".
  void applyElementFields(AXNode& node, const json& e, const std::string& pointer);

  int readElement(const json& e, const std::string& pointer, int parent, int32_t inheritedPid,
                  const char* defaultRole = "");

 public:
  // For changes made through the control channel: names resolve against `names` at once, and
  // elements may also be named by their id.
  void useNames(const std::map<std::string, int>& names, const World& world);

  AXAttribute attributeNow(const json& v);

  void changeElement(AXNode& node, const json& e);

  void changeWindow(Window& window, const json& v);

 private:
  static constexpr std::string_view kElementKeys[] = {
      "name",  "role",     "pid",          "frame",          "attributes", "children",
      "delay", "hitError", "hitNoElement", "hitStops",       "pidFails",   "selectable",
      "value", "title",    "filename",     "identifier",     "subrole",    "description",
      "url",   "document", "settable",     "attributeDelays"};
  static constexpr std::string_view kChangeElementKeys[] = {
      "role",        "pid",          "frame",    "attributes", "delay",
      "hitError",    "hitNoElement", "hitStops", "pidFails",   "selectable",
      "value",       "title",        "filename", "identifier", "subrole",
      "description", "url",          "document", "settable",   "attributeDelays"};
  static constexpr std::string_view kChangeWindowKeys[] = {
      "owner",    "bounds", "alpha",          "onScreen",
      "color",    "ui",     "ignoresPointer", "hasOwningApplication",
      "rawEntry", "layer"};

  void resolveReferences();

  // ---- Windows ----

  static platform::PlistValue plist(const json& v);

  void applyWindowFields(Window& win, const json& v, const std::string& at);

  void readWindows(const json& list, const std::string& pointer);

  // ---- Files ----

  void readFiles(const json& list, const std::string& pointer);

  const SceneContext& context_;
  Scene scene_;
  std::map<std::string, int> names_;
  std::vector<std::pair<std::string, std::string>> pending_;  // name, pointer
  std::set<int> ids_;
  bool immediate_ = false;
  int depth_ = 0;
  // The path of the file reference attribute() read last while a scene loads, until the caller
  // files it under its element and attribute.
  std::optional<std::string> lastFileReference_;
  bool lastFileReferenceAsText_ = false;  // the reference is wanted as text
};

// ---- The scene loaded last, its root (scene_root.cpp) ----

std::mutex& loadedMutex();
std::string& loadedRoot();
std::map<std::string, int>& loadedNames();
std::optional<std::string> makeRoot(std::string* error);
bool createFiles(const std::vector<SceneFile>& files, std::string* error);
void removeRootWhenProcessEnds(const std::string& root);

}  // namespace sim::scene_reader
