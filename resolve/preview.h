// The preview pane and the child search: the file selected in the window of a preview pane.
#pragma once

#include <optional>
#include <string>

#include "platform/accessibility.h"

namespace vennick {

struct PreviewedFile {
  std::string path;
  std::optional<platform::Rect> pane;
  bool operator==(const PreviewedFile&) const = default;
};

std::optional<PreviewedFile> previewedFile(const platform::AXUIElement& element);
// The first file URL in a breadth-first search at most three levels below the element.
std::optional<platform::Url> fileURLInside(const platform::AXUIElement& element);

}  // namespace vennick
