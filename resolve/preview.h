// The preview pane and the child search: the file selected in the window of a preview pane.
#pragma once

#include <optional>
#include <string>

#include "platform/accessibility.h"
#include "resolve/readers.h"

namespace vennick {

struct PreviewedFile {
  std::string path;
  std::optional<platform::Rect> pane;
  bool operator==(const PreviewedFile&) const = default;
};

// The file selected in the window of the preview pane found going up from the element (itself
// included), with the pane's frame. The path is that of the file's path URL (a file-reference URL
// is turned into one first).
std::optional<PreviewedFile> previewedFile(const platform::AXUIElement& element);
// Whether the element's "AXIdentifier" (read among `read`) marks a preview pane: text holding
// "preview" in any letter case.
bool isPreviewPane(const Attributes& read);
// The file selected in the pane's window, with the pane's frame, from what was read of the pane
// ("AXWindow", "AXParent", "AXPosition", "AXSize"). Searched from the pane outward: the nearest
// selection is the one previewed (the file view beside the pane, in column view the last column
// with a selection), never one further away; nothing when that selection names no file.
std::optional<PreviewedFile> selectedFileInWindow(const Attributes& pane);
// The first file URL in a breadth-first search at most three levels below the element.
std::optional<platform::Url> fileURLInside(const platform::AXUIElement& element);

}  // namespace vennick
