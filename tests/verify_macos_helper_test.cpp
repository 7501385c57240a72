// scripts/verify-macos-helper.sh, the check a host's build runs on a built helper: its arguments,
// its refusal when one of Apple's tools is missing, and its verdict on what codesign, lipo, otool
// and plutil say about a helper. Apple's tools exist on a Mac only, so here they are stand-ins
// that print what the real ones print (the forms of codesign --display, lipo -archs, otool -L, -l
// and -P) for a helper described by environment variables; the script runs with nothing else on
// its PATH but the few utilities it uses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(VENNICK_SOURCE_DIR) + "/scripts/verify-macos-helper.sh";

// One stand-in for all four tools, chosen by the name it is called by.
constexpr const char* kStandIn = R"SH(#!/bin/bash
tool="$(basename "$0")"
case "$tool" in
  codesign)
    case "$1" in
      --verify)
        if [ "$FAKE_VERIFY" = ok ]; then echo "$4: valid on disk" >&2; exit 0; fi
        echo "$4: code object is not signed at all" >&2
        exit 1
        ;;
      --display)
        [ "$FAKE_VERIFY" = ok ] || { echo "$3: code object is not signed at all" >&2; exit 1; }
        {
          echo "Executable=$3"
          echo "Identifier=$FAKE_SIGNED_IDENTIFIER"
          echo "Format=Mach-O universal (x86_64 arm64)"
          echo "CodeDirectory v=20500 size=1234 flags=$FAKE_FLAGS hashes=30+3 location=embedded"
          echo "Signature=adhoc"
          if [ "$FAKE_PLIST_BOUND" = 1 ]; then echo "Info.plist entries=6"; else echo "Info.plist=not bound"; fi
          echo "TeamIdentifier=not set"
        } >&2
        ;;
    esac
    ;;
  lipo)
    [ "$1" = -archs ] || exit 1
    echo "$FAKE_ARCHS"
    ;;
  otool)
    if [ "$1" = -L ]; then
      for arch in $FAKE_ARCHS; do
        echo "$2 (architecture $arch):"
        printf '%s\n' "$FAKE_LIBRARIES" | sed "$(printf 's/^/\t/')"
      done
      exit 0
    fi
    arch="$2"
    case "$3" in
      -l)
        minos_variable="FAKE_MINOS_$arch"
        echo "$4 (architecture $arch):"
        echo "Load command 0"
        echo "      cmd LC_SEGMENT_64"
        echo "  cmdsize 72"
        echo "  segname __PAGEZERO"
        if [ -n "${!minos_variable}" ]; then
          echo "Load command 9"
          echo "      cmd LC_BUILD_VERSION"
          echo "  cmdsize 32"
          echo " platform 1"
          echo "    minos ${!minos_variable}"
          echo "      sdk 14.2"
        fi
        echo "Load command 10"
        echo "      cmd LC_SOURCE_VERSION"
        echo "  cmdsize 16"
        echo "  version 0.0"
        ;;
      -P)
        echo "$4 (architecture $arch):"
        echo "(__TEXT,__info_plist) section"
        if [ -n "$FAKE_PLIST_IDENTIFIER" ]; then
          echo '<?xml version="1.0" encoding="UTF-8"?>'
          echo '<plist version="1.0">'
          echo '<dict>'
          echo "  <key>CFBundleIdentifier</key><string>$FAKE_PLIST_IDENTIFIER</string>"
          echo '  <key>CFBundleName</key><string>vennick-helper</string>'
          echo "  <key>CFBundleShortVersionString</key><string>$FAKE_VERSION</string>"
          echo "  <key>CFBundleVersion</key><string>$FAKE_VERSION</string>"
          echo '</dict>'
          echo '</plist>'
        fi
        ;;
    esac
    ;;
  plutil)
    case "$1" in
      -lint) grep -q '<plist' "$2" ;;
      -extract)
        # -extract KEY raw -o - FILE
        value="$(sed -n "s|.*<key>$2</key><string>\(.*\)</string>.*|\1|p" "$6")"
        [ -n "$value" ] || exit 1
        printf '%s' "$value"
        ;;
    esac
    ;;
esac
)SH";

// What the stand-ins say about a good universal helper, signed ad hoc with the hardened runtime.
std::map<std::string, std::string> goodHelper() {
  return {
      {"FAKE_VERIFY", "ok"},
      {"FAKE_FLAGS", "0x10002(adhoc,runtime)"},
      {"FAKE_PLIST_BOUND", "1"},
      {"FAKE_SIGNED_IDENTIFIER", "org.vennick.helper"},
      {"FAKE_ARCHS", "x86_64 arm64"},
      {"FAKE_LIBRARIES",
       "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit (compatibility version "
       "45.0.0, current version 2487.20.107)\n"
       "/System/Library/Frameworks/ScreenCaptureKit.framework/Versions/A/ScreenCaptureKit "
       "(compatibility version 1.0.0, current version 35.4.7, weak)\n"
       "/usr/lib/libc++.1.dylib (compatibility version 1.0.0, current version 1700.255.0)\n"
       "/usr/lib/libSystem.B.dylib (compatibility version 1.0.0, current version 1345.100.2)"},
      {"FAKE_MINOS_x86_64", "11.0"},
      {"FAKE_MINOS_arm64", "11.0"},
      {"FAKE_PLIST_IDENTIFIER", "org.vennick.helper"},
      {"FAKE_VERSION", "0.1.0"},
  };
}

struct ScriptRun {
  int status = -1;
  std::string output;  // standard output and error together
};

class VerifyMacosHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/vennick-verify-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    bin_ = folder_ / "bin";
    fs::create_directories(bin_);
    // The utilities the script uses, and nothing else.
    for (const char* utility :
         {"bash", "sed", "grep", "awk", "mktemp", "rm", "cat", "head", "sort", "basename"}) {
      const std::optional<fs::path> found = onSystemPath(utility);
      ASSERT_TRUE(found) << utility;
      fs::create_symlink(*found, bin_ / utility);
    }
    const fs::path standIn = folder_ / "stand-in";
    std::ofstream(standIn) << kStandIn;
    fs::permissions(standIn, fs::perms::owner_all);
    for (const char* tool : {"codesign", "lipo", "otool", "plutil"}) {
      fs::create_symlink(standIn, bin_ / tool);
    }
    executable_ = (folder_ / "vennick-helper").string();
    std::ofstream(executable_) << "not really a Mach-O file";
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static std::optional<fs::path> onSystemPath(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
      const fs::path candidate = fs::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
  }

  ScriptRun run(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment = goodHelper()) {
    std::vector<std::string> argv = {(bin_ / "bash").string(), kScript};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = {"PATH=" + bin_.string(), "LC_ALL=C"};
    for (const auto& [name, value] : environment) envp.push_back(name + "=" + value);
    std::vector<char*> argvPointers;
    for (std::string& argument : argv) argvPointers.push_back(argument.data());
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : envp) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    const std::string outputPath = (folder_ / "output.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ScriptRun result;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                      envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream read;
    read << std::ifstream(outputPath).rdbuf();
    result.output = read.str();
    return result;
  }

  fs::path folder_;
  fs::path bin_;
  std::string executable_;
};

TEST_F(VerifyMacosHelper, RefusesWrongArgumentsWithItsUsage) {
  static const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{}, "usage:"},
      {{"a", "b", "c"}, "usage:"},
      {{"--bogus", "helper"}, "unknown option --bogus"},
      {{"--minimum-os"}, "usage:"},
      {{"--minimum-os", "eleven", "helper"}, "not a version: eleven"},
      {{"/nonexistent/vennick-helper"}, "no such file: /nonexistent/vennick-helper"},
  };
  for (const auto& c : cases) {
    const ScriptRun result = run(c.arguments);
    std::string shown;
    for (const std::string& argument : c.arguments) shown += "'" + argument + "' ";
    EXPECT_EQ(result.status, 2) << shown << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << shown << result.output;
    EXPECT_EQ(result.output.find("ok:"), std::string::npos) << shown << result.output;
  }
}

TEST_F(VerifyMacosHelper, RefusesWhenAToolIsMissingAndNamesIt) {
  for (const char* tool : {"codesign", "lipo", "otool", "plutil"}) {
    fs::remove(bin_ / tool);
    const ScriptRun result = run({executable_});
    EXPECT_EQ(result.status, 3) << tool << "\n" << result.output;
    EXPECT_NE(result.output.find(std::string(tool) + " is missing"), std::string::npos)
        << result.output;
    fs::create_symlink(folder_ / "stand-in", bin_ / tool);
  }
}

TEST_F(VerifyMacosHelper, PassesAUniversalSystemOnlySignedHelperWithItsInfoPlist) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{executable_},
        std::vector<std::string>{executable_, "org.vennick.helper"},
        std::vector<std::string>{"--minimum-os", "11", executable_},
        std::vector<std::string>{"--minimum-os=11.0.0", "--", executable_}}) {
    const ScriptRun result = run(arguments);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("FAIL"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("ok: universal: x86_64 arm64"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("ok: arm64: minimum macOS 11.0"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("CFBundleIdentifier=org.vennick.helper"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("is ready to ship"), std::string::npos) << result.output;
  }
}

// Each case spoils one fact of a good helper; the script must fail and say which.
TEST_F(VerifyMacosHelper, FailsAndSaysWhatIsWrong) {
  static const struct {
    const char* name;
    std::map<std::string, std::string> changes;
    std::vector<std::string> extraArguments;
    const char* says;
  } cases[] = {
      {"unsigned", {{"FAKE_VERIFY", "fail"}}, {}, "FAIL: the code signature does not verify"},
      {"no hardened runtime",
       {{"FAKE_FLAGS", "0x2(adhoc)"}},
       {},
       "FAIL: the signature lacks the hardened runtime"},
      {"linker-signed only",
       {{"FAKE_FLAGS", "0x20002(adhoc,linker-signed)"}},
       {},
       "FAIL: the signature lacks the hardened runtime"},
      {"plist not bound",
       {{"FAKE_PLIST_BOUND", "0"}},
       {},
       "FAIL: the signature binds no Info.plist"},
      {"one architecture",
       {{"FAKE_ARCHS", "arm64"}},
       {},
       "FAIL: architectures arm64; missing: x86_64"},
      {"Homebrew's ICU",
       {{"FAKE_LIBRARIES",
         "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit (compatibility version "
         "45.0.0, current version 2487.20.107)\n"
         "/opt/homebrew/opt/icu4c/lib/libicuuc.74.dylib (compatibility version 74.0.0, current "
         "version 74.2.0)\n"
         "/usr/lib/libSystem.B.dylib (compatibility version 1.0.0, current version 1345.100.2)"}},
       {},
       "    /opt/homebrew/opt/icu4c/lib/libicuuc.74.dylib"},
      {"a library by run path",
       {{"FAKE_LIBRARIES",
         "@rpath/libpng16.16.dylib (compatibility version 59.0.0, current version 59.0.0)"}},
       {},
       "    @rpath/libpng16.16.dylib"},
      {"ScreenCaptureKit strong",
       {{"FAKE_LIBRARIES",
         "/System/Library/Frameworks/ScreenCaptureKit.framework/Versions/A/ScreenCaptureKit "
         "(compatibility version 1.0.0, current version 35.4.7)"}},
       {},
       "FAIL: ScreenCaptureKit is linked strongly"},
      {"a later minimum",
       {{"FAKE_MINOS_arm64", "12.0"}},
       {},
       "FAIL: arm64: minimum macOS 12.0, not 11.0"},
      {"no minimum", {{"FAKE_MINOS_x86_64", ""}}, {}, "FAIL: x86_64: no minimum macOS"},
      {"another minimum asked for", {}, {"--minimum-os", "12.0"}, "minimum macOS 11.0, not 12.0"},
      {"no Info.plist",
       {{"FAKE_PLIST_IDENTIFIER", ""}},
       {},
       "FAIL: x86_64: no embedded Info.plist"},
      {"no version",
       {{"FAKE_VERSION", ""}},
       {},
       "FAIL: arm64: the embedded Info.plist has no CFBundleVersion"},
      {"another identifier than expected",
       {},
       {"com.example.host.helper"},
       "bundle identifier org.vennick.helper, not com.example.host.helper"},
      {"signed under another identifier",
       {{"FAKE_SIGNED_IDENTIFIER", "vennick-helper"}},
       {},
       "but the signature's identifier is vennick-helper"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> environment = goodHelper();
    for (const auto& [name, value] : c.changes) environment[name] = value;
    std::vector<std::string> arguments;
    // Options before the executable, an identifier after it.
    if (!c.extraArguments.empty() && c.extraArguments.front().rfind("--", 0) == 0) {
      arguments = c.extraArguments;
      arguments.push_back(executable_);
    } else {
      arguments.push_back(executable_);
      arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
    }
    const ScriptRun result = run(arguments, environment);
    EXPECT_EQ(result.status, 1) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find("is not ready to ship"), std::string::npos) << c.name << "\n"
                                                                             << result.output;
  }
}

}  // namespace
