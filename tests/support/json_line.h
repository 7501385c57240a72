// Reading one output line as JSON with a real parser (nlohmann-json), for checking messages.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace testsupport {

// The parsed value, or nothing when the line is not exactly one valid JSON text.
std::optional<nlohmann::json> parseJsonLine(std::string_view line);

// True when the line is a JSON object whose "type" is `type`.
bool isMessageOfType(std::string_view line, std::string_view type);

}  // namespace testsupport
