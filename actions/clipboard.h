// File references on the clipboard, and files revealed in Finder.
#pragma once

#include <string>

namespace vennick {

void copyToClipboard(const std::string& path);
void selectInFinder(const std::string& path);

}  // namespace vennick
