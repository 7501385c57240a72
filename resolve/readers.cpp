// The attribute readers: the raw read and its four typed forms, plus the frame from position and
// size. Every failure, and every value of another kind, gives nothing.
#include "resolve/readers.h"

#include <utility>
#include <variant>
#include <vector>

namespace vennick {

using platform::AXUIElement;
using platform::AXValue;

void allowResolutionTime(const AXUIElement& element) {
  if (element) platform::AXUIElementSetMessagingTimeout(element, kResolutionTimeout);
}

std::optional<AXValue> attr(const AXUIElement& element, std::string_view name) {
  std::optional<AXValue> value;
  if (platform::AXUIElementCopyAttributeValue(element, name, &value) != platform::kAXErrorSuccess) {
    return std::nullopt;
  }
  if (value) {
    if (const auto* one = std::get_if<AXUIElement>(&*value)) allowResolutionTime(*one);
    if (const auto* many = std::get_if<std::vector<AXUIElement>>(&*value)) {
      for (const AXUIElement& each : *many) allowResolutionTime(each);
    }
  }
  return value;
}

std::optional<std::string> str(const AXUIElement& element, std::string_view name) {
  auto value = attr(element, name);
  if (!value) return std::nullopt;
  auto* text = std::get_if<std::string>(&*value);
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

std::optional<platform::Url> url(const AXUIElement& element, std::string_view name) {
  auto value = attr(element, name);
  if (!value) return std::nullopt;
  if (auto* object = std::get_if<platform::Url>(&*value)) return std::move(*object);
  if (auto* text = std::get_if<std::string>(&*value)) return platform::urlFromString(*text);
  return std::nullopt;
}

std::optional<AXUIElement> element(const AXUIElement& element, std::string_view name) {
  auto value = attr(element, name);
  if (!value) return std::nullopt;
  auto* found = std::get_if<AXUIElement>(&*value);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<platform::Rect> frame(const AXUIElement& element) {
  const auto position = attr(element, "AXPosition");
  if (!position) return std::nullopt;
  const auto size = attr(element, "AXSize");
  if (!size) return std::nullopt;
  const auto* boxedPosition = std::get_if<platform::AXBoxedValue>(&*position);
  const auto* boxedSize = std::get_if<platform::AXBoxedValue>(&*size);
  if (!boxedPosition || !boxedSize) return std::nullopt;
  platform::Point origin;
  if (!platform::AXValueGetValue(*boxedPosition, platform::kAXValueCGPointType, &origin)) {
    return std::nullopt;
  }
  platform::Size extent;
  if (!platform::AXValueGetValue(*boxedSize, platform::kAXValueCGSizeType, &extent)) {
    return std::nullopt;
  }
  return platform::Rect{origin.x, origin.y, extent.width, extent.height};
}

}  // namespace vennick
