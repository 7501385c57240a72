// The command reader: line splitting, decoding and trimming, the command word and argument split
// in user-perceived characters, "trigger" and point parsing, and where each command's work goes.
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state.h"
#include "channel/commands.h"
#include "platform/sim/sim.h"
#include "tests/support/fresh_helper.h"
#include "tests/support/json_line.h"
#include "tests/support/output_capture.h"
#include "tests/support/shown_bytes.h"

namespace vennick {
namespace {

using testsupport::shownBytes;

TEST(SplitCommandLine, TrimsDecodesAndSplitsAtTheFirstSpaceCharacter) {
  static const struct {
    std::string line;
    std::string word;
    std::string argument;
  } cases[] = {
      {"arm", "arm", ""},
      {"  arm  ", "arm", ""},
      {"arm now", "arm", "now"},
      {"ARM", "ARM", ""},
      {"arm\r", "arm", ""},
      {"\t\r\v\f arm \r", "arm", ""},
      {"", "", ""},
      {" \t\r ", "", ""},
      {"clip /tmp/a b.txt", "clip", "/tmp/a b.txt"},
      {"clip  /tmp/x", "clip", " /tmp/x"},  // one space separates, the rest is argument
      {"clip   ", "clip", ""},              // trailing spaces are trimmed first
      {"clip", "clip", ""},
      {"clip\t/tmp/x", "clip\t/tmp/x", ""},  // only U+0020 separates
      // Unicode white space and line breaks at both ends: NBSP, U+2028, U+3000, NEL, U+205F.
      {"\xC2\xA0"
       "arm\xE2\x80\xA8",
       "arm", ""},
      {"\xE3\x80\x80"
       "arm\xC2\x85",
       "arm", ""},
      {"\xE2\x81\x9F"
       "clip a\xC2\xA0"
       "b\xE2\x80\xA9",
       "clip",
       "a\xC2\xA0"
       "b"},
      // Not white space: a zero-width space stays.
      {"arm\xE2\x80\x8B", "arm\xE2\x80\x8B", ""},
      // Invalid UTF-8 becomes U+FFFD, and trimming still works around it.
      {"clip \xFF\xFE", "clip", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ar\xC0\xAFm", "ar\xEF\xBF\xBD\xEF\xBF\xBDm", ""},
      {" \xE2\x82 ", "\xEF\xBF\xBD", ""},
      // A space followed by a combining mark is one character, so it separates nothing.
      {"clip \xCC\x81x", "clip \xCC\x81x", ""},
      {"clip a \xCC\x81"
       "b",
       "clip",
       "a \xCC\x81"
       "b"},
      {"clip  \xCC\x81x", "clip", " \xCC\x81x"},
      {"arm \xCC\x81", "arm \xCC\x81", ""},  // the trailing mark is no white space
      // Multi-byte characters before the space.
      {"cl\xC3\xAFp x", "cl\xC3\xAFp", "x"},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD y", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "y"},
      // A NUL is a character like any other.
      {std::string("a\0b c", 5), std::string("a\0b", 3), "c"},
  };
  for (const auto& c : cases) {
    const CommandLine split = splitCommandLine(c.line);
    EXPECT_EQ(split.word, c.word) << shownBytes(c.line);
    EXPECT_EQ(split.argument, c.argument) << shownBytes(c.line);
  }
}

TEST(LineSplitter, CutsAtLineFeedsAcrossChunksAndKeepsTheLastLine) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  splitter.feed("ar", collect);
  splitter.feed("m\r\nclip x\n\n", collect);
  splitter.feed("tri", collect);
  splitter.feed("gger 1", collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"arm\r", "clip x", ""}));
  splitter.finish(collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"arm\r", "clip x", "", "trigger 1"}));
  // Nothing pending: no extra empty line at the end.
  splitter.feed("a\n", collect);
  splitter.finish(collect);
  EXPECT_EQ(lines.back(), "a");
  EXPECT_EQ(lines.size(), 5u);
}

// A line past the bound is dropped whole, whichever chunk its line feed comes in, with one call
// of tooLong each; the pending bytes never grow past the bound.
TEST(LineSplitter, DiscardsLinesLongerThanTheBoundUpToTheirLineFeed) {
  LineSplitter splitter(8);
  std::vector<std::string> lines;
  int tooLong = 0;
  const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  const auto count = [&] { ++tooLong; };
  splitter.feed("12345678\n", collect, count);       // exactly the bound: taken
  splitter.feed("123456789\nok\n", collect, count);  // one over, line feed in the same chunk
  splitter.feed("abcdef", collect, count);
  splitter.feed("ghijkl", collect, count);  // over the bound across chunks
  EXPECT_EQ(tooLong, 2);
  splitter.feed(std::string(1000, 'x'), collect, count);  // still the same line: no second call
  splitter.feed("yyy\nafter\n", collect, count);
  EXPECT_EQ(tooLong, 2);
  splitter.feed("a very long last line", collect, count);
  splitter.finish(collect);  // without a line feed, still discarded
  EXPECT_EQ(tooLong, 3);
  EXPECT_EQ(lines, (std::vector<std::string>{"12345678", "ok", "after"}));
  // The next stream starts afresh.
  splitter.feed("next", collect, count);
  splitter.finish(collect);
  EXPECT_EQ(lines.back(), "next");
}

TEST(TriggerSetting, ReadsExactlyThreeStrictIntegers) {
  static const struct {
    const char* text;
    std::optional<TriggerSetting> setting;
  } cases[] = {
      {"2 1 -1", TriggerSetting{2, 1, -1}},
      {"+8 0 -1", TriggerSetting{8, 0, -1}},
      {"2 x 1 -1", TriggerSetting{2, 1, -1}},
      {"  2   1  -1  ", TriggerSetting{2, 1, -1}},
      {"-0 +0 007", TriggerSetting{0, 0, 7}},
      {"9223372036854775807 -9223372036854775808 0",
       TriggerSetting{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 0}},
      // Out of range pieces are skipped like other unreadable ones.
      {"9223372036854775808 1 2 3", TriggerSetting{1, 2, 3}},
      {"-9223372036854775809 1 2 3", TriggerSetting{1, 2, 3}},
      {"+-1 - + 1 2 3", TriggerSetting{1, 2, 3}},
      {"1.0 0x1 1e2 \xEF\xBC\x91 1 2 3", TriggerSetting{1, 2, 3}},  // incl. a full-width digit
      {"2 1", std::nullopt},
      {"2 1 -1 0", std::nullopt},
      {"2\t1 -1", std::nullopt},  // "2\t1" is one unreadable piece
      // A space followed by a combining mark is one character with it and separates nothing.
      {"2 1 -1 \xCC\x81", std::nullopt},
      {"2 \xCC\x81 1 -1", std::nullopt},  // "2" and the joined space are one piece
      {"\xCC\x81 2 1 -1", TriggerSetting{2, 1, -1}},
      {"", std::nullopt},
      {"a b c", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<TriggerSetting> got = triggerSetting(c.text);
    ASSERT_EQ(got.has_value(), c.setting.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->mods, c.setting->mods) << c.text;
    EXPECT_EQ(got->button, c.setting->button) << c.text;
    EXPECT_EQ(got->key, c.setting->key) << c.text;
  }
}

TEST(Point, ReadsTwoWholeNumbersThatFitTheWire) {
  static const struct {
    const char* text;
    std::optional<platform::Point> point;
  } cases[] = {
      {"10.5 -3", platform::Point{10.5, -3}},
      {"1 2 3", platform::Point{1, 2}},
      {"1 2 /tmp/some file.txt", platform::Point{1, 2}},
      {"  3   4  ", platform::Point{3, 4}},
      {"1e3 -2.5E-1", platform::Point{1000, -0.25}},
      {".5 +5.", platform::Point{0.5, 5}},
      {"0x10 -0X1.8p1", platform::Point{16, -3}},
      {"0x1p-2 0", platform::Point{0.25, 0}},
      {"1e-400 0", platform::Point{0, 0}},  // underflow is still a finite number
      {"9.2e18 -9.2e18", platform::Point{9.2e18, -9.2e18}},
      {"10", std::nullopt},
      {"", std::nullopt},
      {"abc 2", std::nullopt},
      {"1 2abc", std::nullopt},
      {"1, 2", std::nullopt},
      {"1,5 2", std::nullopt},
      {"\t1 2", std::nullopt},  // a leading white-space character is not a number
      {"1 \n2", std::nullopt},
      {"1\n 2", std::nullopt},
      {"1e 2", std::nullopt},
      {"0x 2", std::nullopt},
      {"\xEF\xBC\x91 2", std::nullopt},
      {"1 2 \xCC\x81", std::nullopt},  // "2" and the joined space with its mark are one piece
      {"1 \xCC\x81"
       "2 3",
       std::nullopt},
      {"1 2 3 \xCC\x81x", platform::Point{1, 2}},
      // Not finite, or not representable as a signed 64-bit integer after rounding: no point.
      {"inf 1", std::nullopt},
      {"1 -Infinity", std::nullopt},
      {"NaN 1", std::nullopt},
      {"nan(1) 1", std::nullopt},
      {"1e400 1", std::nullopt},
      {"9.3e18 0", std::nullopt},
      {"0 -9.3e18", std::nullopt},
      // The signed 64-bit range as the doubles read: 2^63 is beyond it, -2^63 within (so is
      // -9223372036854775809, which reads as -2^63); the largest double below 2^63 is taken with
      // either sign.
      {"9223372036854775808 0", std::nullopt},
      {"9223372036854775807 0", std::nullopt},  // reads as 2^63
      {"9223372036854775296 0", std::nullopt},  // half way: reads as 2^63
      {"9223372036854775295 0", platform::Point{9223372036854774784.0, 0}},
      {"-9223372036854775808 0", platform::Point{-9223372036854775808.0, 0}},
      {"0 -9223372036854775809", platform::Point{0, -9223372036854775808.0}},
      {"0 -9223372036854776833", std::nullopt},  // reads as the next double below -2^63
      {"9223372036854774784 -9223372036854774784",
       platform::Point{9223372036854774784.0, -9223372036854774784.0}},
  };
  for (const auto& c : cases) {
    const std::optional<platform::Point> got = point(c.text);
    ASSERT_EQ(got.has_value(), c.point.has_value()) << shownBytes(c.text);
    if (got) {
      EXPECT_EQ(*got, *c.point) << shownBytes(c.text);
    }
  }
}

// Switches LC_NUMERIC to a locale whose decimal separator is a comma. Machines often have only
// the C locales compiled, so when none is installed one is built from the system's locale
// sources into a private folder that LOCPATH points at; `built` names that folder for removal.
// Returns false when neither works.
bool useLocaleWithDecimalComma(std::string& built) {
  static const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  for (const char* name : names) {
    if (std::setlocale(LC_NUMERIC, name)) return true;
  }
  char folder[] = "/tmp/vennick-locale-XXXXXX";
  if (!::mkdtemp(folder)) return false;
  built = folder;
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + built + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  ::setenv("LOCPATH", folder, 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(Point, IgnoresTheProcessLocale) {
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  std::string built;
  const bool switched = useLocaleWithDecimalComma(built);
  const std::string separator = switched ? std::localeconv()->decimal_point : "";
  const std::optional<platform::Point> dot = point("1.5 2");
  const std::optional<platform::Point> comma = point("1,5 2");
  std::setlocale(LC_NUMERIC, before.c_str());
  if (!built.empty()) std::filesystem::remove_all(built);
  if (!switched)
    GTEST_SKIP() << "no locale with a decimal comma, and localedef could not build one";
  ASSERT_EQ(separator, ",");
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(dot->x, 1.5);
  EXPECT_FALSE(comma.has_value());
}

// handleLine on the simulator: the work of each command goes to the main thread, never inline.
class HandleLineTest : public testsupport::FreshHelperTest {};

TEST_F(HandleLineTest, SwitchCommandsTakeEffectOnTheMainThreadInLineOrder) {
  static const struct {
    std::vector<const char*> lines;
    bool armed;
    bool enabled;
  } cases[] = {
      {{"arm"}, true, true},
      {{"  arm  "}, true, true},
      {{"arm now"}, true, true},
      {{"arm\r"}, true, true},
      {{"ARM"}, false, true},
      {{"arm", "disarm"}, false, true},
      {{"disarm", "arm"}, true, true},
      {{"disable"}, false, false},
      {{"disable", "enable"}, false, true},
      {{"enable", "disable", "arm"}, true, false},
      {{"armed", "Enable", "disable!", ""}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    createGlobals();
    armed = false;
    enabled = true;
    for (const char* line : c.lines) handleLine(line);
    // Nothing has happened before the main thread runs the posted tasks.
    EXPECT_FALSE(armed);
    EXPECT_TRUE(enabled);
    sim::runMainUntilIdle();
    EXPECT_EQ(armed, c.armed);
    EXPECT_EQ(enabled, c.enabled);
  }
}

TEST_F(HandleLineTest, TriggerSetsTheTriggerAndResetsTheHeldKeyOnTheMainThread) {
  testsupport::OutputCapture capture;
  TriggerState pending = readTrigger();
  pending.keyHeld = true;
  pending.swallowUp = platform::kCGEventRightMouseUp;
  pending.swallowUpButton = 5;
  storePending(pending);
  handleLine("trigger +8 0 -1");
  EXPECT_EQ(readTrigger().mods, 2);
  EXPECT_TRUE(readTrigger().keyHeld);
  sim::runMainUntilIdle();
  const TriggerState trigger = readTrigger();
  EXPECT_EQ(trigger.mods, 8);
  EXPECT_EQ(trigger.button, 0);
  EXPECT_EQ(trigger.key, -1);
  EXPECT_FALSE(trigger.keyHeld);
  EXPECT_FALSE(trigger.swallowUp.has_value());
  EXPECT_EQ(trigger.swallowUpButton, 5);  // not the trigger command's business
  EXPECT_TRUE(capture.outBytes().empty());
}

// The tap's callback decides on one copy of the trigger, on its own thread; a "trigger" command
// that the main thread carries out meanwhile wins: what the callback would leave pending for the
// old trigger is dropped, while without a new trigger it is stored.
TEST_F(HandleLineTest, ATriggerSetWhileAnEventIsDecidedOnWinsOverWhatItLeavesPending) {
  TriggerState decided = readTrigger();
  decided.keyHeld = true;
  decided.swallowUp = platform::kCGEventRightMouseUp;
  storePending(decided);
  EXPECT_TRUE(readTrigger().keyHeld);
  EXPECT_EQ(readTrigger().swallowUp, platform::kCGEventRightMouseUp);

  decided = readTrigger();
  decided.keyHeld = false;
  decided.swallowUp = platform::kCGEventOtherMouseUp;
  decided.swallowUpButton = 3;
  handleLine("trigger 8 3 -1");
  sim::runMainUntilIdle();  // the command, between the event's read and its store
  storePending(decided);
  const TriggerState trigger = readTrigger();
  EXPECT_EQ(trigger.mods, 8);
  EXPECT_EQ(trigger.button, 3);
  EXPECT_FALSE(trigger.keyHeld);
  EXPECT_FALSE(trigger.swallowUp.has_value());
  EXPECT_EQ(trigger.swallowUpButton, -1);
}

TEST_F(HandleLineTest, AWrongTriggerSendsTheUsageErrorFromTheReaderAndChangesNothing) {
  testsupport::OutputCapture capture;
  TriggerState pending = readTrigger();
  pending.keyHeld = true;
  storePending(pending);
  for (const char* line : {"trigger 2 1", "trigger 2 1 -1 0", "trigger", "trigger   "}) {
    handleLine(line);
  }
  // Sent at once, on this thread, before any main-thread task ran.
  const std::vector<std::string> lines = capture.waitForOutLines(4, 5);
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line,
              "{\"type\":\"error\",\"where\":\"trigger\",\"message\":\"usage: trigger MODS BUTTON "
              "KEY\"}");
  }
  sim::runMainUntilIdle();
  const TriggerState trigger = readTrigger();
  EXPECT_EQ(trigger.mods, 2);
  EXPECT_EQ(trigger.button, 1);
  EXPECT_EQ(trigger.key, -1);
  EXPECT_TRUE(trigger.keyHeld);
}

TEST_F(HandleLineTest, RequestScreenAsksOnTheMainThread) {
  handleLine("request-screen");
  handleLine("request-screen now");
  handleLine("Request-screen");
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.screenRecordingRequests; }), 0);
  sim::runMainUntilIdle();
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.screenRecordingRequests; }), 2);
}

TEST_F(HandleLineTest, UnknownAndEmptyLinesDoNothing) {
  testsupport::OutputCapture capture;
  const sim::World before = sim::readWorld([](sim::World& w) { return w; });
  for (const char* line :
       {"", "   ", "ARM", "Clip /tmp/x", "probe-x 1 2", "\xFF", "trigger2 1 -1"}) {
    handleLine(line);
  }
  sim::runMainUntilIdle();
  sim::drainQueues();
  EXPECT_TRUE(capture.outBytes().empty());
  EXPECT_TRUE(capture.errLines().empty());
  EXPECT_FALSE(armed);
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.pasteboard.size(); }),
            before.pasteboard.size());
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.revealRequests.size(); }),
            before.revealRequests.size());
}

}  // namespace
}  // namespace vennick
