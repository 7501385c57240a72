// The control channel's request parser: one line of text into a request, or the reason it is
// not one.
#include "platform/sim/control.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/sim/control_request.h"
#include "platform/sim/sim.h"

namespace sim::control_request {

// ---- Parsing
// -------------------------------------------------------------------------------------

// Splits off the next word (up to a space); `rest` keeps what follows the one space after it.
std::string_view nextWord(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const size_t space = rest.find(' ');
  std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return word;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<int64_t> integerWord(std::string_view word, int64_t low, int64_t high) {
  if (word.empty() || word.size() > 24) return std::nullopt;
  std::string s(word);
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  errno = 0;
  char* end = nullptr;
  long long v = 0;
  if (hex) {
    const unsigned long long u = std::strtoull(s.c_str() + 2, &end, 16);
    if (u > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
    v = static_cast<long long>(u);
    if (s[2] == '-' || s[2] == '+' || s[2] == ' ') return std::nullopt;
  } else {
    v = std::strtoll(s.c_str(), &end, 10);
  }
  if (errno != 0 || end != s.c_str() + s.size() || v < low || v > high) return std::nullopt;
  return v;
}

std::optional<double> numberWord(std::string_view word) {
  if (word.empty() || word.size() > 64) return std::nullopt;
  std::string s(word);
  if (std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

struct Name {
  std::string_view name;
  uint64_t value;
};

const Name kEventTypes[] = {
    {"left-down", platform::kCGEventLeftMouseDown},
    {"left-up", platform::kCGEventLeftMouseUp},
    {"right-down", platform::kCGEventRightMouseDown},
    {"right-up", platform::kCGEventRightMouseUp},
    {"key-down", platform::kCGEventKeyDown},
    {"key-up", platform::kCGEventKeyUp},
    {"scroll", platform::kCGEventScrollWheel},
    {"other-down", platform::kCGEventOtherMouseDown},
    {"other-up", platform::kCGEventOtherMouseUp},
};

const Name kFlags[] = {
    {"capslock", platform::kCGEventFlagMaskAlphaShift},
    {"shift", platform::kCGEventFlagMaskShift},
    {"control", platform::kCGEventFlagMaskControl},
    {"ctrl", platform::kCGEventFlagMaskControl},
    {"option", platform::kCGEventFlagMaskAlternate},
    {"alt", platform::kCGEventFlagMaskAlternate},
    {"command", platform::kCGEventFlagMaskCommand},
    {"cmd", platform::kCGEventFlagMaskCommand},
    {"numpad", platform::kCGEventFlagMaskNumericPad},
    {"help", platform::kCGEventFlagMaskHelp},
    {"fn", platform::kCGEventFlagMaskSecondaryFn},
};

std::optional<uint32_t> eventType(std::string_view word) {
  for (const auto& t : kEventTypes)
    if (t.name == word) return static_cast<uint32_t>(t.value);
  if (auto n = integerWord(word, 0, UINT32_MAX)) return static_cast<uint32_t>(*n);
  return std::nullopt;
}

// "option", "option,shift", "control+option", "none" or a number.
std::optional<uint64_t> flagWord(std::string_view word) {
  if (word == "none") return 0;
  if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
    if (auto n = integerWord(word, 0, INT64_MAX)) return static_cast<uint64_t>(*n);
    return std::nullopt;
  }
  uint64_t flags = 0;
  while (!word.empty()) {
    const size_t end = word.find_first_of(",+");
    const std::string_view name = word.substr(0, end);
    bool known = false;
    for (const auto& f : kFlags)
      if (f.name == name) {
        flags |= f.value;
        known = true;
      }
    if (!known) return std::nullopt;
    if (end == std::string_view::npos) break;
    word.remove_prefix(end + 1);
    if (word.empty()) return std::nullopt;
  }
  return flags;
}

std::variant<ControlRequest, std::string> parseEvent(std::string_view rest) {
  const char* usage = "usage: event TYPE X Y [FLAGS] [button=N] [key=N] [repeat=N]";
  ControlRequest r;
  r.verb = ControlVerb::event;
  const auto type = eventType(nextWord(rest));
  const auto x = numberWord(nextWord(rest));
  const auto y = numberWord(nextWord(rest));
  if (!type || !x || !y) return std::string(usage);
  r.event.type = *type;
  r.event.location = {*x, *y};
  bool flagsSeen = false;
  for (std::string_view word = nextWord(rest); !word.empty(); word = nextWord(rest)) {
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos) {
      const auto flags = flagWord(word);
      if (!flags || flagsSeen) return std::string(usage);
      r.event.flags = *flags;
      flagsSeen = true;
      continue;
    }
    const std::string_view key = word.substr(0, eq);
    const auto value = integerWord(word.substr(eq + 1), INT64_MIN, INT64_MAX);
    if (!value) return std::string(usage);
    if (key == "button")
      r.event.buttonNumber = *value;
    else if (key == "key")
      r.event.keycode = *value;
    else if (key == "repeat")
      r.event.autorepeat = *value;
    else if (key == "flags" && !flagsSeen && *value >= 0)
      r.event.flags = static_cast<uint64_t>(*value), flagsSeen = true;
    else
      return std::string(usage);
  }
  return r;
}

std::variant<ControlRequest, std::string> parseRequest(std::string_view line) {
  // A NUL would cut a path or a default's key short where it reaches the system.
  if (line.find('\0') != std::string_view::npos) return std::string("a request without NUL");
  line = trimmed(line);
  std::string_view rest = line;
  const std::string_view verb = nextWord(rest);
  ControlRequest r;
  auto noMore = [&](ControlVerb v, const char* usage) -> std::variant<ControlRequest, std::string> {
    if (!trimmed(rest).empty()) return std::string(usage);
    r.verb = v;
    return r;
  };
  if (verb == "ping") return noMore(ControlVerb::ping, "usage: ping");
  if (verb == "root") return noMore(ControlVerb::root, "usage: root");
  if (verb == "event") return parseEvent(rest);
  if (verb == "tap-disabled") {
    const auto which = nextWord(rest);
    if (which == "timeout")
      r.notice = platform::kCGEventTapDisabledByTimeout;
    else if (which == "user")
      r.notice = platform::kCGEventTapDisabledByUserInput;
    else
      return std::string("usage: tap-disabled timeout|user");
    return noMore(ControlVerb::tapDisabled, "usage: tap-disabled timeout|user");
  }
  if (verb == "tap-dies") {
    const auto how = nextWord(rest);
    if (!how.empty() && how != "for-good") return std::string("usage: tap-dies [for-good]");
    r.on = how == "for-good";
    return noMore(ControlVerb::tapDies, "usage: tap-dies [for-good]");
  }
  if (verb == "permission") {
    const char* usage =
        "usage: permission accessibility|screen|input-monitoring on|off, or permission tap "
        "allow|refuse";
    r.which = std::string(nextWord(rest));
    const auto state = nextWord(rest);
    if (r.which == "accessibility" || r.which == "screen" || r.which == "input-monitoring") {
      if (state != "on" && state != "off") return std::string(usage);
      r.on = state == "on";
    } else if (r.which == "tap") {
      if (state != "allow" && state != "refuse") return std::string(usage);
      r.on = state == "allow";
    } else {
      return std::string(usage);
    }
    return noMore(ControlVerb::permission, usage);
  }
  if (verb == "app") {
    const char* usage = "usage: app quit PID, or app relaunch PID [NEWPID]";
    const auto action = nextWord(rest);
    const auto pid = integerWord(nextWord(rest), INT32_MIN, INT32_MAX);
    if (!pid) return std::string(usage);
    r.pid = static_cast<int32_t>(*pid);
    if (action == "quit") return noMore(ControlVerb::appQuit, usage);
    if (action != "relaunch") return std::string(usage);
    const auto next = nextWord(rest);
    if (!next.empty()) {
      const auto newPid = integerWord(next, 1, INT32_MAX);
      if (!newPid) return std::string(usage);
      r.newPid = static_cast<int32_t>(*newPid);
    }
    return noMore(ControlVerb::appRelaunch, usage);
  }
  if (verb == "attr") {
    r.target = std::string(nextWord(rest));
    r.which = std::string(nextWord(rest));
    if (r.target.empty() || r.which.empty()) return std::string("usage: attr ELEMENT NAME [VALUE]");
    if (!trimmed(rest).empty()) r.argument = std::string(trimmed(rest));
    r.verb = ControlVerb::attr;
    return r;
  }
  if (verb == "element" || verb == "window") {
    r.target = std::string(nextWord(rest));
    if (r.target.empty() || trimmed(rest).empty())
      return std::string(verb == "element" ? "usage: element ELEMENT {CHANGES}"
                                           : "usage: window NUMBER {CHANGES}");
    if (verb == "window" && !integerWord(r.target, 1, INT32_MAX))
      return std::string("usage: window NUMBER {CHANGES}");
    r.argument = std::string(trimmed(rest));
    r.verb = verb == "element" ? ControlVerb::element : ControlVerb::window;
    return r;
  }
  if (verb == "file") {
    const char* usage =
        "usage: file create PATH [TEXT], file mkdir PATH, file remove PATH or file move PATH "
        "NEWPATH";
    const auto action = nextWord(rest);
    r.path = std::string(nextWord(rest));
    if (r.path.empty()) return std::string(usage);
    if (action == "create") {
      r.verb = ControlVerb::fileCreate;
      if (!rest.empty()) r.argument = std::string(rest);
      return r;
    }
    if (action == "mkdir") return noMore(ControlVerb::fileMkdir, usage);
    if (action == "remove") return noMore(ControlVerb::fileRemove, usage);
    if (action == "move") {
      const auto to = nextWord(rest);
      if (to.empty() || !trimmed(rest).empty()) return std::string(usage);
      r.verb = ControlVerb::fileMove;
      r.argument = std::string(to);
      return r;
    }
    return std::string(usage);
  }
  if (verb == "defaults") {
    r.path = std::string(nextWord(rest));
    if (r.path.empty()) return std::string("usage: defaults KEY [VALUE]");
    if (!trimmed(rest).empty()) r.argument = std::string(trimmed(rest));
    r.verb = ControlVerb::defaults;
    return r;
  }
  if (verb == "pasteboard-refuses") {
    const auto state = nextWord(rest);
    if (state != "on" && state != "off") return std::string("usage: pasteboard-refuses on|off");
    r.on = state == "on";
    return noMore(ControlVerb::pasteboardRefuse, "usage: pasteboard-refuses on|off");
  }
  if (verb == "events") {
    const auto word = nextWord(rest);
    if (!word.empty() && word != "clear") return std::string("usage: events [clear]");
    r.on = word == "clear";
    return noMore(ControlVerb::events, "usage: events [clear]");
  }
  if (verb == "pasteboard") return noMore(ControlVerb::pasteboard, "usage: pasteboard");
  if (verb == "reveals") return noMore(ControlVerb::reveals, "usage: reveals");
  if (verb == "selected") return noMore(ControlVerb::selected, "usage: selected");
  if (verb == "screen-requests")
    return noMore(ControlVerb::screenRequests, "usage: screen-requests");
  if (verb == "ax-calls") return noMore(ControlVerb::axCalls, "usage: ax-calls");
  if (verb.empty()) return std::string("empty request");
  return std::string(
      "unknown request (try ping, root, event, tap-disabled, permission, app, attr, "
      "element, window, file, defaults, pasteboard-refuses, events, pasteboard, "
      "reveals, selected, screen-requests, ax-calls)");
}

}  // namespace sim::control_request

namespace sim {

using namespace control_request;

std::variant<ControlRequest, std::string> parseControlRequest(std::string_view line) {
  return parseRequest(line);
}

}  // namespace sim
