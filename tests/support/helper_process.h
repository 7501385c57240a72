// Spawning the built helper binary as a host would: no arguments, pipes on its standard input,
// output and error, and reading its lines with a timeout.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// Whether the helper and the tests are built with a sanitizer: its shadow memory, quarantine and
// address-space reservations then belong to the process too, so resident-memory bounds and
// address-space limits say nothing about the helper's own use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// One running helper process (the binary at VENNICK_HELPER_PATH). Its environment is this
// process's without any VENNICK_SIM_* variable, plus `extraEnvironment` (for example
// {"VENNICK_SIM_SCENE", path}). Output is read only when asked for: while no read* call is made
// the pipe fills up as it would with a host that stopped reading. The destructor kills the
// process if it still runs and reaps it.
class HelperProcess {
 public:
#ifdef VENNICK_HELPER_PATH  // defined for test code: the helper built with the tests
  explicit HelperProcess(std::vector<std::pair<std::string, std::string>> extraEnvironment = {})
      : HelperProcess(std::move(extraEnvironment), VENNICK_HELPER_PATH) {}
#endif
  HelperProcess(std::vector<std::pair<std::string, std::string>> extraEnvironment,
                std::string binary);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const {
    return pid_;
  }

  // Writes the text and a line feed (writeBytes: exactly the bytes) to the helper's standard
  // input. False when the write failed (for example, the input is closed).
  bool writeLine(std::string_view line);
  bool writeBytes(std::string_view bytes);
  // Writes as much of the bytes as the pipe to the helper takes now, without waiting; the number
  // of bytes written.
  size_t writeAvailable(std::string_view bytes);
  // Bytes written to the helper's standard input that it has not read yet.
  size_t unreadInputBytes();
  // Closes the helper's standard input: the end of input.
  void closeInput();

  // The next complete line on standard output (standard error), without its line feed; nothing
  // when no complete line arrived within `timeoutSeconds` of real time or the stream ended.
  std::optional<std::string> readLine(double timeoutSeconds);
  std::optional<std::string> readErrorLine(double timeoutSeconds);
  // Bytes of standard output that arrived after the last complete line read (reading what is
  // available now, without waiting).
  std::string pendingOutput();
  // Bytes written to standard output that are still in the pipe (not read by us yet).
  size_t unreadOutputBytes();
  // Closes our read end of the helper's standard output: its later writes fail (EPIPE).
  void closeOutput();

  // Waits for the process to end; its exit status (0 to 255), or 128 + the signal number when a
  // signal ended it, or nothing when it still runs after `timeoutSeconds` of real time.
  std::optional<int> waitForExit(double timeoutSeconds);

 private:
  struct Reader {
    int fd = -1;
    std::string buffer;
    bool ended = false;
  };
  std::optional<std::string> readLineFrom(Reader& reader, double timeoutSeconds);
  void fill(Reader& reader, int timeoutMilliseconds);

  pid_t pid_ = -1;
  int input_ = -1;
  Reader output_;
  Reader error_;
  std::optional<int> exitStatus_;
};

// A small scene for process tests: one 1440 x 900 display at scale 1, both permissions, and one
// Finder window whose list row shows $ROOT/Docs/Alpha.txt; the desktop colour and the temporary
// directory as given.
nlohmann::json oneRowFinderScene(const std::string& desktopColor,
                                 const std::string& temporaryDirectory);

}  // namespace testsupport
