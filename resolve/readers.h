// Attribute readers: one attribute of one element, accepted only when the call succeeds and the
// value has the expected kind; every failure gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"

namespace vennick {

// The messaging timeout the resolution gives every element it works with (seconds). Set on the
// elements themselves: the process-wide timeout stays the event tap's 0.3 s.
inline constexpr float kResolutionTimeout = 1.5f;
// Gives the element the resolution's messaging timeout (local to this process: no round trip).
void allowResolutionTime(const platform::AXUIElement& element);

// The raw read. Every element handed out in the value (alone or in an array) has the
// resolution's timeout.
std::optional<platform::AXValue> attr(const platform::AXUIElement& element, std::string_view name);
// Non-empty text.
std::optional<std::string> str(const platform::AXUIElement& element, std::string_view name);
// A URL object, or text parsed as a URL; the scheme is not checked.
std::optional<platform::Url> url(const platform::AXUIElement& element, std::string_view name);
std::optional<platform::AXUIElement> element(const platform::AXUIElement& element,
                                             std::string_view name);
// The rectangle from "AXPosition" and "AXSize".
std::optional<platform::Rect> frame(const platform::AXUIElement& element);

}  // namespace vennick
