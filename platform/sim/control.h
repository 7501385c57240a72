// The simulator's control channel: a private Unix-domain socket through which a person or a
// test drives the simulated desktop from outside the helper's process (inject input, switch
// permissions, change the world, read back what happened), and a small client for it. The line
// protocol is documented in docs/simulator.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/sim/world.h"

namespace sim {

// ---- Requests ----------------------------------------------------------------------------------

enum class ControlVerb {
  ping,              // ping
  root,              // root
  event,             // event TYPE X Y [FLAGS] [button=N] [key=N] [repeat=N]
  tapDisabled,       // tap-disabled timeout|user
  tapDies,           // tap-dies [for-good]
  permission,        // permission accessibility|screen|input-monitoring on|off; tap allow|refuse
  appQuit,           // app quit PID
  appRelaunch,       // app relaunch PID [NEWPID]
  attr,              // attr ELEMENT NAME [VALUE]
  element,           // element ELEMENT {changes}
  window,            // window NUMBER {changes}
  fileCreate,        // file create PATH [TEXT]
  fileMkdir,         // file mkdir PATH
  fileRemove,        // file remove PATH
  fileMove,          // file move PATH NEWPATH
  defaults,          // defaults KEY [VALUE]
  pasteboardRefuse,  // pasteboard-refuses on|off
  events,            // events [clear]
  pasteboard,        // pasteboard
  reveals,           // reveals
  selected,          // selected
  screenRequests,    // screen-requests
  axCalls,           // ax-calls
};

struct ControlRequest {
  ControlVerb verb = ControlVerb::ping;
  InputEvent event;     // event
  uint32_t notice = 0;  // tap-disabled: the notification's type
  std::string which;    // permission: accessibility|screen|tap; attr: the attribute's name
  bool on = false;      // permission, pasteboard-refuses; events: clear; tap-dies: for good
  int32_t pid = 0;      // app
  std::optional<int32_t> newPid;  // app relaunch
  std::string target;             // attr, element: the element's name or id; window: its number
  std::string path;  // file: the path ("$ROOT/..." or relative to the root); defaults: key
  std::optional<std::string> argument;  // the rest: a JSON value, a file's text, a default's value
};

// Reads one request line (without its line feed); an error text when it is malformed.
std::variant<ControlRequest, std::string> parseControlRequest(std::string_view line);

// Carries out one request line against the world and gives the one reply line (without its
// line feed): "ok", "ok <answer>" or "error <reason>". Never throws; malformed requests get an
// error reply. An "event" request waits for the main thread to deliver the event.
std::string handleControlRequest(std::string_view line);

// ---- The channel -------------------------------------------------------------------------------

// Listens on a Unix-domain stream socket at `path`, answering each line with one reply line on
// threads of its own. The socket's folder must be a real folder (not a symbolic link) owned by
// this user with no permissions for others (mode 0700); it is made when missing. The socket gets
// mode 0600; a stale socket of this user at the path is replaced, anything else there is refused.
// False with `*error` set when the path is refused or the socket cannot be made.
bool startControlChannel(const std::string& path, std::string* error);

// ---- A client ----------------------------------------------------------------------------------

class ControlClient {
 public:
  // Connects, retrying until the socket accepts or `timeoutSeconds` of real time have passed.
  static std::optional<ControlClient> connect(const std::string& path, double timeoutSeconds);
  ControlClient(ControlClient&& other) noexcept;
  ControlClient& operator=(ControlClient&& other) noexcept;
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;
  ~ControlClient();

  // Sends one request line and waits for its reply line (without the line feed); nothing when
  // the channel is closed or no reply came within `timeoutSeconds` of real time.
  std::optional<std::string> request(std::string_view line, double timeoutSeconds = 10);

 private:
  explicit ControlClient(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace sim
