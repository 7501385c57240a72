// The channel to the host: message lines on standard output, diagnostics on standard error,
// and posting work to the main thread.
#pragma once

#include <chrono>
#include <string_view>

#include "channel/message.h"
#include "platform/runtime.h"

namespace vennick {

// Serialises the message, then writes the line to standard output with one write under
// outLock. Callable from any thread; blocks while the pipe to the host is full. A message that
// cannot be serialised is dropped; write errors are ignored.
void send(const Message& message);

// How long sendNow waits by default for another thread's write of a line to a pipe with room.
inline constexpr std::chrono::microseconds kOtherWriterWait = std::chrono::milliseconds(10);

// Like send, but never waits on the host: when the pipe cannot take the whole line at once the
// message is dropped, and another thread's write is waited for at most otherWriterWait. Returns
// whether the line was written. For the event tap's callback, which sits in the user's input
// stream.
bool sendNow(const Message& message, std::chrono::microseconds otherWriterWait = kOtherWriterWait);

// Sends {"type":"error","where":where,"message":text}.
void sendError(std::string_view where, std::string_view text);

// Writes the text and a line feed to standard error with one write. Callable from any thread.
void log(std::string_view text);

// Posts the task to the main thread's queue; it always runs later, never inline.
void onMain(platform::Task task);

}  // namespace vennick
