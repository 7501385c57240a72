// The attribute readers: the raw read and its four typed forms, plus the frame from position and
// size, over one attribute or over several read together. Every failure, and every value of
// another kind, gives nothing; the raw read also tells a failure apart from an absent attribute.
#include "resolve/readers.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime.h"

namespace vennick {

using platform::AXUIElement;
using platform::AXValue;

void allowResolutionTime(const AXUIElement& element) {
  if (element) platform::AXUIElementSetMessagingTimeout(element, kResolutionTimeout);
}

namespace {

// The end of the reads the running budget of this thread allows (platform uptime), if any.
thread_local std::optional<double> readDeadline;

bool mayRead() {
  return !readDeadline || platform::NSProcessInfoSystemUptime() < *readDeadline;
}

// Whether a read's code says the element has no value for the attribute, rather than that the
// read failed.
bool isAbsence(platform::AXError code) {
  return code == platform::kAXErrorAttributeUnsupported || code == platform::kAXErrorNoValue;
}

// Every value a read hands back passes here, from a single read or a multiple one: only a
// success counts, and a success may bring no value. Every element handed out (alone or in an
// array) gets the resolution's messaging timeout.
Reading received(platform::AXError code, std::optional<AXValue> value) {
  if (code != platform::kAXErrorSuccess) return Reading{std::nullopt, !isAbsence(code)};
  if (value) {
    if (const auto* one = std::get_if<AXUIElement>(&*value)) allowResolutionTime(*one);
    if (const auto* many = std::get_if<std::vector<AXUIElement>>(&*value)) {
      for (const AXUIElement& each : *many) allowResolutionTime(each);
    }
  }
  return Reading{std::move(value), false};
}

// One entry of a multiple read: the value, or the failure code it holds for that attribute.
Reading receivedEntry(std::optional<AXValue> entry) {
  if (entry) {
    if (const auto* boxed = std::get_if<platform::AXBoxedValue>(&*entry)) {
      platform::AXError code = platform::kAXErrorSuccess;
      if (platform::AXValueGetValue(*boxed, platform::kAXValueAXErrorType, &code)) {
        return received(code, std::nullopt);
      }
    }
  }
  return received(platform::kAXErrorSuccess, std::move(entry));
}

std::optional<std::string> asStr(std::optional<AXValue> value) {
  if (!value) return std::nullopt;
  auto* text = std::get_if<std::string>(&*value);
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

std::optional<platform::Url> asUrl(std::optional<AXValue> value) {
  if (!value) return std::nullopt;
  if (auto* object = std::get_if<platform::Url>(&*value)) return std::move(*object);
  if (auto* text = std::get_if<std::string>(&*value)) return platform::urlFromString(*text);
  return std::nullopt;
}

std::optional<AXUIElement> asElement(std::optional<AXValue> value) {
  if (!value) return std::nullopt;
  auto* found = std::get_if<AXUIElement>(&*value);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<platform::Rect> asFrame(const std::optional<AXValue>& position,
                                      const std::optional<AXValue>& size) {
  if (!position || !size) return std::nullopt;
  const auto* boxedPosition = std::get_if<platform::AXBoxedValue>(&*position);
  const auto* boxedSize = std::get_if<platform::AXBoxedValue>(&*size);
  if (!boxedPosition || !boxedSize) return std::nullopt;
  platform::Point origin;
  if (!platform::AXValueGetValue(*boxedPosition, platform::kAXValueCGPointType, &origin)) {
    return std::nullopt;
  }
  platform::Size extent;
  if (!platform::AXValueGetValue(*boxedSize, platform::kAXValueCGSizeType, &extent)) {
    return std::nullopt;
  }
  return platform::Rect{origin.x, origin.y, extent.width, extent.height};
}

}  // namespace

Reading readAttribute(const AXUIElement& element, std::string_view name) {
  if (!mayRead()) return Reading{std::nullopt, true};
  std::optional<AXValue> value;
  const platform::AXError code = platform::AXUIElementCopyAttributeValue(element, name, &value);
  return received(code, std::move(value));
}

std::optional<AXValue> attr(const AXUIElement& element, std::string_view name) {
  return readAttribute(element, name).value;
}

std::optional<std::string> str(const AXUIElement& element, std::string_view name) {
  return asStr(attr(element, name));
}

std::optional<platform::Url> url(const AXUIElement& element, std::string_view name) {
  return asUrl(attr(element, name));
}

std::optional<AXUIElement> element(const AXUIElement& element, std::string_view name) {
  return asElement(attr(element, name));
}

std::optional<platform::Rect> frame(const AXUIElement& element) {
  const auto position = attr(element, "AXPosition");
  if (!position) return std::nullopt;
  return asFrame(position, attr(element, "AXSize"));
}

Attributes attrs(const AXUIElement& element, std::vector<std::string> names) {
  Attributes read{element, std::move(names), {}, {}, {}};
  read.values.resize(read.names.size());
  // Until answered, every attribute counts as failed.
  read.failures.assign(read.names.size(), true);
  if (!mayRead()) return read;
  std::vector<std::optional<AXValue>> entries;
  const platform::AXError code =
      platform::AXUIElementCopyMultipleAttributeValues(element, read.names, 0, &entries);
  if (code == platform::kAXErrorNotImplemented) {
    read.pending.assign(read.names.size(), true);
    return read;
  }
  if (code != platform::kAXErrorSuccess) return read;
  // Entries beyond the names asked for are ignored; names without an entry were not answered.
  for (size_t i = 0; i < read.names.size() && i < entries.size(); ++i) {
    Reading entry = receivedEntry(std::move(entries[i]));
    read.values[i] = std::move(entry.value);
    read.failures[i] = entry.failed;
  }
  return read;
}

Reading reading(const Attributes& read, std::string_view name) {
  const auto it = std::find(read.names.begin(), read.names.end(), name);
  if (it == read.names.end()) return readAttribute(read.element, name);
  const auto at = static_cast<size_t>(it - read.names.begin());
  if (at < read.pending.size() && read.pending[at]) {
    read.pending[at] = false;
    Reading single = readAttribute(read.element, name);
    read.values[at] = std::move(single.value);
    read.failures[at] = single.failed;
  }
  return Reading{read.values[at], read.failures[at]};
}

bool failed(const Attributes& read, std::string_view name) {
  return reading(read, name).failed;
}

std::optional<AXValue> attr(const Attributes& read, std::string_view name) {
  return reading(read, name).value;
}

std::optional<std::string> str(const Attributes& read, std::string_view name) {
  return asStr(attr(read, name));
}

std::optional<platform::Url> url(const Attributes& read, std::string_view name) {
  return asUrl(attr(read, name));
}

std::optional<AXUIElement> element(const Attributes& read, std::string_view name) {
  return asElement(attr(read, name));
}

std::optional<platform::Rect> frame(const Attributes& read) {
  const auto position = attr(read, "AXPosition");
  if (!position) return std::nullopt;
  return asFrame(position, attr(read, "AXSize"));
}

ReadBudget::ReadBudget(double seconds) : outer_(readDeadline) {
  const double deadline = platform::NSProcessInfoSystemUptime() + seconds;
  readDeadline = outer_ ? std::min(*outer_, deadline) : deadline;
}

ReadBudget::~ReadBudget() {
  readDeadline = outer_;
}

bool ReadBudget::spent() const {
  return !mayRead();
}

}  // namespace vennick
