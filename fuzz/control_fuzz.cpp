// Arbitrary bytes as control-channel requests: each line is parsed and carried out against a
// simulated world (the default scene), and must get exactly one reply line, "ok" or "error ...",
// without crashing or hanging. Input events are delivered at once: this thread is the main thread
// and no tap is installed, so they pass.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/sim/control.h"
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"

namespace {

bool started = [] {
  sim::becomeMainThread();
  sim::setWorld(sim::loadScene(std::string(sim::defaultSceneText()), "default scene"));
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)started;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Requests that wait on the real world's clock or change files are parsed only.
    const auto parsed = sim::parseControlRequest(line);
    if (const auto* request = std::get_if<sim::ControlRequest>(&parsed)) {
      if (request->verb == sim::ControlVerb::fileCreate ||
          request->verb == sim::ControlVerb::fileMkdir ||
          request->verb == sim::ControlVerb::fileRemove)
        continue;
    }
    const std::string reply = sim::handleControlRequest(line);
    if (reply != "ok" && reply.rfind("ok ", 0) != 0 && reply.rfind("error ", 0) != 0) std::abort();
    if (reply.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
