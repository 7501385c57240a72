// Internal to the control channel: what its request parser, the carrying out of requests and the
// socket server share with each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/sim/control.h"

namespace sim::control_request {

std::optional<int64_t> integerWord(std::string_view word, int64_t low, int64_t high);
std::variant<ControlRequest, std::string> parseRequest(std::string_view line);
std::string failed(const std::string& reason);

}  // namespace sim::control_request
