// Attribute readers: one attribute of one element, accepted only when the call succeeds and the
// value has the expected kind; every failure gives nothing, and where a decision depends on it a
// failed read is told apart from an absent attribute. Also the same readers over several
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

// What one read told. A value; or none, because the element has none: the attribute is
// unsupported (kAXErrorAttributeUnsupported) or has no value (kAXErrorNoValue, or a success that
// brings none); or `failed`: any other error (a messaging timeout, an element that is gone, an
// application that does not answer) or a read the budget did not allow. After a failure whether
// the element has a value cannot be told, and nothing may be decided as if it had none.
struct Reading {
  std::optional<platform::AXValue> value;
  bool failed = false;
};

// The raw read, telling a failure apart from an absent attribute. Every element handed out in the
// value (alone or in an array) has the resolution's timeout.
Reading readAttribute(const platform::AXUIElement& element, std::string_view name);
// The raw read's value alone: a failure gives nothing, like an absent attribute.
std::optional<platform::AXValue> attr(const platform::AXUIElement& element, std::string_view name);
// Non-empty text.
std::optional<std::string> str(const platform::AXUIElement& element, std::string_view name);
// A URL object, or text parsed as a URL; the scheme is not checked.
std::optional<platform::Url> url(const platform::AXUIElement& element, std::string_view name);
std::optional<platform::AXUIElement> element(const platform::AXUIElement& element,
                                             std::string_view name);
// The rectangle from "AXPosition" and "AXSize".
std::optional<platform::Rect> frame(const platform::AXUIElement& element);

// Attributes of one element read together: for each name what readAttribute would have given.
struct Attributes {
  platform::AXUIElement element;
  std::vector<std::string> names;
  mutable std::vector<std::optional<platform::AXValue>> values;  // by the position of the name
  mutable std::vector<bool> failures;                            // the same
  // For an application that does not implement the multiple read: the names whose single read
  // is still to be made (each is made when the value is first asked for, so that names asked
  // for in case they are needed cost nothing when they are not).
  mutable std::vector<bool> pending;
};

// Reads the named attributes of the element in one round trip. An application that does not
// implement the multiple read is asked attribute by attribute instead, each when it is first
// used; a multiple read that fails as a whole (the application is slow, busy or gone) leaves
// every attribute failed.
Attributes attrs(const platform::AXUIElement& element, std::vector<std::string> names);

// The readers over attributes read together. A name that was not among them is read on its own
// (every time it is asked for).
Reading reading(const Attributes& read, std::string_view name);
// Whether the read of the attribute failed: nothing can be told of it.
bool failed(const Attributes& read, std::string_view name);
std::optional<platform::AXValue> attr(const Attributes& read, std::string_view name);
std::optional<std::string> str(const Attributes& read, std::string_view name);
std::optional<platform::Url> url(const Attributes& read, std::string_view name);
std::optional<platform::AXUIElement> element(const Attributes& read, std::string_view name);
std::optional<platform::Rect> frame(const Attributes& read);

// While one lives, reads on its thread that start after `seconds` (from its making) fail without
// asking: a slow application cannot hold the thread for longer than that and one more call.
class ReadBudget {
 public:
  explicit ReadBudget(double seconds);
  ~ReadBudget();
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;
  // Whether the time is up: reads from now on fail.
  bool spent() const;

 private:
  std::optional<double> outer_;  // the deadline of a budget this one lies inside
};

}  // namespace vennick
