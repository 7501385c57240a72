// The helper on the real macOS desktop, as a host that holds no permission sees it: the few
// answers that need neither Accessibility nor Screen Recording. "ready", the hook's error and
// status false/false, usage errors, silence for unknown words and empty lines, and exit status 0
// at the end of input; and the scene recorder refusing to record. Then the table of texts for the
// platform's Unicode operations, run in this process on the backend it links: Core Foundation's on
// Apple. On Apple VENNICK_BACKEND_HELPER_PATH is the helper built on the macOS backend; elsewhere
// the same file runs against the simulated helper with a scene that grants nothing and the
// simulated desktop's operations, so it is built and kept working here.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/helper_process.h"
#include "tests/support/unicode_table.h"

namespace {

using testsupport::HelperProcess;

constexpr double kTimeout = 10;  // real seconds; reached only when something is wrong

HelperProcess spawn() {
  std::vector<std::pair<std::string, std::string>> environment;
#ifdef VENNICK_BACKEND_TEST_SCENE
  environment.emplace_back("VENNICK_SIM_SCENE", VENNICK_BACKEND_TEST_SCENE);
#endif
  return HelperProcess(std::move(environment), VENNICK_BACKEND_HELPER_PATH);
}

// Reads the start-up lines of a helper whose responsible process has no Accessibility grant. A
// backend that answered "trusted" without asking the system, or claimed a hook it cannot have,
// fails here.
void expectStartedWithoutPermission(HelperProcess& helper) {
  ASSERT_EQ(helper.readLine(kTimeout), "{\"type\":\"ready\"}");
  ASSERT_EQ(helper.readLine(kTimeout),
            "{\"type\":\"error\",\"where\":\"hook\",\"message\":\"Accessibility permission is "
            "off\"}");
  ASSERT_EQ(helper.readLine(kTimeout), "{\"type\":\"status\",\"hook\":false,\"trusted\":false}");
}

class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run by hand from a terminal that holds the Accessibility grant, the helper hooks: these
    // tests are for a host (or CI runner) without it.
    if (std::getenv("VENNICK_TEST_ACCESSIBILITY_GRANTED")) {
      GTEST_SKIP() << "the Accessibility grant is present";
    }
  }
};

TEST_F(Backend, AnnouncesReadyThenTheHookErrorAndStatusThenEndsWithStatusZero) {
  HelperProcess helper = spawn();
  expectStartedWithoutPermission(helper);
  // The retry every 2 seconds is silent.
  EXPECT_EQ(helper.readLine(2.5), std::nullopt);
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
  EXPECT_EQ(helper.pendingOutput(), "");
}

TEST_F(Backend, AnswersUsageErrorsAndIgnoresUnknownWordsAndEmptyLines) {
  HelperProcess helper = spawn();
  expectStartedWithoutPermission(helper);
  static const struct {
    const char* line;
    const char* reply;  // nullptr: no reply (shown by the next case's reply coming first)
  } cases[] = {
      {"bogus", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"trigger 2 1",
       "{\"type\":\"error\",\"where\":\"trigger\",\"message\":\"usage: trigger MODS BUTTON KEY\"}"},
      {"probe 10", "{\"type\":\"error\",\"where\":\"probe\",\"message\":\"usage: probe X Y\"}"},
      {"Probe 1 2", nullptr},
      {"demo 1 2", "{\"type\":\"error\",\"where\":\"demo\",\"message\":\"usage: demo X Y PATH\"}"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(helper.writeLine(c.line));
    if (c.reply) {
      EXPECT_EQ(helper.readLine(kTimeout), c.reply) << c.line;
    }
  }
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(kTimeout), 0);
  EXPECT_EQ(helper.pendingOutput(), "");
}

// The scene recorder without the Accessibility grant: one line on standard error, status 2, and
// no output file.
TEST_F(Backend, TheRecorderRefusesWithoutThePermission) {
  const std::string folder = ::testing::TempDir() + "vennick-backend-recorder";
  std::filesystem::create_directories(folder);
  const std::string output = folder + "/scene.json";
  const std::string errors = folder + "/errors.txt";
  std::filesystem::remove(output);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
#ifdef VENNICK_BACKEND_TEST_SCENE
    ::setenv("VENNICK_SIM_SCENE", VENNICK_BACKEND_TEST_SCENE, 1);
#endif
    ::execl(VENNICK_BACKEND_RECORDER_PATH, VENNICK_BACKEND_RECORDER_PATH, output.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::stringstream read;
  read << std::ifstream(errors).rdbuf();
  const std::string said = read.str();
  EXPECT_EQ(said.rfind("vennick-record-scene: the Accessibility permission is missing", 0), 0u)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  EXPECT_FALSE(std::filesystem::exists(output));
  std::filesystem::remove_all(folder);
}

// The Unicode table (tests/support/unicode_table.h) on this backend's operations. No permission
// is involved: these run whatever the process's grants.
TEST(BackendUnicode, DecodesUTF8ReplacingEachMaximalSubpart) {
  testsupport::unicode::expectDecoding();
}

TEST(BackendUnicode, NormalizesToFormsDAndC) {
  testsupport::unicode::expectNormalization();
}

TEST(BackendUnicode, KnowsTheUnicodeWhiteSpace) {
  testsupport::unicode::expectWhiteSpace();
}

TEST(BackendUnicode, SplitsUserPerceivedCharacters) {
  testsupport::unicode::expectCharacters();
}

TEST(BackendUnicode, LowercasesWithoutALocale) {
  testsupport::unicode::expectLowercase();
}

}  // namespace
