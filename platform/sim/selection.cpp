// Finder's selection in the simulated desktop. What may be written follows what Finder reports:
// a list row's "AXSelected" may be set; an icon-view item's and a Desktop icon's may not, their
// container's "AXSelectedChildren" may (the icon view's collection lists its item groups, the
// Desktop's group its images); an outline's "AXSelectedRows" may. A write changes the attribute
// written and nothing else: what Finder does to the other items' flags, or to the container's
// list when one row's flag is set, is not known, so nothing is made up for it.
#include "platform/sim/selection.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "platform/sim/sim.h"

namespace sim {
namespace {

using platform::AXError;

constexpr const char* kSelectionAttributes[] = {"AXSelected", "AXSelectedChildren",
                                                "AXSelectedRows"};

// The element's text answer for the attribute: its explicit one, else the role it derives.
std::string textOf(const AXNode& node, std::string_view attribute) {
  if (const auto it = node.attributes.find(attribute); it != node.attributes.end()) {
    const auto* text = std::get_if<std::string>(&it->second);
    return text ? *text : std::string();
  }
  return attribute == "AXRole" ? node.role : std::string();
}

const AXNode* parentOf(const World& w, const AXNode& node) {
  const auto it = w.nodes.find(node.parent);
  return it == w.nodes.end() ? nullptr : &it->second;
}

bool settableByDefault(const World& w, const AXNode& node, std::string_view attribute) {
  const std::string role = textOf(node, "AXRole");
  if (attribute == "AXSelected") return role == "AXRow";
  if (attribute == "AXSelectedRows") return role == "AXOutline";
  if (attribute != "AXSelectedChildren") return false;
  if (role == "AXList") return textOf(node, "AXSubrole") == "AXCollectionList";
  if (role != "AXGroup") return false;
  const AXNode* parent = parentOf(w, node);
  return parent && textOf(*parent, "AXRole") == "AXScrollArea" &&
         textOf(*parent, "AXSubrole") == "AXDesktop";
}

bool isSelectionAttribute(std::string_view attribute) {
  return std::find(std::begin(kSelectionAttributes), std::end(kSelectionAttributes), attribute) !=
         std::end(kSelectionAttributes);
}

// The elements a container's "AXSelectedChildren" names: its children, each list among them (an
// icon view's section) standing for the elements it lists in turn.
void listedItems(const World& w, int container, std::vector<int>& out, int depth = 0) {
  const auto it = w.nodes.find(container);
  if (it == w.nodes.end() || depth > 200) return;
  for (const int child : it->second.children) {
    const auto c = w.nodes.find(child);
    if (c == w.nodes.end()) continue;
    if (textOf(c->second, "AXRole") == "AXList") {
      listedItems(w, child, out, depth + 1);
    } else {
      out.push_back(child);
    }
  }
}

// The rows an outline's "AXSelectedRows" names.
std::vector<int> rowsOf(const World& w, const AXNode& outline) {
  std::vector<int> rows;
  for (const int child : outline.children) {
    const auto c = w.nodes.find(child);
    if (c != w.nodes.end() && textOf(c->second, "AXRole") == "AXRow") rows.push_back(child);
  }
  return rows;
}

// A value written, as the element answers it from then on.
AXAttribute asAnswer(const platform::AXValue& value) {
  struct Visitor {
    AXAttribute operator()(const platform::AXOtherValue& o) const { return o; }
    AXAttribute operator()(const std::string& s) const { return s; }
    AXAttribute operator()(const platform::Url& u) const { return AXUrlObject{u.text}; }
    AXAttribute operator()(const platform::AXUIElement& e) const {
      return AXNodeRef{elementNode(e)};
    }
    AXAttribute operator()(const std::vector<platform::AXUIElement>& list) const {
      std::vector<AXNodeRef> refs;
      for (const auto& e : list) refs.push_back(AXNodeRef{elementNode(e)});
      return refs;
    }
    AXAttribute operator()(bool b) const { return b; }
    AXAttribute operator()(double d) const { return d; }
    AXAttribute operator()(const platform::AXBoxedValue& b) const { return b; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace

bool isSettable(const World& w, const AXNode& node, std::string_view attribute) {
  if (const auto it = node.settable.find(attribute); it != node.settable.end()) return it->second;
  return w.settableDefaults && settableByDefault(w, node, attribute);
}

std::optional<platform::AXValue> unselectedValue(const World& w, const AXNode& node,
                                                 std::string_view attribute) {
  if (!isSelectionAttribute(attribute) || node.attributes.contains(attribute) ||
      !isSettable(w, node, attribute)) {
    return std::nullopt;
  }
  if (attribute == "AXSelected") return platform::AXValue{false};
  return platform::AXValue{std::vector<platform::AXUIElement>{}};
}

std::vector<std::string> unselectedAttributeNames(const World& w, const AXNode& node) {
  std::vector<std::string> names;
  for (const char* attribute : kSelectionAttributes) {
    if (unselectedValue(w, node, attribute)) names.emplace_back(attribute);
  }
  return names;
}

AXError writeAttribute(World& w, int id, std::string_view attribute,
                       const platform::AXValue& value) {
  AXNode& node = w.nodes.at(id);
  // An attribute the application does not let be written is one it does not take a value for.
  if (!isSettable(w, node, attribute)) return platform::kAXErrorAttributeUnsupported;
  SelectionWrite write{id, std::string(attribute), false, {}};
  if (attribute == "AXSelected") {
    const bool* selected = std::get_if<bool>(&value);
    if (!selected) return platform::kAXErrorIllegalArgument;
    write.selected = *selected;
  } else if (attribute == "AXSelectedChildren" || attribute == "AXSelectedRows") {
    const auto* members = std::get_if<std::vector<platform::AXUIElement>>(&value);
    if (!members) return platform::kAXErrorIllegalArgument;
    std::vector<int> listed;
    if (attribute == "AXSelectedRows") {
      listed = rowsOf(w, node);
    } else {
      listedItems(w, id, listed);
    }
    for (const platform::AXUIElement& member : *members) {
      const int memberId = elementNode(member);
      if (std::find(listed.begin(), listed.end(), memberId) == listed.end()) {
        return platform::kAXErrorIllegalArgument;
      }
      write.members.push_back(memberId);
    }
  }
  node.attributes[std::string(attribute)] = asAnswer(value);
  if (!isSelectionAttribute(attribute)) return platform::kAXErrorSuccess;
  if (write.selected) appendRecord(w.selectedWrites, id);
  for (const int member : write.members) appendRecord(w.selectedWrites, member);
  appendRecord(w.selectionWrites, std::move(write));
  return platform::kAXErrorSuccess;
}

}  // namespace sim
