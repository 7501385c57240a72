// Parsing output lines with nlohmann-json, without exceptions.
#include "tests/support/json_line.h"

namespace testsupport {

std::optional<nlohmann::json> parseJsonLine(std::string_view line) {
  nlohmann::json value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool isMessageOfType(std::string_view line, std::string_view type) {
  const std::optional<nlohmann::json> value = parseJsonLine(line);
  if (!value || !value->is_object()) return false;
  const auto found = value->find("type");
  return found != value->end() && found->is_string() && found->get<std::string>() == type;
}

}  // namespace testsupport
