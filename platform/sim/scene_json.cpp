// Scene JSON: the checked parser that refuses what the JSON library would take silently, JSON
// pointers, and the notation of numbers, rects, colours and paths in a scene.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/scene_reader.h"

namespace sim::scene_reader {

std::string child(const std::string& pointer, std::string_view key) {
  std::string escaped;
  for (char c : key) {
    if (c == '~')
      escaped += "~0";
    else if (c == '/')
      escaped += "~1";
    else
      escaped += c;
  }
  return pointer + "/" + escaped;
}
std::string child(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

[[noreturn]] void fault(const std::string& pointer, std::string expected) {
  throw SceneFault{pointer, std::move(expected)};
}

// The deepest nesting of arrays and objects a scene or a control request may hold: room for
// elements nested 200 deep (two levels each) with their attributes, while reading a value, which
// recurses, never comes near the end of the stack.
constexpr size_t kDeepestNesting = 512;
// The most values one array or object may hold: far more windows, elements or files than a
// desktop shows, few enough that a scene is read, or refused, within a second or two.
constexpr size_t kLargestContainer = 100000;

// Builds a document from the parser's events (the parser itself does not recurse), refusing
// what it would otherwise take silently: nesting deeper than kDeepestNesting, an array or object
// larger than kLargestContainer, a key twice in one object (the last would win), and a NUL in
// text or a key (it would cut a path short where the text reaches the system). The library's own
// filtering parser is not used: it rescans the enclosing array at the end of every object, which
// makes a long array of objects quadratic.
class CheckedDocument {
 public:
  json root;

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(value); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
  bool string(json::string_t& value) {
    if (value.find('\0') != std::string::npos) fault(here(), "text without a NUL character");
    return add(std::move(value));
  }
  bool binary(json::binary_t& value) { return add(std::move(value)); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool key(json::string_t& name) {
    if (name.find('\0') != std::string::npos) {  // named by its object: printed, it would be cut
      const std::string at = here();
      fault(at.substr(0, at.rfind('/')), "keys without a NUL character");
    }
    keys_.back() = name;
    if (open_.back()->contains(name)) fault(here(), "a key that appears once in its object");
    if (open_.back()->size() >= kLargestContainer)
      fault(here(), "at most " + std::to_string(kLargestContainer) + " keys in an object");
    slot_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  // The place of the value being added, as a JSON pointer.
  std::string here() const {
    std::string pointer;
    for (size_t i = 0; i < open_.size(); ++i) {
      const json& container = *open_[i];
      if (container.is_object())
        pointer = child(pointer, keys_[i]);
      else  // below the innermost level, the open child is the array's last element
        pointer = child(pointer, container.size() - (i + 1 < open_.size() ? 1 : 0));
    }
    return pointer;
  }
  template <class Value>
  bool add(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }
  json* place(json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      if (container.size() >= kLargestContainer)
        fault(here(), "at most " + std::to_string(kLargestContainer) + " values in an array");
      container.get_ref<json::array_t&>().push_back(std::move(value));
      return &container.get_ref<json::array_t&>().back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool open(json container) {
    if (open_.size() >= kDeepestNesting)
      fault(here(), "values nested at most " + std::to_string(kDeepestNesting) + " deep");
    json* placed = place(std::move(container));
    open_.push_back(placed);
    keys_.emplace_back();
    return true;
  }
  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  std::vector<json*> open_;        // the open arrays and objects, outermost first
  std::vector<std::string> keys_;  // in an open object: the key being read
  json* slot_ = nullptr;           // in the innermost object: the value under the last key
};

json parseJson(std::string_view text) {
  // The JSON library reads a raw NUL byte as the end of the text: the rest would be ignored.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    fault("", "JSON without a raw NUL byte (one at byte " + std::to_string(nul + 1) + ")");
  CheckedDocument document;
  json::sax_parse(text.begin(), text.end(), &document);
  return std::move(document.root);
}

const json& objectAt(const json& value, const std::string& pointer) {
  if (!value.is_object()) fault(pointer, "an object");
  return value;
}

double number(const json& value, const std::string& pointer) {
  if (!value.is_number()) fault(pointer, "a number");
  const double d = value.get<double>();
  if (!std::isfinite(d)) fault(pointer, "a finite number");
  return d;
}

int64_t integer(const json& value, const std::string& pointer, int64_t low, int64_t high) {
  if (!value.is_number_integer()) fault(pointer, "an integer");
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high))
    fault(pointer, "an integer from " + std::to_string(low) + " to " + std::to_string(high));
  const int64_t i = value.get<int64_t>();
  if (i < low || i > high)
    fault(pointer, "an integer from " + std::to_string(low) + " to " + std::to_string(high));
  return i;
}

bool boolean(const json& value, const std::string& pointer) {
  if (!value.is_boolean()) fault(pointer, "true or false");
  return value.get<bool>();
}

std::string text(const json& value, const std::string& pointer) {
  if (!value.is_string()) fault(pointer, "text");
  return value.get<std::string>();
}

std::vector<double> numbers(const json& value, const std::string& pointer, size_t count,
                            const char* what) {
  if (!value.is_array() || value.size() != count) fault(pointer, what);
  std::vector<double> out;
  for (size_t i = 0; i < count; ++i) out.push_back(number(value[i], child(pointer, i)));
  return out;
}

Rect rect(const json& value, const std::string& pointer) {
  const auto n = numbers(value, pointer, 4, "an array of four numbers [x, y, width, height]");
  return Rect{n[0], n[1], n[2], n[3]};
}

uint32_t colour(const json& value, const std::string& pointer) {
  const char* what = "a colour \"#RRGGBB\" or \"#RRGGBBAA\"";
  if (!value.is_string()) fault(pointer, what);
  const std::string s = value.get<std::string>();
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') fault(pointer, what);
  uint32_t c = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const char h = s[i];
    uint32_t digit;
    if (h >= '0' && h <= '9')
      digit = h - '0';
    else if (h >= 'a' && h <= 'f')
      digit = h - 'a' + 10;
    else if (h >= 'A' && h <= 'F')
      digit = h - 'A' + 10;
    else
      fault(pointer, what);
    c = c << 4 | digit;
  }
  return s.size() == 7 ? (c << 8 | 0xFF) : c;
}

std::string percentEncodedPath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
    if (plain && c != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace sim::scene_reader
