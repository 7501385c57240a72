// File references on the clipboard, and files revealed in Finder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime.h"
#include "platform/url.h"

namespace vennick {

// The "clip" and "select" commands, on the reader thread. Each counts its argument into the
// bound of waiting work (work_gate.h), waiting for room past it; its path is decoded and its
// URL built on the path queue, away from the main thread, which then makes only the pasteboard
// or workspace call. Both keep the order of their lines among themselves. A "clip" that arrives
// while an earlier one still waits for the path queue replaces it: the clipboard holds one item,
// so the earlier one is never carried out (and sends nothing), and the later one is carried out
// in its place.
void clipCommand(std::string_view argument);
void selectCommand(std::string_view argument);

// The serial queue on which the path work of "clip" and "select" runs.
const platform::DispatchQueue& pathQueue();

// The two halves of each action. The argument is the path as text, or as one JSON string
// (pathArgument); a JSON string that decodes to a path holding a NUL is no path.
// The file URL to put on the clipboard; nothing when the argument gives no path.
std::optional<platform::Url> clipboardURL(std::string_view argument);
// On the main thread: clears the pasteboard and writes the URL to it; sends the "clip" error
// when there is no URL or the pasteboard refuses it.
void writeToClipboard(const std::optional<platform::Url>& url);
// The file URL to reveal; nothing when the argument gives no path or the item lies directly on
// the Desktop (already in view).
std::optional<platform::Url> urlToReveal(std::string_view argument);
// On the main thread: asks the workspace to show the item selected in a Finder window.
void revealInFinder(const platform::Url& url);

// Both halves at once, on the calling thread.
void copyToClipboard(const std::string& argument);
void selectInFinder(const std::string& argument);

}  // namespace vennick
