// Internal to the simulated Accessibility interface: which attributes of an element may be
// written, what a selection attribute that may be written answers before anything was, and writes
// applied to the tree the way Finder takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/sim/world.h"

namespace sim {

// Whether the element lets the attribute be written: its own `settable` entry, else the world's
// defaults (World::settableDefaults): a row's "AXSelected", an outline's "AXSelectedRows", and
// "AXSelectedChildren" of the icon view's collection (an AXList of subrole AXCollectionList) and
// of the Desktop's group (the AXGroup directly under the AXScrollArea of subrole AXDesktop).
bool isSettable(const World& w, const AXNode& node, std::string_view attribute);

// What a selection attribute the element lets be written answers while it has no explicit
// answer: nothing selected (false, or a list without members). Nothing for other attributes.
std::optional<platform::AXValue> unselectedValue(const World& w, const AXNode& node,
                                                 std::string_view attribute);
// The selection attributes that answer so, for the element's attribute names.
std::vector<std::string> unselectedAttributeNames(const World& w, const AXNode& node);

// A write of the attribute on the node, as an application takes it: refused with
// kAXErrorAttributeUnsupported when the attribute may not be written, with
// kAXErrorIllegalArgument when the value is of the wrong kind or names an element the
// container does not list; otherwise the element answers the value from then on and the write
// is recorded.
platform::AXError writeAttribute(World& w, int node, std::string_view attribute,
                                 const platform::AXValue& value);

}  // namespace sim
