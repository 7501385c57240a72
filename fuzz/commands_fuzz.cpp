// Arbitrary bytes on standard input: cut into lines, split into word and argument, parsed as
// "trigger" settings and points, and carried out by the dispatcher on the simulated desktop.
// Nothing may crash or hang, and every line the helper writes to the host must be a message of
// its catalogue. (The reader's end-of-input exit is left out: it would end the fuzzer.)
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/state.h"
#include "channel/commands.h"
#include "channel/message.h"
#include "platform/sim/sim.h"

namespace {

const std::set<std::string> kTypes = {"ready", "status", "error", "mouse", "miss", "trigger"};
const std::set<std::pair<std::string, std::string>> kErrors = {
    {"hook", "Accessibility permission is off"},
    {"hook", "Could not install the mouse hook"},
    {"trigger", "usage: trigger MODS BUTTON KEY"},
    {"probe", "usage: probe X Y"},
    {"demo", "usage: demo X Y PATH"},
    {"clip", "Could not write to the clipboard"},
};

void checkMessage(const std::string& line) {
  const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) std::abort();
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string() || !kTypes.count(type->get<std::string>())) {
    std::abort();
  }
  if (*type == "error") {
    const auto where = message.find("where");
    const auto text = message.find("message");
    if (message.size() != 3 || where == message.end() || text == message.end() ||
        !where->is_string() || !text->is_string() ||
        !kErrors.count({where->get<std::string>(), text->get<std::string>()})) {
      std::abort();
    }
  }
}

// Standard output goes into a pipe whose reader checks every line against the catalogue.
void checkStandardOutput() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  ::dup2(ends[1], 1);
  ::close(ends[1]);
  std::thread([fd = ends[0]] {
    std::string pending;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        checkMessage(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }).detach();
}

bool startsOrEndsWithSpace(const std::string& text) {
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

void checkLine(std::string_view bytes) {
  const vennick::CommandLine line = vennick::splitCommandLine(bytes);
  // Both pieces are valid UTF-8, the word is trimmed and never empty before an argument.
  if (!vennick::encodeLine(vennick::missMessage(line.word))) std::abort();
  if (!vennick::encodeLine(vennick::missMessage(line.argument))) std::abort();
  if (startsOrEndsWithSpace(line.word)) std::abort();
  if (line.word.empty() && !line.argument.empty()) std::abort();
  if (const std::optional<platform::Point> p = vennick::point(line.argument)) {
    if (!vennick::roundForWire(p->x) || !vennick::roundForWire(p->y)) std::abort();
  }
  vennick::triggerSetting(line.argument);
  vennick::handleLine(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::setTimeScale(0.001);
  sim::setWorld(sim::basicWorld());
  vennick::createGlobals();
  checkStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::setWorld(sim::basicWorld());
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  // The first byte chooses where the stream is cut into reads, as a pipe may deliver it.
  const size_t cut = size == 0 ? 0 : 1 + data[0] % (size);
  vennick::LineSplitter splitter;
  splitter.feed(stream.substr(0, cut), checkLine);
  splitter.feed(stream.substr(cut), checkLine);
  splitter.finish(checkLine);
  // Carry out what the lines posted, so no work piles up between inputs.
  sim::runMainUntilIdle();
  sim::drainQueues();
  sim::runMainUntilIdle();
  return 0;
}
