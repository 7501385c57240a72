// File references on the clipboard, and files revealed in Finder.
#pragma once

#include <string>

namespace vennick {

// Both take the command's argument text: the path as text, or as one JSON string
// (pathArgument). A JSON string that decodes to a path holding a NUL is no path: "clip" answers
// its error, "select" does nothing.
void copyToClipboard(const std::string& argument);
void selectInFinder(const std::string& argument);

}  // namespace vennick
