// The PATH argument of "clip", "select" and "demo": plain text, or one JSON string, the form in
// which a host can send back any path the helper reported (trailing spaces, line feeds included).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vennick {

// An argument that begins with a double quote and is exactly one valid JSON string, with nothing
// but JSON white space after it, is that string decoded (every escape, surrogate pairs joined).
// Any other argument is the path as it stands. Nothing when the path holds a NUL (escaped or
// raw), which no file system path can.
std::optional<std::string> pathArgument(std::string_view argument);

}  // namespace vennick
