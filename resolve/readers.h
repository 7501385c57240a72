// Attribute readers: one attribute of one element, accepted only when the call succeeds and the
// value has the expected kind; every failure gives nothing. Also the same readers over several
// attributes of one element read together in one round trip, and a time limit on reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"

namespace vennick {

// The messaging timeout the resolution gives every element it works with (seconds). Set on the
// elements themselves: the process-wide timeout stays the event tap's 0.3 s.
inline constexpr float kResolutionTimeout = 1.5f;
// Gives the element the resolution's messaging timeout (local to this process: no round trip).
void allowResolutionTime(const platform::AXUIElement& element);

// The raw read. Every element handed out in the value (alone or in an array) has the
// resolution's timeout.
std::optional<platform::AXValue> attr(const platform::AXUIElement& element, std::string_view name);
// Non-empty text.
std::optional<std::string> str(const platform::AXUIElement& element, std::string_view name);
// A URL object, or text parsed as a URL; the scheme is not checked.
std::optional<platform::Url> url(const platform::AXUIElement& element, std::string_view name);
std::optional<platform::AXUIElement> element(const platform::AXUIElement& element,
                                             std::string_view name);
// The rectangle from "AXPosition" and "AXSize".
std::optional<platform::Rect> frame(const platform::AXUIElement& element);

// Attributes of one element read together: for each name what attr would have given.
struct Attributes {
  platform::AXUIElement element;
  std::vector<std::string> names;
  mutable std::vector<std::optional<platform::AXValue>> values;  // by the position of the name
  // For an application that does not implement the multiple read: the names whose single read
  // is still to be made (each is made when the value is first asked for, so that names asked
  // for in case they are needed cost nothing when they are not).
  mutable std::vector<bool> pending;
};

// Reads the named attributes of the element in one round trip. An application that does not
// implement the multiple read is asked attribute by attribute instead, each when it is first
// used; a multiple read that fails as a whole (the application is slow, busy or gone) leaves
// every attribute absent.
Attributes attrs(const platform::AXUIElement& element, std::vector<std::string> names);

// The readers over attributes read together. A name that was not among them is read on its own.
std::optional<platform::AXValue> attr(const Attributes& read, std::string_view name);
std::optional<std::string> str(const Attributes& read, std::string_view name);
std::optional<platform::Url> url(const Attributes& read, std::string_view name);
std::optional<platform::AXUIElement> element(const Attributes& read, std::string_view name);
std::optional<platform::Rect> frame(const Attributes& read);

// While one lives, reads on its thread that start after `seconds` (from its making) give nothing
// without asking: a slow application cannot hold the thread for longer than that and one more
// call.
class ReadBudget {
 public:
  explicit ReadBudget(double seconds);
  ~ReadBudget();
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;
  // Whether the time is up: reads from now on give nothing.
  bool spent() const;

 private:
  std::optional<double> outer_;  // the deadline of a budget this one lies inside
};

}  // namespace vennick
