// The messages the helper sends the host, their exact line form on the wire, and the rounding of
// coordinates for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vennick {

using MessageValue = std::variant<std::string, bool, int64_t, std::vector<int64_t>>;

// A flat JSON object: keys in the order they were added.
struct Message {
  std::vector<std::pair<std::string, MessageValue>> entries;
};

// The compact JSON text of the message followed by one line feed: no white space between
// tokens, "/" written as "\/", control characters (U+0000-U+001F, U+007F-U+009F) and the line
// and paragraph separators (U+2028, U+2029) escaped as \u with lower-case hex, other non-ASCII
// as UTF-8. Nothing when the message cannot be serialised (a key or string that is not valid
// UTF-8).
std::optional<std::string> encodeLine(const Message& message);

// Rounds to the nearest whole number, halves away from zero; nothing when the value is not
// finite or its rounded magnitude is 2^63 or more (the range is symmetric: -2^63 is refused like
// 2^63, since a double cannot tell -2^63 from numbers just below it).
std::optional<int64_t> roundForWire(double value);

// The catalogue: one builder for every message the helper sends.
Message readyMessage();
Message statusMessage(bool hook, bool trusted);
Message errorMessage(std::string_view where, std::string_view text);
Message mouseMessage(int64_t x, int64_t y);
Message missMessage(std::string_view reason);
Message triggerMessage(std::string_view path, std::vector<int64_t> center,
                       std::vector<int64_t> item, std::string_view shot,
                       std::vector<int64_t> shotRect);

}  // namespace vennick
