// Temporary scaffolding so the build links while the channel and command reader are written.
#include <cstdlib>

#include "app/state.h"
#include "channel/channel.h"
#include "channel/commands.h"
#include "trigger/tap.h"

#define PENDING() std::abort()
namespace vennick {
std::optional<std::string> encodeLine(const Message&) { PENDING(); }
std::optional<int64_t> roundForWire(double) { PENDING(); }
Message readyMessage() { PENDING(); }
Message statusMessage(bool, bool) { PENDING(); }
Message errorMessage(std::string_view, std::string_view) { PENDING(); }
Message mouseMessage(int64_t, int64_t) { PENDING(); }
Message missMessage(std::string_view) { PENDING(); }
Message triggerMessage(std::string_view, std::vector<int64_t>, std::vector<int64_t>, std::string_view, std::vector<int64_t>) { PENDING(); }
void send(const Message&) { PENDING(); }
bool sendNow(const Message&) { PENDING(); }
void sendError(std::string_view, std::string_view) { PENDING(); }
void log(std::string_view) { PENDING(); }
void onMain(platform::Task) { PENDING(); }
void commands() { PENDING(); }
void handleLine(std::string_view) { PENDING(); }
CommandLine splitCommandLine(std::string_view) { PENDING(); }
std::optional<platform::Point> point(std::string_view) { PENDING(); }
bool startTap() { PENDING(); }
platform::CGEventObject* tapCallback(void*, uint32_t, platform::CGEventObject*, void*) { PENDING(); }
}  // namespace vennick
#include "app/startup.h"
namespace vennick {
void startUp() { PENDING(); }
void announceAndHook(bool) { PENDING(); }
}  // namespace vennick
