// The scene recorder: reads what the desktop shows (displays, the on-screen window list, Finder's
// Accessibility tree, the files that tree names) and writes it as a scene the simulated desktop
// loads. It only reads (what each element answers, and which of those attributes it lets be
// written): it sets no attribute, sends no event and touches no file.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/accessibility.h"
#include "platform/geometry.h"

namespace vennick::record {

using Json = nlohmann::ordered_json;

struct Options {
  std::optional<platform::Point> point;  // record only the branch under this point
  int maxDepth = 40;                     // elements deeper than this below the application
  size_t maxElements = 5000;             // elements recorded at most
  size_t maxFolderEntries = 1000;        // entries recorded per shown folder
  double timeout = 2.0;                  // seconds an application may take to answer
  bool anonymise = false;                // replace the names of files and folders
};

// One attribute's answer: a value, success without a value, or a failure code.
struct NoValue {};
using Answer = std::variant<platform::AXValue, NoValue, platform::AXError>;

// An element as read: its answers in the order read, and where it sits.
struct Element {
  platform::AXUIElement handle;
  std::vector<std::pair<std::string, Answer>> answers;
  int parent = -1;
  std::vector<int> children;
  // The position query at a child's centre answers this element: it stops hits (a list row's
  // cell, whose text field and icon are never answered).
  bool hitStops = false;
  // The recorded attributes it lets be written (AXUIElementIsAttributeSettable), in order.
  std::vector<std::string> settable;

  const Answer* answer(std::string_view name) const;
  // The attribute's value when it was read and is of kind T (text, a URL, elements, ...).
  template <class T>
  const T* value(std::string_view name) const {
    const Answer* a = answer(name);
    const platform::AXValue* v = a ? std::get_if<platform::AXValue>(a) : nullptr;
    return v ? std::get_if<T>(v) : nullptr;
  }
  std::optional<std::string> text(std::string_view name) const;
  std::optional<platform::Rect> frame() const;
};

// Finder's tree as recorded, parents before children (depth first); element 0 is the application.
struct Tree {
  std::vector<Element> elements;
  bool truncated = false;  // a bound left elements out
  // The element recorded for a handle, if any.
  std::optional<int> find(const platform::AXUIElement& handle) const;
  std::multimap<size_t, int> byHash;
};

// The attributes recorded, in the order they are read and written.
extern const std::vector<std::string> kRecordedAttributes;

// Reads Finder's tree from its application element: whole, or only the branch the position query
// meets at the point (the path from the application down, and the whole subtree two levels above
// the element hit).
Tree readFinderTree(int32_t finderPid, const Options& options);

// Marks the elements the position query stops at: one query at the centre of each element's
// front-most child (only elements with children that have a frame are asked).
void findHitStops(Tree& tree);

// Why this process may not record (the Accessibility permission is missing), if it may not.
std::optional<std::string> permissionProblem();

// The whole scene. `problem` receives a line for a failure that stops the recording.
std::optional<Json> recordScene(const Options& options, std::string* problem);

}  // namespace vennick::record
