// The host channel: the exact line form of every message (checked against a real JSON parser),
// rounding for the wire, one write per line that never interleaves, the output queue that never
// makes a sender wait on the host, log lines and deferred main-thread tasks.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/state.h"
#include "channel/channel.h"
#include "channel/message.h"
#include "channel/output_queue.h"
#include "platform/sim/sim.h"
#include "tests/support/fresh_helper.h"
#include "tests/support/json_line.h"
#include "tests/support/output_capture.h"
#include "tests/support/pipe.h"

namespace vennick {
namespace {

// Waits until the thread (its id published in `thread`) sleeps in the kernel, waiting to be woken,
// while `done` is still false; false when it finished, or never slept within 20 s.
bool sleepsUntilWoken(const std::atomic<pid_t>& thread, const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && !done) {
    if (const pid_t id = thread.load(); id != 0) {
      std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      // "tid (name) S ...": the state follows the name's closing parenthesis.
      const size_t close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
        return !done;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

using testsupport::OutputCapture;
using testsupport::parseJsonLine;

TEST(Encoder, WritesTheExactLineOfEachMessage) {
  static const struct {
    const char* name;
    Message message;
    const char* line;
  } cases[] = {
      {"ready", readyMessage(), "{\"type\":\"ready\"}\n"},
      {"status", statusMessage(false, true),
       "{\"type\":\"status\",\"hook\":false,\"trusted\":true}\n"},
      {"error", errorMessage("probe", "usage: probe X Y"),
       "{\"type\":\"error\",\"where\":\"probe\",\"message\":\"usage: probe X Y\"}\n"},
      {"mouse", mouseMessage(-3, 12), "{\"type\":\"mouse\",\"x\":-3,\"y\":12}\n"},
      {"miss", missMessage("virtual"), "{\"type\":\"miss\",\"reason\":\"virtual\"}\n"},
      {"trigger with paths",
       triggerMessage("/tmp/a b.txt", {10, -20}, {1, 2, 3, 4}, "/tmp/vennick-shot-0.png",
                      {-290, -320, 600, 600}),
       "{\"type\":\"trigger\",\"path\":\"\\/tmp\\/a b.txt\",\"center\":[10,-20],"
       "\"item\":[1,2,3,4],\"shot\":\"\\/tmp\\/vennick-shot-0.png\","
       "\"shotRect\":[-290,-320,600,600]}\n"},
      {"escapes", errorMessage("x", "a\"b\\c/d\ne\tf\rg\bh\fi"),
       "{\"type\":\"error\",\"where\":\"x\",\"message\":"
       "\"a\\\"b\\\\c\\/d\\ne\\tf\\rg\\bh\\fi\"}\n"},
      {"other control characters", missMessage(std::string("\x01\x1f\x7f", 3)),
       "{\"type\":\"miss\",\"reason\":\"\\u0001\\u001f\\u007f\"}\n"},
      {"C1 controls, line and paragraph separators",
       missMessage("\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA"),
       "{\"type\":\"miss\",\"reason\":\"\\u0080\\u0085\\u009f\xC2\xA0\\u2028\\u2029\xE2\x80\xAA\"}"
       "\n"},
      {"NUL", missMessage(std::string("a\0b", 3)),
       "{\"type\":\"miss\",\"reason\":\"a\\u0000b\"}\n"},
      {"non-ASCII stays UTF-8", missMessage("caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA7"),
       "{\"type\":\"miss\",\"reason\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA7\"}\n"},
      {"extreme integers",
       mouseMessage(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()),
       "{\"type\":\"mouse\",\"x\":-9223372036854775808,\"y\":9223372036854775807}\n"},
      {"empty array", Message{{{"type", std::string("t")}, {"a", std::vector<int64_t>{}}}},
       "{\"type\":\"t\",\"a\":[]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> line = encodeLine(c.message);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.line);
    // Exactly one line feed, at the end.
    EXPECT_EQ(line->find('\n'), line->size() - 1);
    // A real parser reads back every key with its value.
    const std::optional<nlohmann::json> parsed = parseJsonLine(*line);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->is_object());
    EXPECT_EQ(parsed->size(), c.message.entries.size());
    for (const auto& [key, value] : c.message.entries) {
      ASSERT_TRUE(parsed->contains(key)) << key;
      const nlohmann::json& got = parsed->at(key);
      if (const auto* text = std::get_if<std::string>(&value)) {
        EXPECT_EQ(got.get<std::string>(), *text) << key;
      } else if (const auto* flag = std::get_if<bool>(&value)) {
        EXPECT_EQ(got.get<bool>(), *flag) << key;
      } else if (const auto* number = std::get_if<int64_t>(&value)) {
        EXPECT_EQ(got.get<int64_t>(), *number) << key;
      } else {
        EXPECT_EQ(got.get<std::vector<int64_t>>(), std::get<std::vector<int64_t>>(value)) << key;
      }
    }
  }
}

// The positions after which Unicode's line breaking rules demand a break (line feed, carriage
// return, vertical tab, form feed, NEL, line and paragraph separators), as a host that splits
// its input the Unicode way finds them.
std::vector<int32_t> mandatoryBreaks(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> lines(
      icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  EXPECT_TRUE(U_SUCCESS(status));
  if (!lines) return {};
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  lines->setText(text);
  std::vector<int32_t> breaks;
  for (int32_t at = lines->next(); at != icu::BreakIterator::DONE; at = lines->next()) {
    if (lines->getRuleStatus() >= UBRK_LINE_HARD && lines->getRuleStatus() < UBRK_LINE_HARD_LIMIT) {
      breaks.push_back(at);
    }
  }
  return breaks;
}

TEST(Encoder, LineStaysOneLineForAUnicodeLineSplitter) {
  // A path with every character a Unicode line splitter breaks at, DELETE and C1 controls.
  const std::string path =
      "/Users/a/x\ny\rz\vw\f\xC2\x85"
      "a\xE2\x80\xA8"
      "b\xE2\x80\xA9"
      "c\x7f\xC2\x80\xC2\x9F.txt";
  const std::optional<std::string> line =
      encodeLine(triggerMessage(path, {1, 2}, {1, 2, 3, 4}, "/tmp/s.png", {0, 0, 600, 600}));
  ASSERT_TRUE(line.has_value());
  const int32_t length = icu::UnicodeString::fromUTF8(*line).length();
  EXPECT_EQ(mandatoryBreaks(*line), std::vector<int32_t>{length});
  // Nothing of category control, line or paragraph separator is left but the final line feed.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(*line);
  for (int32_t i = 0; i + 1 < text.length(); i = text.moveIndex32(i, 1)) {
    const int8_t type = u_charType(text.char32At(i));
    EXPECT_NE(type, U_CONTROL_CHAR) << i;
    EXPECT_NE(type, U_LINE_SEPARATOR) << i;
    EXPECT_NE(type, U_PARAGRAPH_SEPARATOR) << i;
  }
  const std::optional<nlohmann::json> parsed = parseJsonLine(*line);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["path"].get<std::string>(), path);
}

TEST(Encoder, DropsMessagesThatAreNotValidUtf8) {
  static const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"stray continuation byte", "a\x80"}, {"invalid lead byte", "\xFF"},
      {"overlong solidus", "\xC0\xAF"},     {"surrogate", "\xED\xA0\x80"},
      {"truncated sequence", "\xE2\x82"},   {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(encodeLine(missMessage(c.text)).has_value());
    EXPECT_FALSE(encodeLine(Message{{{"type", std::string("x")}, {c.text, true}}}).has_value());
  }
}

TEST(RoundForWire, RoundsHalvesAwayFromZeroWithinTheSigned64BitRange) {
  const double inf = std::numeric_limits<double>::infinity();
  static const struct {
    double value;
    std::optional<int64_t> wire;
  } cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {0.5, 1},
      {-0.5, -1},
      {0.49999999999999994, 0},
      {1.4999, 1},
      {-1.5001, -2},
      {-0.0, 0},
      {9223372036854774784.0, 9223372036854774784},    // the largest double below 2^63
      {-9223372036854774784.0, -9223372036854774784},  // and its negative
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},  // -2^63, the lower end
      {9223372036854775808.0, std::nullopt},                          // 2^63
      {-9223372036854777856.0, std::nullopt},                         // the next double below -2^63
      {1e300, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundForWire(c.value), c.wire) << c.value;
  }
}

class ChannelTest : public testsupport::FreshHelperTest {};

TEST_F(ChannelTest, SendWritesOneLineAndSendErrorHasExactlyItsThreeKeys) {
  OutputCapture capture;
  send(readyMessage());
  sendError("probe", "usage: probe X Y");
  const std::vector<std::string> lines = capture.waitForOutLines(2, 5);
  EXPECT_EQ(capture.outBytes(),
            "{\"type\":\"ready\"}\n"
            "{\"type\":\"error\",\"where\":\"probe\",\"message\":\"usage: probe X Y\"}\n");
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json error = *parseJsonLine(lines[1]);
  EXPECT_EQ(error, (nlohmann::json{
                       {"type", "error"}, {"where", "probe"}, {"message", "usage: probe X Y"}}));
}

TEST_F(ChannelTest, SendDropsAMessageThatCannotBeSerialised) {
  OutputCapture capture;
  send(missMessage("\xFF"));
  send(readyMessage());
  EXPECT_EQ(capture.waitForOutLines(1, 5), std::vector<std::string>{"{\"type\":\"ready\"}"});
}

TEST_F(ChannelTest, ConcurrentSendersNeverInterleave) {
  // Lines longer than the pipe's atomic write size: only outLock keeps them whole.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 60;
  OutputCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string body(3 * PIPE_BUF, static_cast<char>('a' + t));
      for (int i = 0; i < kPerThread; ++i) {
        send(triggerMessage(body, {t, i}, {0, 0, 0, 0}, "/s", {0, 0, 600, 600}));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = capture.waitForOutLines(kThreads * kPerThread, 30);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
  std::map<int64_t, int64_t> nextOf;  // per thread, the next sequence number expected
  for (const std::string& line : lines) {
    const std::optional<nlohmann::json> message = parseJsonLine(line);
    ASSERT_TRUE(message.has_value()) << line.substr(0, 80);
    const auto center = message->at("center").get<std::vector<int64_t>>();
    const std::string path = message->at("path").get<std::string>();
    EXPECT_EQ(path, std::string(3 * PIPE_BUF, static_cast<char>('a' + center[0])));
    // Lines of one thread keep that thread's order.
    EXPECT_EQ(center[1], nextOf[center[0]]++);
  }
}

// A pipe whose write end blocks when full, as a host's pipe does, with helpers to fill it and to
// read from it.
class HostPipe {
 public:
  HostPipe() {
    if (!testsupport::closeOnExecPipe(ends_)) std::abort();
  }
  ~HostPipe() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int writeEnd() const { return ends_[1]; }
  // Fills the pipe to the last byte without blocking; returns how many bytes went in.
  size_t fill() {
    ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    size_t filled = 0;
    const std::string chunk(4096, 'x');
    ssize_t n;
    while ((n = ::write(ends_[1], chunk.data(), chunk.size())) > 0) filled += n;
    while ((n = ::write(ends_[1], chunk.data(), 1)) > 0) filled += n;
    ::fcntl(ends_[1], F_SETFL, 0);
    return filled;
  }
  // Reads until `count` bytes arrived or `timeoutSeconds` of real time passed.
  std::string read(size_t count, double timeoutSeconds) {
    std::string bytes;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    char buffer[65536];
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd in{ends_[0], POLLIN, 0};
      if (::poll(&in, 1, 50) != 1) continue;
      const ssize_t n = ::read(ends_[0], buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }

 private:
  int ends_[2];
};

std::string numberedLine(int i) {
  return "{\"type\":\"mouse\",\"x\":" + std::to_string(i) + ",\"y\":0}\n";
}

// The host stops reading: senders that must not wait never do, lines past the bound are dropped
// and counted, a waiting sender waits, and once the host reads again everything queued arrives
// whole and in order, followed by the count on the report descriptor.
TEST(OutputQueue, NeverBlocksNonWaitingSendersAndDropsOnlyPastTheBound) {
  HostPipe host;
  HostPipe report;
  const size_t filled = host.fill();
  constexpr size_t kBound = 4096;
  std::string expected;
  int dropped = 0;
  {
    OutputQueue queue(kBound, report.writeEnd());
    // Far more than the bound; each push returns (a push that waited would hang here).
    for (int i = 0; i < 1000; ++i) {
      const std::string line = numberedLine(i);
      if (queue.push(host.writeEnd(), line, WhenFull::drop)) {
        expected += line;
      } else {
        ++dropped;
      }
    }
    EXPECT_GT(dropped, 800);
    EXPECT_LE(expected.size(), kBound);
    EXPECT_EQ(queue.dropped(), static_cast<uint64_t>(dropped));
    // A line the host must see goes in past the bound.
    const std::string kept = "{\"type\":\"status\",\"hook\":true,\"trusted\":true}\n";
    EXPECT_TRUE(queue.push(host.writeEnd(), kept, WhenFull::keep));
    expected += kept;
    // The worker's line waits for the host.
    std::atomic<bool> queued{false};
    std::atomic<pid_t> workerThread{0};
    const std::string waited = "{\"type\":\"miss\",\"reason\":\"nothing\"}\n";
    std::thread worker([&] {
      workerThread = ::gettid();
      queue.push(host.writeEnd(), waited, WhenFull::wait);
      queued = true;
    });
    // Seen asleep in the push (not merely not yet through it): a push that returned at once
    // would never sleep.
    EXPECT_TRUE(sleepsUntilWoken(workerThread, queued));
    EXPECT_FALSE(queued.load());
    expected += waited;
    // The host reads again.
    const std::string got = host.read(filled + expected.size(), 30);
    worker.join();
    ASSERT_EQ(got.size(), filled + expected.size());
    EXPECT_EQ(got.substr(filled), expected);
  }
  EXPECT_EQ(report.read(1000, 0.5), "output: dropped " + std::to_string(dropped) +
                                        " lines while the host was not reading\n");
}

// A standard error that nobody reads never holds up the messages queued behind its lines.
TEST(OutputQueue, DiagnosticsNobodyReadsNeverHoldUpMessages) {
  HostPipe host;
  HostPipe diagnostics;
  diagnostics.fill();
  OutputQueue queue(1 << 20, diagnostics.writeEnd());
  for (int i = 0; i < 100; ++i) {
    queue.push(diagnostics.writeEnd(), "backdrop: plain tint in 0.01 s\n", WhenFull::drop);
  }
  queue.push(host.writeEnd(), numberedLine(1), WhenFull::drop);
  EXPECT_EQ(host.read(numberedLine(1).size(), 30), numberedLine(1));
  queue.finish(std::chrono::seconds(60));
  EXPECT_EQ(queue.dropped(), 100u);
}

// Lines of each sender keep its order and long lines go out whole, nothing dropped below the bound.
TEST(OutputQueue, KeepsEachSendersOrderAndLongLinesWhole) {
  HostPipe out;
  HostPipe err;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::string outExpected[kThreads];
  {
    OutputQueue queue(size_t{64} << 20, err.writeEnd());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // Longer than a pipe's atomic write: only the one writer keeps it whole.
          const std::string line =
              std::string(2 * PIPE_BUF + i, static_cast<char>('a' + t)) + std::to_string(i) + "\n";
          queue.push(out.writeEnd(), line, WhenFull::drop);
        }
      });
    }
    std::thread reader([&] {
      // Read everything concurrently so the queue never reaches its bound.
      size_t total = 0;
      for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
          total += 2 * PIPE_BUF + i + std::to_string(i).size() + 1;
        }
      }
      const std::string all = out.read(total, 60);
      size_t at = 0;
      int next[kThreads] = {};
      while (at < all.size()) {
        const size_t end = all.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = all.substr(at, end - at);
        const int t = line[0] - 'a';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        const int i = next[t]++;
        EXPECT_EQ(line, std::string(2 * PIPE_BUF + i, line[0]) + std::to_string(i));
        at = end + 1;
      }
      for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
    });
    for (std::thread& thread : threads) thread.join();
    reader.join();
  }
  EXPECT_EQ(err.read(1, 0.1), "");
}

// The end of input: with the host not reading, finish returns at once (not after its stall
// bound); with the host reading, after the queued lines went out.
TEST(OutputQueue, FinishNeverWaitsForAHostThatIsNotReading) {
  HostPipe host;
  const size_t filled = host.fill();
  OutputQueue queue(1 << 20);
  for (int i = 0; i < 100; ++i) queue.push(host.writeEnd(), numberedLine(i), WhenFull::drop);
  const auto start = std::chrono::steady_clock::now();
  queue.finish(std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The host reads again: finish now waits until all of it is out.
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += numberedLine(i);
  expected += numberedLine(100);
  queue.push(host.writeEnd(), numberedLine(100), WhenFull::drop);
  std::thread reader(
      [&] { EXPECT_EQ(host.read(filled + expected.size(), 30).substr(filled), expected); });
  reader.join();
  queue.finish(std::chrono::seconds(60));
}

TEST_F(ChannelTest, LogWritesTheTextAndALineFeedToStandardError) {
  OutputCapture capture;
  log("mouse hook on");
  log("backdrop: plain tint in 0.01 s");
  EXPECT_EQ(capture.waitForErrLines(2, 5),
            (std::vector<std::string>{"mouse hook on", "backdrop: plain tint in 0.01 s"}));
  EXPECT_TRUE(capture.outBytes().empty());
}

TEST_F(ChannelTest, OnMainDefersEvenOnTheMainThreadAndKeepsOrder) {
  ASSERT_TRUE(sim::isMainThread());
  std::vector<int> ran;
  onMain([&] { ran.push_back(1); });
  onMain([&] {
    ran.push_back(2);
    onMain([&] { ran.push_back(4); });  // posted from a task: runs after those already queued
  });
  std::thread other([&] { onMain([&] { ran.push_back(3); }); });
  other.join();
  EXPECT_TRUE(ran.empty());
  sim::runMainUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vennick
