// Text equality as the resolver needs it: two texts are equal when they are canonically
// equivalent Unicode (a precomposed accented letter equals its base letter and combining mark).
#pragma once

#include <string_view>

namespace vennick {

// Whether the two UTF-8 texts are canonically equivalent. Text that is not valid UTF-8 equals
// only the very same bytes.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace vennick
