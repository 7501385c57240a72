// Temporary scaffolding so the build links while the readers, resolver and preview search are
// written.
#include <cstdlib>

#include "resolve/preview.h"
#include "resolve/readers.h"
#include "resolve/resolver.h"

// std::abort is declared as not returning, so a body made of it alone may leave out the return
// value its signature promises. It ends the process at once, without unwinding the stack or
// running destructors.
#define PENDING() std::abort()
namespace vennick {
// Parameter types must match the header's exactly: a differing one compiles as a new overload and
// leaves the declared function undefined at link time.
std::optional<platform::AXValue> attr(const platform::AXUIElement&, std::string_view) { PENDING(); }
std::optional<std::string> str(const platform::AXUIElement&, std::string_view) { PENDING(); }
std::optional<platform::Url> url(const platform::AXUIElement&, std::string_view) { PENDING(); }
std::optional<platform::AXUIElement> element(const platform::AXUIElement&, std::string_view) { PENDING(); }
std::optional<platform::Rect> frame(const platform::AXUIElement&) { PENDING(); }
void resolve(platform::Point) { PENDING(); }
std::optional<std::string> find(const std::vector<std::string>&, const platform::Url&) { PENDING(); }
std::optional<PreviewedFile> previewedFile(const platform::AXUIElement&) { PENDING(); }
std::optional<platform::Url> fileURLInside(const platform::AXUIElement&) { PENDING(); }
}  // namespace vennick
