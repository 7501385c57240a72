// Reading a scene's elements, attribute values and windows, at load time and as control-channel
// changes.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sim/scene_reader.h"

namespace sim::scene_reader {

AXAttribute SceneReader::attribute(const json& v, const std::string& pointer) {
  if (v.is_null()) return AXNoValue{};
  if (v.is_string()) return expandRoot(v.get<std::string>(), context_.root);
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return number(v, pointer);
  const char* what =
      "text, a number, true/false, null (no value) or an object with one of the keys url, "
      "fileReference, fileReferenceText, element, elements, values, point, size, rect, range, "
      "other, failure";
  // Arrays are refused here too, so a list has to be spelled with "elements" or "values". Since
  // fault throws, the code below can rely on there being exactly one key.
  if (!v.is_object() || v.size() != 1) fault(pointer, what);
  const auto first = v.begin();
  const std::string key = first.key();
  const json& inner = first.value();
  const std::string at = child(pointer, key);
  if (key == "url") return AXUrlObject{expanded(inner, at)};
  // A file-reference URL, as a URL object or (fileReferenceText) as text that spells it.
  if (key == "fileReference" || key == "fileReferenceText") {
    const bool asText = key == "fileReferenceText";
    const std::string file = path(inner, at);
    // A change through the control channel refers to the file as it is now; a scene's files are
    // made after it is read, so its references are made then (makeFileReferences).
    if (immediate_) {
      auto reference = fileReferenceText(file);
      if (!reference) fault(at, "the path of a file or folder that exists");
      if (asText) return std::move(*reference);
      return AXUrlObject{std::move(*reference)};
    }
    // This function knows neither the element nor the attribute name, so it leaves the path in
    // these two members for setAttribute to file right after the call.
    lastFileReference_ = file;
    lastFileReferenceAsText_ = asText;
    std::string placeholder = "file://" + percentEncodedPath(file);
    if (asText) return placeholder;
    return AXUrlObject{std::move(placeholder)};
  }
  // While a scene loads, the id stored here may be negative; resolveReferences replaces it once
  // every name is known.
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
    // A point or a size fills only the first two of the four numbers; the rest stay 0.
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
    // Only the array's shape is checked; its members are neither read nor kept.
    if (!inner.is_array() || inner.empty()) fault(at, "a non-empty array of values");
    return platform::AXOtherValue{};
  }
  // The value under "other" is ignored, so anything may stand there.
  if (key == "other") return platform::AXOtherValue{};
  if (key == "failure")
    return AXFailure{static_cast<platform::AXError>(integer(inner, at, INT32_MIN, INT32_MAX))};
  fault(pointer, what);
}

// Finds the element a value names. In immediate mode the answer is final and unknown names or ids
// fault at once. During a load the name may belong to an element that comes later in the text, so
// it is queued with its pointer and a negative ticket is returned.
int SceneReader::reference(const json& value, const std::string& pointer) {
  // Ids are accepted only in immediate mode; during a load a number falls through to the fault
  // below.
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
  // Taken after the push, so the first queued name gives -1 and the third -3. Zero is never handed
  // out, which leaves it free to mean "no element" in a window.
  return -static_cast<int>(pending_.size());
}

// Overwrites only the fields whose keys are present, so the same code fills a new element and
// changes an existing one. A fault can leave the node half changed, so callers pass a node they
// can throw away. The node's id must already be set, because file references are filed under it.
void SceneReader::applyElementFields(AXNode& node, const json& e, const std::string& pointer) {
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
  if (e.contains("attributeDelays")) {
    const std::string at = child(pointer, "attributeDelays");
    // The given object replaces all earlier delays, whereas "settable" below merges into what the
    // node already has.
    node.attributeDelays.clear();
    for (const auto& [key, value] : objectAt(e["attributeDelays"], at).items()) {
      const double seconds = number(value, child(at, key));
      if (seconds < 0) fault(child(at, key), "a number of seconds, 0 or more");
      node.attributeDelays[key] = seconds;
    }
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
  if (e.contains("hitStops")) node.hitStops = boolean(e["hitStops"], child(pointer, "hitStops"));
  if (e.contains("pidFails")) node.pidFails = boolean(e["pidFails"], child(pointer, "pidFails"));
  // "selectable" is the older key for "AXSelected" alone.
  if (e.contains("selectable"))
    node.settable["AXSelected"] = boolean(e["selectable"], child(pointer, "selectable"));
  // Read after "selectable", so an "AXSelected" entry here wins over the older key.
  if (e.contains("settable")) {
    const std::string at = child(pointer, "settable");
    for (const auto& [name, value] : objectAt(e["settable"], at).items())
      node.settable[name] = boolean(value, child(at, name));
  }
  // These keys take plain text only. They are applied before "attributes", so an element with
  // "title": "A" and "attributes": {"AXTitle": "B"} ends up with "B".
  static const std::pair<const char*, const char*> shortcuts[] = {
      {"value", "AXValue"},           {"title", "AXTitle"},     {"filename", "AXFilename"},
      {"identifier", "AXIdentifier"}, {"subrole", "AXSubrole"}, {"description", "AXDescription"},
      {"document", "AXDocument"}};
  for (const auto& [key, attributeName] : shortcuts)
    if (e.contains(key)) node.attributes[attributeName] = expanded(e[key], child(pointer, key));
  // One attribute in the full value notation; a file reference is filed for makeFileReferences.
  const auto setAttribute = [&](const std::string& key, const json& value, const std::string& at) {
    // Cleared first so that a path found after the call can only come from this value and not from
    // an earlier attribute.
    lastFileReference_.reset();
    node.attributes[key] = attribute(value, at);
    if (lastFileReference_) {
      scene_.fileReferences.push_back(SceneFileReference{
          node.id, key, std::move(*lastFileReference_), at, lastFileReferenceAsText_});
      lastFileReference_.reset();
    }
  };
  // "url" takes the URL's text, or {"fileReference": PATH}.
  if (e.contains("url")) {
    // An object goes through the full notation, so other kinds such as {"failure": -1} work here
    // as well; text is wrapped as a URL object.
    if (e["url"].is_object())
      setAttribute("AXURL", e["url"], child(pointer, "url"));
    else
      node.attributes["AXURL"] = AXUrlObject{expanded(e["url"], child(pointer, "url"))};
  }
  if (e.contains("attributes")) {
    const std::string at = child(pointer, "attributes");
    const auto& attrs = objectAt(e["attributes"], at);
    for (const auto& [key, value] : attrs.items()) setAttribute(key, value, child(at, key));
  }
}

// Reads an element and then its children, depth first, and returns the new id. Children inherit
// the pid that holds after this element's own "pid" is applied.
int SceneReader::readElement(const json& e, const std::string& pointer, int parent,
                             int32_t inheritedPid, const char* defaultRole) {
  objectAt(e, pointer);
  allowKeys(e, pointer, kElementKeys);
  // Counts the elements on the current path, not the total: the matching decrement comes after the
  // children. A fault skips the decrement, as it abandons the whole read.
  if (++depth_ > 200) fault(pointer, "elements nested at most 200 deep");
  World& w = scene_.world;
  AXNode node;
  // Ids follow reading order from 1: a root is 1, its first child 2, that child's child 3, the
  // root's second child 4. This holds only while nodes are added and none is removed.
  node.id = static_cast<int>(w.nodes.size()) + 1;
  node.parent = parent;
  node.pid = inheritedPid;
  node.role = defaultRole;
  // Only a top-level element with nothing to inherit has to state its pid.
  if (!e.contains("pid") && parent == 0 && inheritedPid == 0)
    fault(child(pointer, "pid"), "the process id of the element's application");
  applyElementFields(node, e, pointer);
  if (e.contains("name")) {
    const std::string name = text(e["name"], child(pointer, "name"));
    // A name like "12" could not be told from an id where the control channel accepts either;
    // "12a" is fine.
    if (name.empty() || name.find_first_not_of("0123456789") == std::string::npos)
      fault(child(pointer, "name"), "a name that is not empty and not all digits");
    if (!names_.emplace(name, node.id).second)
      fault(child(pointer, "name"), "a name no other element has");
  }
  // Copied out because the node is moved into the world before the children need them.
  const int id = node.id;
  const int32_t nodePid = node.pid;
  // Must come before the children are read: the next id is derived from the number of nodes, so a
  // child would otherwise get this element's id.
  w.nodes[id] = std::move(node);
  if (e.contains("children")) {
    const std::string at = child(pointer, "children");
    const auto& list = e["children"];
    if (!list.is_array()) fault(at, "an array of elements");
    for (size_t i = 0; i < list.size(); ++i) {
      const int c = readElement(list[i], child(at, i), id, nodePid);
      // The parent is looked up again after the recursive call, which inserts into the same
      // container.
      w.nodes[id].children.push_back(c);
    }
  }
  --depth_;
  return id;
}

// Switches the reader to immediate mode. Call it before attributeNow, changeElement or
// changeWindow, so that references are checked against the existing world instead of being queued.
void SceneReader::useNames(const std::map<std::string, int>& names, const World& world) {
  names_ = names;
  for (const auto& [id, node] : world.nodes) ids_.insert(id);
  immediate_ = true;
}

AXAttribute SceneReader::attributeNow(const json& v) {
  AXAttribute value = attribute(v, "");
  return value;
}

void SceneReader::changeElement(AXNode& node, const json& e) {
  objectAt(e, "");
  allowKeys(e, "", kChangeElementKeys);
  // The fields are applied to a copy, so a fault part way through leaves the real element
  // untouched.
  AXNode changed = node;
  applyElementFields(changed, e, "");
  node = std::move(changed);
}

void SceneReader::changeWindow(Window& window, const json& v) {
  objectAt(v, "");
  allowKeys(v, "", kChangeWindowKeys);
  // A copy again, for the same reason as in changeElement.
  Window changed = window;
  applyWindowFields(changed, v, "");
  window = std::move(changed);
}

// Second pass of a load, to run once all elements and windows are read, since only then is names_
// complete. It visits every place a queued reference can be stored: single and list attributes,
// and each window's element.
void SceneReader::resolveReferences() {
  auto resolve = [&](int& id) {
    if (id >= 0) return;
    // Undoes the ticket from reference(): -1 becomes index 0, -3 index 2. The saved pointer lets a
    // fault name the place where the scene used the name.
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

// Converts any JSON value, recursing into arrays and objects, and never faults. Null leaves the
// result at its default, and every number becomes a double, so 3 is stored as 3.0.
platform::PlistValue SceneReader::plist(const json& v) {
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

// Like applyElementFields, touches only the keys present. For "bounds", "alpha" and "rawEntry"
// null clears the field, which differs from leaving the key out.
void SceneReader::applyWindowFields(Window& win, const json& v, const std::string& at) {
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
  // Null detaches the window from its element by storing 0, which resolveReferences leaves alone.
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

// Appends the windows in list order, which is their front-to-back order.
void SceneReader::readWindows(const json& list, const std::string& pointer) {
  if (!list.is_array()) fault(pointer, "an array of windows, frontmost first");
  World& w = scene_.world;
  std::unordered_set<int> numbers;  // a scene may hold a great many windows
  numbers.reserve(list.size());
  w.windows.reserve(w.windows.size() + list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = child(pointer, i);
    const json& v = objectAt(list[i], at);
    allowKeys(v, at,
              std::initializer_list<std::string_view>{"number", "owner", "bounds", "alpha",
                                                      "onScreen", "color", "ui", "ignoresPointer",
                                                      "hasOwningApplication", "rawEntry", "layer"});
    Window win;
    // A window without a number gets its position counted from 1. Defaults can clash with explicit
    // numbers: if the first window says 3 and the third says nothing, the third also gets 3 and is
    // refused below.
    win.number = v.contains("number")
                     ? static_cast<int>(integer(v["number"], child(at, "number"), 1, INT32_MAX))
                     : static_cast<int>(i + 1);
    if (!numbers.insert(win.number).second)
      fault(child(at, "number"), "a number no other window has");
    applyWindowFields(win, v, at);
    w.windows.push_back(win);
  }
}

}  // namespace sim::scene_reader
