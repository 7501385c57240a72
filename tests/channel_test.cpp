// The host channel: the exact line form of every message (checked against a real JSON parser),
// rounding for the wire, one write per line that never interleaves, the non-waiting send of the
// event tap, log lines and deferred main-thread tasks.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/state.h"
#include "channel/channel.h"
#include "channel/message.h"
#include "platform/sim/sim.h"
#include "tests/support/fresh_helper.h"
#include "tests/support/json_line.h"
#include "tests/support/output_capture.h"

namespace vennick {
namespace {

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
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
      {9223372036854775808.0, std::nullopt},   // 2^63
      {-9223372036854777856.0, std::nullopt},  // the next double below -2^63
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

// Points fd 1 at a pipe whose write end refuses nothing until full, for the tap's send path.
class FullPipe {
 public:
  FullPipe() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) std::abort();
    saved_ = ::fcntl(1, F_DUPFD_CLOEXEC, 10);
    // Fill the pipe without blocking, then make the write end blocking again, as a host's pipe is.
    ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(ends_[1], chunk.data(), chunk.size()) > 0) {
    }
    const std::string one(1, 'x');
    while (::write(ends_[1], one.data(), 1) > 0) {
    }
    ::fcntl(ends_[1], F_SETFL, 0);
    std::fflush(stdout);
    ::dup2(ends_[1], 1);
  }
  ~FullPipe() {
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  // Reads everything in the pipe now.
  std::string drain() {
    std::string bytes;
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(ends_[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    ::fcntl(ends_[0], F_SETFL, 0);
    return bytes;
  }

 private:
  int ends_[2];
  int saved_;
};

TEST_F(ChannelTest, SendNowDropsTheLineAtOnceWhenTheHostIsNotReading) {
  FullPipe pipe;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sendNow(mouseMessage(1, 2)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Once the host reads again, the next line goes out whole.
  pipe.drain();
  EXPECT_TRUE(sendNow(mouseMessage(3, 4)));
  EXPECT_EQ(pipe.drain(), "{\"type\":\"mouse\",\"x\":3,\"y\":4}\n");
}

// Another thread's write is waited for (it is one write to a pipe with room), but a lock held for
// long never holds up the caller for more than the bound.
TEST_F(ChannelTest, SendNowWaitsForAnotherWriterButOnlyUpToTheBound) {
  OutputCapture capture;
  // A writer that holds outLock until `release` is set.
  const auto holdOutLockUntil = [](std::atomic<bool>& release) {
    return std::thread([&release] {
      std::lock_guard lock(outLock);
      while (!release.load()) std::this_thread::yield();
    });
  };
  const auto waitUntilOutLockIsHeld = [] {
    while (outLock.try_lock()) {
      outLock.unlock();
      std::this_thread::yield();
    }
  };

  // The default bound is short: a writer that never lets go costs the caller only that long.
  std::atomic<bool> longHoldEnds{false};
  std::thread stuck = holdOutLockUntil(longHoldEnds);
  waitUntilOutLockIsHeld();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sendNow(mouseMessage(1, 2)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  longHoldEnds = true;
  stuck.join();

  // A writer that lets go within the bound does not cost the line. The bound here is generous
  // so that a busy machine's scheduling cannot decide the outcome.
  std::atomic<bool> shortHoldEnds{false};
  std::thread brief = holdOutLockUntil(shortHoldEnds);
  waitUntilOutLockIsHeld();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shortHoldEnds = true;
  });
  EXPECT_TRUE(sendNow(mouseMessage(5, 6), std::chrono::seconds(30)));
  releaser.join();
  brief.join();
  EXPECT_EQ(capture.waitForOutLines(1, 5),
            std::vector<std::string>{"{\"type\":\"mouse\",\"x\":5,\"y\":6}"});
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
