// The start-up sequence: the globals, the reader thread, "ready", the first attempt to install
// the hook with its retry timer, and the main loop.
#pragma once

namespace vennick {

// Does not return.
[[noreturn]] void startUp();

// Steps 13 to 15 without the main loop: starts the reader thread (when `withReader`), sends
// "ready", tries the hook and on failure reports it and schedules the retry.
void announceAndHook(bool withReader);

}  // namespace vennick
