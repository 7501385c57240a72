// Reading Finder's Accessibility tree: each element's listed attributes among the recorded ones,
// in one round trip where the application allows it, depth first within the bounds.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/record_scene/recorder.h"

namespace vennick::record {

using platform::AXError;
using platform::AXUIElement;
using platform::AXValue;

const std::vector<std::string> kRecordedAttributes = {
    "AXRole",           "AXSubrole",  "AXIdentifier",
    "AXDescription",    "AXTitle",    "AXValue",
    "AXFilename",       "AXDocument", "AXURL",
    "AXPosition",       "AXSize",     "AXWindow",
    "AXChildren",       "AXSelected", "AXSelectedChildren",
    "AXSelectedRows",   "AXContents", "AXWindows",
    "AXTitleUIElement", "AXIndex",    "AXMainWindow",
};

const Answer* Element::answer(std::string_view name) const {
  for (const auto& [attribute, answer] : answers) {
    if (attribute == name) return &answer;
  }
  return nullptr;
}

std::optional<std::string> Element::text(std::string_view name) const {
  const std::string* s = value<std::string>(name);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::optional<platform::Rect> Element::frame() const {
  const auto* position = value<platform::AXBoxedValue>("AXPosition");
  const auto* size = value<platform::AXBoxedValue>("AXSize");
  platform::Point p;
  platform::Size s;
  if (!position || !size ||
      !platform::AXValueGetValue(*position, platform::kAXValueCGPointType, &p) ||
      !platform::AXValueGetValue(*size, platform::kAXValueCGSizeType, &s)) {
    return std::nullopt;
  }
  return platform::Rect{p.x, p.y, s.width, s.height};
}

std::optional<int> Tree::find(const AXUIElement& handle) const {
  if (!handle) return std::nullopt;
  const auto [from, to] = byHash.equal_range(platform::CFHash(handle));
  for (auto it = from; it != to; ++it) {
    if (platform::CFEqual(elements[it->second].handle, handle)) return it->second;
  }
  return std::nullopt;
}

namespace {

// An element that does not answer in time, or has gone, fails every read the same way: one
// failed call stands for all of them, so a hung Finder costs one timeout per element, not one
// per attribute.
bool failsEveryRead(AXError error) {
  return error == platform::kAXErrorCannotComplete || error == platform::kAXErrorInvalidUIElement;
}

Answer single(const AXUIElement& element, const std::string& name) {
  std::optional<AXValue> value;
  const AXError error = platform::AXUIElementCopyAttributeValue(element, name, &value);
  if (error != platform::kAXErrorSuccess) return error;
  if (!value) return NoValue{};
  return std::move(*value);
}

// The recorded attributes the element lists, read together where the application implements
// that, else one by one. An attribute the element does not support is left out; an element that
// cannot list its names is asked for all of them.
std::vector<std::pair<std::string, Answer>> readAnswers(const AXUIElement& element) {
  std::vector<std::pair<std::string, Answer>> answers;
  std::vector<std::string> listed;
  const AXError listing = platform::AXUIElementCopyAttributeNames(element, &listed);
  if (failsEveryRead(listing)) {
    for (const std::string& name : kRecordedAttributes) answers.emplace_back(name, listing);
    return answers;
  }
  std::vector<std::string> names;
  for (const std::string& name : kRecordedAttributes) {
    if (listing != platform::kAXErrorSuccess ||
        std::find(listed.begin(), listed.end(), name) != listed.end()) {
      names.push_back(name);
    }
  }
  std::vector<std::optional<AXValue>> values;
  const AXError batch =
      names.empty() ? platform::kAXErrorSuccess
                    : platform::AXUIElementCopyMultipleAttributeValues(element, names, 0, &values);
  for (size_t i = 0; i < names.size(); ++i) {
    Answer answer = NoValue{};
    if (failsEveryRead(batch)) {
      answer = batch;
    } else if (batch != platform::kAXErrorSuccess || values.size() != names.size()) {
      answer = single(element, names[i]);
    } else if (values[i]) {
      AXError failure = platform::kAXErrorSuccess;
      const auto* boxed = std::get_if<platform::AXBoxedValue>(&*values[i]);
      if (boxed && platform::AXValueGetValue(*boxed, platform::kAXValueAXErrorType, &failure)) {
        answer = failure;
      } else {
        answer = std::move(*values[i]);
      }
    }
    if (const AXError* e = std::get_if<AXError>(&answer);
        e && *e == platform::kAXErrorAttributeUnsupported) {
      continue;
    }
    answers.emplace_back(names[i], std::move(answer));
  }
  return answers;
}

// The recorded attributes the element answered that it lets be written: one question each. An
// element that does not answer in time is asked nothing more.
std::vector<std::string> settableOf(const AXUIElement& element,
                                    const std::vector<std::pair<std::string, Answer>>& answers) {
  std::vector<std::string> settable;
  for (const auto& [name, answer] : answers) {
    if (const AXError* e = std::get_if<AXError>(&answer); e && failsEveryRead(*e)) break;
    bool writable = false;
    const AXError asked = platform::AXUIElementIsAttributeSettable(element, name, &writable);
    if (failsEveryRead(asked)) break;
    if (asked == platform::kAXErrorSuccess && writable) settable.push_back(name);
  }
  return settable;
}

// The elements below this one: its AXChildren, then those of its AXContents that are not among
// them (a scroll area may list its document view there only).
std::vector<AXUIElement> childrenOf(const Element& element) {
  const auto* list = element.value<std::vector<AXUIElement>>("AXChildren");
  std::vector<AXUIElement> out = list ? *list : std::vector<AXUIElement>{};
  if (const auto* contents = element.value<std::vector<AXUIElement>>("AXContents")) {
    for (const AXUIElement& member : *contents) {
      if (std::none_of(out.begin(), out.end(),
                       [&](const AXUIElement& c) { return platform::CFEqual(c, member); })) {
        out.push_back(member);
      }
    }
  }
  return out;
}

class Walk {
 public:
  Walk(Tree& tree, const Options& options) : tree_(tree), options_(options) {}

  // Records the element and, within the bounds, what lies below it. `path` holds the elements
  // from here down to the element hit (branch mode); an empty path records everything below.
  void visit(const AXUIElement& handle, int parent, int depth, std::vector<AXUIElement> path,
             size_t wholeFrom) {
    if (tree_.elements.size() >= options_.maxElements) {
      tree_.truncated = true;
      return;
    }
    if (tree_.find(handle)) return;  // a tree that names an element twice is recorded once
    const int index = int(tree_.elements.size());
    std::vector<std::pair<std::string, Answer>> answers = readAnswers(handle);
    std::vector<std::string> settable = settableOf(handle, answers);
    tree_.elements.push_back(
        Element{handle, std::move(answers), parent, {}, false, std::move(settable)});
    tree_.byHash.emplace(platform::CFHash(handle), index);
    if (parent >= 0) tree_.elements[size_t(parent)].children.push_back(index);

    const Element& self = tree_.elements[size_t(index)];
    // The menu bar's hundreds of items are never under a Finder window or the Desktop.
    if (self.text("AXRole") == "AXMenuBar") return;
    std::vector<AXUIElement> children = childrenOf(self);
    if (!path.empty() && path.size() > wholeFrom) {
      // Above the whole subtree: only the child on the way down (even one the parent does not
      // list among its children, as some trees answer).
      children = {path[1]};
    }
    if (depth >= options_.maxDepth) {
      if (!children.empty()) tree_.truncated = true;
      return;
    }
    for (const AXUIElement& child : children) {
      std::vector<AXUIElement> rest;
      if (path.size() > 1 && platform::CFEqual(child, path[1])) {
        rest.assign(path.begin() + 1, path.end());
      }
      visit(child, index, depth + 1, std::move(rest), wholeFrom);
    }
  }

 private:
  Tree& tree_;
  const Options& options_;
};

// The elements from the application down to the element at the point, or nothing when the
// position query meets no element of that application.
std::vector<AXUIElement> branchTo(const AXUIElement& application, int32_t pid,
                                  platform::Point point) {
  const AXUIElement systemWide = platform::AXUIElementCreateSystemWide();
  AXUIElement hit;
  if (platform::AXUIElementCopyElementAtPosition(systemWide, float(point.x), float(point.y),
                                                 &hit) != platform::kAXErrorSuccess ||
      !hit) {
    return {};
  }
  int32_t hitPid = 0;
  if (platform::AXUIElementGetPid(hit, &hitPid) != platform::kAXErrorSuccess || hitPid != pid) {
    return {};
  }
  std::vector<AXUIElement> up{hit};
  // Bounded: a tree whose parents loop must not hold the recorder.
  for (int steps = 0; steps < 512 && !platform::CFEqual(up.back(), application); ++steps) {
    std::optional<AXValue> parent;
    if (platform::AXUIElementCopyAttributeValue(up.back(), "AXParent", &parent) !=
            platform::kAXErrorSuccess ||
        !parent || !std::holds_alternative<AXUIElement>(*parent)) {
      return {};
    }
    up.push_back(std::get<AXUIElement>(*parent));
  }
  if (!platform::CFEqual(up.back(), application)) return {};
  up.back() = application;
  std::reverse(up.begin(), up.end());
  return up;
}

}  // namespace

void findHitStops(Tree& tree) {
  const AXUIElement systemWide = platform::AXUIElementCreateSystemWide();
  for (size_t i = 0; i < tree.elements.size(); ++i) {
    Element& e = tree.elements[i];
    const auto frame = e.frame();
    if (!frame) continue;
    // The front-most child with an area inside the element: the one the query meets there.
    std::optional<platform::Point> inside;
    for (auto c = e.children.rbegin(); c != e.children.rend() && !inside; ++c) {
      const auto child = tree.elements[size_t(*c)].frame();
      if (!child || child->width <= 0 || child->height <= 0) continue;
      const platform::Point centre{child->x + child->width / 2, child->y + child->height / 2};
      if (platform::CGRectContainsPoint(*frame, centre)) inside = centre;
    }
    if (!inside) continue;
    AXUIElement hit;
    e.hitStops =
        platform::AXUIElementCopyElementAtPosition(systemWide, float(inside->x), float(inside->y),
                                                   &hit) == platform::kAXErrorSuccess &&
        hit && platform::CFEqual(hit, e.handle);
  }
}

Tree readFinderTree(int32_t finderPid, const Options& options) {
  Tree tree;
  const AXUIElement application = platform::AXUIElementCreateApplication(finderPid);
  // The process-wide messaging timeout, set through the system-wide element, and the
  // application's own.
  platform::AXUIElementSetMessagingTimeout(platform::AXUIElementCreateSystemWide(),
                                           float(options.timeout));
  platform::AXUIElementSetMessagingTimeout(application, float(options.timeout));
  Walk walk(tree, options);
  if (!options.point) {
    walk.visit(application, -1, 0, {}, 0);
    return tree;
  }
  std::vector<AXUIElement> path = branchTo(application, finderPid, *options.point);
  if (path.empty()) {
    // Nothing of Finder's at the point: its application element alone, by choice, not a bound.
    walk.visit(application, -1, options.maxDepth, {}, 0);
    tree.truncated = false;
    return tree;
  }
  // Everything below the element two levels above the one hit is recorded.
  const size_t wholeFrom = std::min<size_t>(path.size(), 3);
  walk.visit(application, -1, 0, path, wholeFrom);
  return tree;
}

}  // namespace vennick::record
