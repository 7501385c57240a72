// The simulator's control channel: the request parser, the requests carried out against the
// world, the private Unix-domain socket that serves them, and the client used by tests and tools.
#include "platform/sim/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/sim/scene.h"
#include "platform/sim/sim.h"

namespace sim {
namespace {

using nlohmann::json;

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
    const char* usage = "usage: file create PATH [TEXT], file mkdir PATH or file remove PATH";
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

// ---- Carrying out
// ----------------------------------------------------------------------------------

std::string ok(const std::string& answer = {}) {
  return answer.empty() ? "ok" : "ok " + answer;
}
std::string failed(const std::string& reason) {
  return "error " + reason;
}

std::optional<int> elementId(const std::string& target) {
  if (auto id = integerWord(target, 1, INT32_MAX)) return static_cast<int>(*id);
  const int id = sceneElementId(target);
  if (id == 0) return std::nullopt;
  return id;
}

// A path inside the scene's root: "$ROOT/a/b", "/…/root/a/b" or "a/b".
std::optional<std::string> pathInRoot(const std::string& given, std::string* reason) {
  const std::string root = sceneRoot();
  if (root.empty()) {
    *reason = "the scene has no root";
    return std::nullopt;
  }
  std::string p = expandRoot(given, root);
  if (p.empty() || p[0] != '/') p = root + "/" + p;
  const std::string prefix = root + "/";
  if (p.compare(0, prefix.size(), prefix) != 0 || p.size() == prefix.size()) {
    *reason = "the path is not inside the scene's root " + root;
    return std::nullopt;
  }
  for (const auto& part : std::filesystem::path(p.substr(prefix.size())))
    if (part == ".." || part == ".") {
      *reason = "the path has . or .. parts";
      return std::nullopt;
    }
  while (p.size() > prefix.size() && p.back() == '/') p.pop_back();
  return p;
}

std::string eventsJson(const std::vector<EventRecord>& records) {
  json list = json::array();
  for (const auto& r : records) {
    json e;
    e["type"] = r.event.type;
    e["x"] = std::isfinite(r.event.location.x) ? json(r.event.location.x) : json(nullptr);
    e["y"] = std::isfinite(r.event.location.y) ? json(r.event.location.y) : json(nullptr);
    e["flags"] = r.event.flags;
    e["button"] = r.event.buttonNumber;
    e["key"] = r.event.keycode;
    e["repeat"] = r.event.autorepeat;
    e["fate"] = r.fate == Fate::deleted ? "deleted" : "passed";
    e["delivered"] = r.delivered;
    e["held"] = r.held;
    list.push_back(e);
  }
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string relaunch(int32_t pid, std::optional<int32_t> newPid) {
  std::string reason;
  int32_t chosen = 0;
  withWorld([&](World& w) {
    auto app =
        std::find_if(w.apps.begin(), w.apps.end(), [&](const App& a) { return a.pid == pid; });
    if (app == w.apps.end()) {
      reason = "no application with pid " + std::to_string(pid);
      return;
    }
    int32_t highest = 0;
    for (const auto& a : w.apps) highest = std::max(highest, a.pid);
    chosen = newPid ? *newPid : highest + 1;
    for (const auto& a : w.apps)
      if (a.pid == chosen && !a.terminated) {
        reason = "pid " + std::to_string(chosen) + " is in use";
        return;
      }
    // The old process is gone: it leaves the list, and the new one takes its place, with its
    // windows and its elements.
    App relaunched = *app;
    relaunched.pid = chosen;
    relaunched.terminated = false;
    *app = relaunched;
    for (auto& window : w.windows)
      if (window.ownerPid == pid) window.ownerPid = chosen;
    for (auto& [id, node] : w.nodes)
      if (node.pid == pid) node.pid = chosen;
  });
  if (!reason.empty()) return failed(reason);
  return ok(std::to_string(chosen));
}

std::string carryOut(const ControlRequest& r) {
  std::string reason;
  switch (r.verb) {
    case ControlVerb::ping:
      return ok();
    case ControlVerb::root: {
      const std::string root = sceneRoot();
      return root.empty() ? failed("the scene has no root") : ok(root);
    }
    case ControlVerb::event:
      return ok(injectEvent(r.event) == Fate::deleted ? "deleted" : "passed");
    case ControlVerb::tapDisabled:
      injectTapDisabled(r.notice);
      return ok();
    case ControlVerb::tapDies:
      killTaps(r.on);
      return ok();
    case ControlVerb::permission:
      withWorld([&](World& w) {
        if (r.which == "accessibility") w.accessibilityTrusted = r.on;
        if (r.which == "screen") w.screenRecording = r.on;
        if (r.which == "tap") w.tapRefused = !r.on;
        if (r.which == "input-monitoring") w.inputMonitoring = r.on;
      });
      return ok();
    case ControlVerb::appQuit:
      withWorld([&](World& w) {
        for (auto& a : w.apps)
          if (a.pid == r.pid) {
            a.terminated = true;
            return;
          }
        reason = "no application with pid " + std::to_string(r.pid);
      });
      return reason.empty() ? ok() : failed(reason);
    case ControlVerb::appRelaunch:
      return relaunch(r.pid, r.newPid);
    case ControlVerb::attr: {
      const auto id = elementId(r.target);
      if (!id) return failed("no element " + r.target);
      std::optional<AXAttribute> value;
      if (r.argument) {
        value = parseAttributeValue(*r.argument, &reason);
        if (!value) return failed(reason);
      }
      withWorld([&](World& w) {
        auto found = w.nodes.find(*id);
        if (found == w.nodes.end()) {
          reason = "no element " + r.target;
          return;
        }
        if (value)
          found->second.attributes[r.which] = *value;
        else
          found->second.attributes.erase(r.which);
      });
      return reason.empty() ? ok() : failed(reason);
    }
    case ControlVerb::element: {
      const auto id = elementId(r.target);
      if (!id) return failed("no element " + r.target);
      bool done = false;
      withWorld([&](World& w) { done = applyElementChange(w, *id, *r.argument, &reason); });
      return done ? ok() : failed(reason);
    }
    case ControlVerb::window: {
      const int number = static_cast<int>(*integerWord(r.target, 1, INT32_MAX));
      bool done = false;
      withWorld([&](World& w) { done = applyWindowChange(w, number, *r.argument, &reason); });
      return done ? ok() : failed(reason);
    }
    case ControlVerb::fileCreate:
    case ControlVerb::fileMkdir:
    case ControlVerb::fileRemove: {
      const auto path = pathInRoot(r.path, &reason);
      if (!path) return failed(reason);
      std::error_code ec;
      const std::filesystem::path p(*path);
      if (r.verb == ControlVerb::fileRemove) {
        if (std::filesystem::remove_all(p, ec) == 0 && !ec) return failed("nothing at " + *path);
      } else if (r.verb == ControlVerb::fileMkdir) {
        std::filesystem::create_directories(p, ec);
      } else {
        std::filesystem::create_directories(p.parent_path(), ec);
        if (!ec) {
          std::ofstream out(p, std::ios::binary | std::ios::trunc);
          if (r.argument) out << *r.argument;
          if (!out) return failed("cannot write " + *path);
        }
      }
      if (ec) return failed(ec.message());
      return ok(*path);
    }
    case ControlVerb::defaults:
      withWorld([&](World& w) {
        if (r.argument)
          w.defaults[r.path] = *r.argument;
        else
          w.defaults.erase(r.path);
      });
      return ok();
    case ControlVerb::pasteboardRefuse:
      withWorld([&](World& w) { w.pasteboardRefuses = r.on; });
      return ok();
    case ControlVerb::events: {
      std::vector<EventRecord> records;
      withWorld([&](World& w) {
        if (r.on)
          w.events.clear();
        else
          records = w.events;
      });
      return r.on ? ok() : ok(eventsJson(records));
    }
    case ControlVerb::pasteboard: {
      json answer;
      withWorld([&](World& w) {
        answer["items"] = w.pasteboard;
        answer["clears"] = w.pasteboardClears;
      });
      return ok(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    case ControlVerb::reveals: {
      json answer;
      withWorld([&](World& w) { answer = w.revealRequests; });
      return ok(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    case ControlVerb::selected: {
      std::vector<int> ids;
      withWorld([&](World& w) { ids = w.selectedWrites; });
      json answer = json::array();
      for (int id : ids) answer.push_back(sceneElementName(id));
      return ok(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    case ControlVerb::screenRequests:
      return ok(std::to_string(readWorld([](World& w) { return w.screenRecordingRequests; })));
    case ControlVerb::axCalls:
      return ok(std::to_string(readWorld([](World& w) { return w.axCalls; })));
  }
  return failed("unknown request");
}

// ---- The socket --------------------------------------------------------------------------------

constexpr size_t kLongestRequest = 1 << 16;

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void serveConnection(int fd) {
  std::string buffer;
  bool discarding = false;  // the rest of an over-long line
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (discarding) {
        discarding = false;
        continue;
      }
      if (!sendAll(fd, handleControlRequest(line) + "\n")) {
        ::close(fd);
        return;
      }
    }
    if (buffer.size() > kLongestRequest) {
      buffer.clear();
      if (!discarding && !sendAll(fd, failed("request longer than 65536 bytes") + "\n")) break;
      discarding = true;
    }
  }
  ::close(fd);
}

bool refuse(std::string* error, const std::string& text) {
  *error = "control channel: " + text;
  return false;
}

// Whether a process accepts connections on the socket at the address (a live channel, as opposed
// to the stale file of one that ended). A full backlog counts as live.
bool someoneListens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return true;  // cannot tell: leave the path alone
  const int connected =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int why = errno;
  ::close(probe);
  return connected == 0 || (why != ECONNREFUSED && why != ENOENT);
}

}  // namespace

std::variant<ControlRequest, std::string> parseControlRequest(std::string_view line) {
  return parseRequest(line);
}

std::string handleControlRequest(std::string_view line) {
  try {
    auto parsed = parseRequest(line);
    if (auto* message = std::get_if<std::string>(&parsed)) return failed(*message);
    return carryOut(std::get<ControlRequest>(parsed));
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

bool startControlChannel(const std::string& path, std::string* error) {
  sockaddr_un address{};
  if (path.empty() || path[0] != '/') return refuse(error, path + ": not an absolute path");
  if (path.size() >= sizeof address.sun_path)
    return refuse(error, path + ": longer than a socket path may be");
  const std::filesystem::path socketPath(path);
  const std::string folder = socketPath.parent_path().string();
  if (socketPath.filename().empty()) return refuse(error, path + ": names no socket");

  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT || ::mkdir(folder.c_str(), 0700) != 0 ||
        ::lstat(folder.c_str(), &info) != 0)
      return refuse(error, folder + ": cannot make the folder: " + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) return refuse(error, folder + ": the folder is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return refuse(error, folder + ": not a folder");
  if (info.st_uid != ::geteuid()) return refuse(error, folder + ": the folder is not this user's");
  if ((info.st_mode & 077) != 0)
    return refuse(error, folder + ": the folder is open to others (it must have mode 0700)");

  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Two processes given one path check for a listener and bind one after the other, under a lock
  // on the folder, so that neither removes the other's fresh socket as stale. The lock goes with
  // the descriptor.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0)
    return refuse(error, folder + ": cannot open the folder: " + std::strerror(errno));
  while (::flock(folderFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  auto refuseLocked = [&](const std::string& text) {
    ::close(folderFd);
    return refuse(error, text);
  };
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
      return refuseLocked(path + ": something else is there");
    if (someoneListens(address))
      return refuseLocked(path + ": another process's control channel is listening there");
    ::unlink(path.c_str());
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return refuseLocked(std::string("cannot make a socket: ") + std::strerror(errno));
  const mode_t before = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(before);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return refuseLocked(path + ": " + why);
  }
  ::close(folderFd);
  std::thread([fd] {
    for (;;) {
      const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(serveConnection, connection).detach();
    }
  }).detach();
  return true;
}

// ---- The client
// ------------------------------------------------------------------------------------

std::optional<ControlClient> ControlClient::connect(const std::string& path,
                                                    double timeoutSeconds) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return ControlClient(fd);
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

ControlClient::ControlClient(ControlClient&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
}

ControlClient& ControlClient::operator=(ControlClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    other.fd_ = -1;
  }
  return *this;
}

ControlClient::~ControlClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ControlClient::request(std::string_view line, double timeoutSeconds) {
  if (fd_ < 0) return std::nullopt;
  std::string bytes(line);
  bytes += '\n';
  if (!sendAll(fd_, bytes)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string reply = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return reply;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace sim
