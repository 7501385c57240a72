// Carrying out control requests against the world: the changes they make and what they read
// back.
#include "platform/sim/control.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/sim/control_request.h"
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"

namespace sim::control_request {

using nlohmann::json;

// ---- Carrying out
// ----------------------------------------------------------------------------------

std::string ok(const std::string& answer = {}) {
  // An empty answer gives a bare "ok" with no trailing space, so an answer must hold some text to
  // be told apart from none: an empty event list comes back as "ok []".
  return answer.empty() ? "ok" : "ok " + answer;
}
std::string failed(const std::string& reason) {
  return "error " + reason;
}

// A number is taken as an id before any name is looked up, and is returned without asking whether
// the world has such a node, so callers must handle an id that leads nowhere. For names, 0 from
// the scene means unknown.
std::optional<int> elementId(const std::string& target) {
  if (auto id = integerWord(target, 1, INT32_MAX)) return static_cast<int>(*id);
  const int id = sceneElementId(target);
  if (id == 0) return std::nullopt;
  return id;
}

// A path inside the scene's root: "$ROOT/a/b", "/…/root/a/b" or "a/b".
std::optional<std::string> pathInRoot(const std::string& given, std::string* reason) {
  // Worked through with root "/w/r": "a//b/" becomes "/w/r/a//b/", collapses to "/w/r/a/b", starts
  // with the prefix "/w/r/" and leaves "a/b" for the check of its parts.
  const std::string root = sceneRoot();
  if (root.empty()) {
    *reason = "the scene has no root";
    return std::nullopt;
  }
  // Repeated and trailing slashes go before the checks: "$ROOT//" is the root itself.
  const auto collapsed = [](const std::string& path) {
    std::string out;
    for (const char c : path) {
      if (c != '/' || out.empty() || out.back() != '/') out += c;
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  };
  std::string p = expandRoot(given, root);
  if (p.empty() || p[0] != '/') p = root + "/" + p;
  p = collapsed(p);
  // The prefix ends in a slash so that a sibling such as "/w/r2/a" does not count as inside
  // "/w/r". The root itself is refused too, being shorter than the prefix, so no file request can
  // remove or move it.
  const std::string prefix = collapsed(root) + "/";
  if (p.compare(0, prefix.size(), prefix) != 0 || p.size() == prefix.size()) {
    *reason = "the path is not inside the scene's root " + root;
    return std::nullopt;
  }
  // "/w/r/../x" passes the prefix test, hence this second check. It compares whole parts, so a
  // name such as "a..b" is still allowed.
  for (const auto& part : std::filesystem::path(p.substr(prefix.size())))
    if (part == ".." || part == ".") {
      *reason = "the path has . or .. parts";
      return std::nullopt;
    }
  return p;
}

std::string eventsJson(const std::vector<EventRecord>& records) {
  json list = json::array();
  for (const auto& r : records) {
    json e;
    e["type"] = r.event.type;
    // JSON has no NaN or infinity, so a coordinate that is not finite is written as null.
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
  // Indent -1 keeps the array on one line, as a reply must be, and line feeds inside strings are
  // escaped. The replace handler substitutes U+FFFD for bytes that are not UTF-8, where the
  // default handler would throw.
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

// How long an application request waits for the helper's main thread to take in the
// workspace's notice, in real seconds: the reply then comes once the helper knows.
constexpr double kNoticeWait = 2.0;

// Checks the request first, then leaves the change and the notices to relaunchApplication. The
// search here only proves that some entry has the pid; which entry is replaced, a running one
// before a terminated one, is decided there.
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
    // Terminated entries count as well, so a default id is one that no entry has: with pids 100
    // and 205 the new one is 206, even if 205 has ended.
    int32_t highest = 0;
    for (const auto& a : w.apps) highest = std::max(highest, a.pid);
    chosen = newPid ? *newPid : highest + 1;
    // Only a running process blocks an id. Relaunching 100 as 100 is refused while it runs but
    // allowed once it has terminated; the later start time then tells the two apart.
    for (const auto& a : w.apps)
      if (a.pid == chosen && !a.terminated) {
        reason = "pid " + std::to_string(chosen) + " is in use";
        return;
      }
  });
  // A return inside the lambda leaves only the lambda, so the refusal is carried out in reason.
  if (!reason.empty()) return failed(reason);
  // The world was let go after the checks, so the entry may have left it by now; false is answered
  // as if it had never been found.
  if (!relaunchApplication(pid, chosen))
    return failed("no application with pid " + std::to_string(pid));
  // The marker is posted after the notices. The result is not used: the reply is ok even when the
  // wait runs out.
  mainLoopCaughtUp(kNoticeWait);
  return ok(std::to_string(chosen));
}

// Expects a request that the parser has accepted: element, window and file move dereference their
// argument, and window its number, without testing them.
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
        // The world stores a refusal for taps, so the flag is turned round: on sets tapRefused to
        // false.
        if (r.which == "tap") w.tapRefused = !r.on;
        if (r.which == "input-monitoring") w.inputMonitoring = r.on;
      });
      return ok();
    case ControlVerb::appQuit: {
      const bool known = readWorld([&](World& w) {
        return std::any_of(w.apps.begin(), w.apps.end(),
                           [&](const App& a) { return a.pid == r.pid; });
      });
      if (!known) return failed("no application with pid " + std::to_string(r.pid));
      // False means that the process had already ended, so there is no notice to wait for.
      // Quitting the same pid twice answers ok both times.
      if (terminateApplication(r.pid)) mainLoopCaughtUp(kNoticeWait);
      return ok();
    }
    case ControlVerb::appRelaunch:
      return relaunch(r.pid, r.newPid);
    case ControlVerb::attr: {
      const auto id = elementId(r.target);
      if (!id) return failed("no element " + r.target);
      std::optional<AXAttribute> value;
      if (r.argument) {
        value = parseAttributeValue(*r.argument, &reason);
        // This return has to come before the change: further down an empty value means "remove the
        // attribute", so a malformed value would otherwise erase it.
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
        // remove_all gives 0 without an error when nothing was there. On failure it sets ec, which
        // is answered after the branches.
        if (std::filesystem::remove_all(p, ec) == 0 && !ec) return failed("nothing at " + *path);
      } else if (r.verb == ControlVerb::fileMkdir) {
        std::filesystem::create_directories(p, ec);
      } else {
        // Missing parent folders are made first, since opening a stream makes none. An existing
        // file is emptied, and without a text it stays empty.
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
    case ControlVerb::fileMove: {
      // A rename or a move inside the root: the file keeps its identity, as on a Mac.
      const auto from = pathInRoot(r.path, &reason);
      if (!from) return failed(reason);
      const auto to = pathInRoot(*r.argument, &reason);
      if (!to) return failed(reason);
      std::error_code ec;
      // symlink_status does not follow links, so a link whose target is gone can still be moved,
      // and one at the destination counts as something there.
      if (!std::filesystem::exists(std::filesystem::symlink_status(*from, ec)))
        return failed("nothing at " + *from);
      // A POSIX rename silently replaces an existing file, so the destination is checked
      // beforehand.
      if (std::filesystem::exists(std::filesystem::symlink_status(*to, ec)))
        return failed("something is already at " + *to);
      // create_directories sets ec afresh, so nothing left by the two look-ups is taken for a
      // failure of the move.
      std::filesystem::create_directories(std::filesystem::path(*to).parent_path(), ec);
      if (!ec) std::filesystem::rename(*from, *to, ec);
      if (ec) return failed(ec.message());
      return ok(*to);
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
      // Records are copied inside withWorld and formatted after it, which keeps the work done on
      // the world short. With clear, nothing is copied and the reply is a bare ok.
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
      // Which attribute was written on which element, and with what: AXSelected's boolean, the
      // members of AXSelectedChildren or AXSelectedRows.
      std::vector<SelectionWrite> writes;
      withWorld([&](World& w) { writes = w.selectionWrites; });
      json answer = json::array();
      for (const SelectionWrite& write : writes) {
        json value = write.selected;
        // For the list attributes the boolean gives way to an array of element names, which is []
        // when the selection was emptied.
        if (write.attribute != "AXSelected") {
          value = json::array();
          for (int member : write.members) value.push_back(sceneElementName(member));
        }
        // The library turns a list of pairs that each begin with a string into an object, so each
        // write becomes one object with three keys.
        answer.push_back({{"element", sceneElementName(write.element)},
                          {"attribute", write.attribute},
                          {"value", value}});
      }
      return ok(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    case ControlVerb::screenRequests:
      return ok(std::to_string(readWorld([](World& w) { return w.screenRecordingRequests; })));
    case ControlVerb::axCalls:
      return ok(std::to_string(readWorld([](World& w) { return w.axCalls; })));
  }
  // Every case returns, so this is reached only by a verb value that has no case.
  return failed("unknown request");
}

}  // namespace sim::control_request

namespace sim {

using namespace control_request;

std::string handleControlRequest(std::string_view line) {
  // Requests are served on detached threads, where an escaping exception would end the whole
  // process; here it becomes an error reply and the connection goes on.
  try {
    auto parsed = parseRequest(line);
    if (auto* message = std::get_if<std::string>(&parsed)) return failed(*message);
    return carryOut(std::get<ControlRequest>(parsed));
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace sim
