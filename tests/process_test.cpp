// The helper as its host sees it: the built binary spawned with pipes and no arguments. Exact
// bytes of "ready", usage errors, silence for unknown words and successful commands (shown by
// the next expected line), exit status 0 at the end of input, and a closed standard output.
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/helper_process.h"
#include "tests/support/json_line.h"

namespace {

using testsupport::HelperProcess;

constexpr double kTimeout = 10;  // real seconds; reached only when something is wrong

const char kTriggerUsage[] =
    "{\"type\":\"error\",\"where\":\"trigger\",\"message\":\"usage: trigger MODS BUTTON KEY\"}";

// Reads "ready" and the hook's status of a helper on the default desktop (permission granted).
void expectStarted(HelperProcess& helper) {
  ASSERT_EQ(helper.readLine(kTimeout), "{\"type\":\"ready\"}");
  ASSERT_EQ(helper.readLine(kTimeout), "{\"type\":\"status\",\"hook\":true,\"trusted\":true}");
}

TEST(Process, AnnouncesItselfWithTheExactBytesThenTheHook) {
  HelperProcess helper;
  // Exactly these bytes, one line feed each, nothing in between.
  ASSERT_EQ(helper.readLine(kTimeout), "{\"type\":\"ready\"}");
  ASSERT_EQ(helper.readLine(kTimeout), "{\"type\":\"status\",\"hook\":true,\"trusted\":true}");
  EXPECT_EQ(helper.readErrorLine(kTimeout), "mouse hook on");
  EXPECT_EQ(helper.pendingOutput(), "");
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

TEST(Process, AnswersMalformedCommandsWithTheirUsageErrors) {
  HelperProcess helper;
  expectStarted(helper);
  static const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"trigger 2 1", kTriggerUsage},
      {"trigger 2 1 -1 0", kTriggerUsage},
      {"trigger 9223372036854775808 1 2", kTriggerUsage},
      {"probe 10", "{\"type\":\"error\",\"where\":\"probe\",\"message\":\"usage: probe X Y\"}"},
      {"probe abc 2", "{\"type\":\"error\",\"where\":\"probe\",\"message\":\"usage: probe X Y\"}"},
      {"probe inf 2", "{\"type\":\"error\",\"where\":\"probe\",\"message\":\"usage: probe X Y\"}"},
      {"probe 1 1e19", "{\"type\":\"error\",\"where\":\"probe\",\"message\":\"usage: probe X Y\"}"},
      {"demo 1 2", "{\"type\":\"error\",\"where\":\"demo\",\"message\":\"usage: demo X Y PATH\"}"},
      {"demo nan 2 /tmp/x",
       "{\"type\":\"error\",\"where\":\"demo\",\"message\":\"usage: demo X Y PATH\"}"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(helper.writeLine(c.line));
    EXPECT_EQ(helper.readLine(kTimeout), c.reply) << c.line;
  }
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

TEST(Process, StaysSilentForUnknownWordsAndSuccessfulCommands) {
  HelperProcess helper;
  expectStarted(helper);
  for (const char* line : {"", "   ", "ARM", "hello world", "arm", "disarm", "enable", "disable",
                           "enable", "trigger 2 1 -1", "trigger +8 0 -1", "request-screen", "arm\r",
                           "\xFF\xFE", "trigger 2 x 1 -1"}) {
    ASSERT_TRUE(helper.writeLine(line));
  }
  // The next line to arrive answers the last command: nothing came before it.
  ASSERT_TRUE(helper.writeLine("trigger"));
  EXPECT_EQ(helper.readLine(kTimeout), kTriggerUsage);
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
  EXPECT_EQ(helper.pendingOutput(), "");
}

TEST(Process, ExitsWithStatusZeroAtTheEndOfInput) {
  HelperProcess helper;
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

TEST(Process, CarriesOutALastLineWithoutALineFeed) {
  HelperProcess helper;
  expectStarted(helper);
  ASSERT_TRUE(helper.writeBytes("arm\ntrigger 1"));
  helper.closeInput();
  EXPECT_EQ(helper.readLine(kTimeout), kTriggerUsage);
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

TEST(Process, ExitsAtOnceWhileDemosAreStillQueued) {
  HelperProcess helper;
  expectStarted(helper);
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "demo 100 100 /tmp/vennick-process-test-demo\n";
  ASSERT_TRUE(helper.writeBytes(lines));
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
  // The queued reports were dropped, not finished: far fewer than 200 arrived.
  int reports = 0;
  while (helper.readLine(0.5)) ++reports;
  EXPECT_LT(reports, 200);
}

// The write calls the process has made so far (failed ones included).
std::optional<long> writeCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return std::nullopt;
}

TEST(Process, AClosedStandardOutputDoesNotEndIt) {
  HelperProcess helper;
  expectStarted(helper);
  ASSERT_EQ(helper.readErrorLine(kTimeout), "mouse hook on");
  const std::optional<long> before = writeCalls(helper.pid());
  ASSERT_TRUE(before.has_value());
  helper.closeOutput();
  // Each of these makes the helper write into the closed pipe.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(helper.writeLine("trigger 1"));
  ASSERT_TRUE(helper.writeLine("probe 1"));
  // It has written into the closed pipe (waited for on the process's own count of writes, not
  // on a time): a SIGPIPE would now end it with 128 + 13.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (writeCalls(helper.pid()).value_or(0) <= *before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(writeCalls(helper.pid()).value_or(0), *before);
  // Still running, still reading.
  EXPECT_EQ(helper.waitForExit(0.05), std::nullopt);
  ASSERT_TRUE(helper.writeLine("arm"));
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

TEST(Process, EveryLineIsOneMessageOfTheCatalogue) {
  HelperProcess helper;
  expectStarted(helper);
  // A demo path with a line feed, quotes and solidi arrives escaped inside one line.
  ASSERT_TRUE(helper.writeLine("demo 50 60 /tmp/a\"b\\c d"));
  const std::optional<std::string> line = helper.readLine(kTimeout);
  ASSERT_TRUE(line.has_value());
  const std::optional<nlohmann::json> message = testsupport::parseJsonLine(*line);
  ASSERT_TRUE(message.has_value()) << *line;
  EXPECT_EQ(message->at("type"), "trigger");
  EXPECT_EQ(message->at("path"), "/tmp/a\"b\\c d");
  EXPECT_NE(line->find("\\/tmp\\/a\\\"b\\\\c d"), std::string::npos) << *line;
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
}

}  // namespace
