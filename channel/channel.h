// The channel to the host: message lines on standard output, diagnostics on standard error,
// and posting work to the main thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "channel/message.h"
#include "channel/output_queue.h"
#include "platform/runtime.h"

namespace vennick {

// How many bytes of lines may wait for the host before senders that must not wait lose theirs:
// far more than any pipe holds, so a host that reads at all loses nothing to a burst.
inline constexpr size_t kOutputBound = size_t{8} << 20;

// Starts the writer thread that alone writes standard output and standard error from then on;
// before it, send and log write directly (tests that never start it keep that). Start-up calls it
// once, before any second thread exists.
void startOutputWriter();
// For tests: waits until everything queued is written, stops the writer, and goes back to direct
// writes. No other thread may send meanwhile.
void stopOutputWriter();

// Serialises the message and queues its line for standard output; returns at once, except that
// with `WhenFull::wait` it waits while the queue is past its bound. Lines go out whole, in the
// order queued, never interleaved. A message that cannot be serialised is dropped; write errors
// are ignored.
void send(const Message& message, WhenFull whenFull = WhenFull::drop);

// Sends {"type":"error","where":where,"message":text}.
void sendError(std::string_view where, std::string_view text, WhenFull whenFull = WhenFull::drop);

// Queues the text and a line feed for standard error, in one order with the messages.
void log(std::string_view text, WhenFull whenFull = WhenFull::drop);

// For the end of input: lets the lines already queued go out as far as the host takes them
// without waiting for it, so the process can end at once.
void finishOutput();

// Posts the task to the main thread's queue; it always runs later, never inline.
void onMain(platform::Task task);

}  // namespace vennick
