// vennick-record-scene: records what the desktop shows (displays, windows, Finder's Accessibility
// tree, the files it names) into a scene file the simulated desktop loads. It only reads; the
// output file is the one thing it writes, and only once the recording is complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tools/record_scene/recorder.h"

namespace {

constexpr const char* kUsage =
    "usage: vennick-record-scene [--point X,Y] [--depth N] [--elements N] [--entries N] "
    "[--timeout SECONDS] [--anonymise] OUTPUT.json";

// One line on standard error, then exit status 2.
[[noreturn]] void stop(const std::string& line) {
  std::fprintf(stderr, "vennick-record-scene: %s\n", line.c_str());
  std::exit(2);
}

template <class T>
T numberArgument(std::string_view text, std::string_view option, T lowest, T highest) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
      value > highest) {
    stop(std::string(option) + " expects a number from " + std::to_string(lowest) + " to " +
         std::to_string(highest) + ", not \"" + std::string(text) + "\"");
  }
  return value;
}

vennick::record::Options parse(int argc, char** argv, std::string* output) {
  vennick::record::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) stop(std::string(arg) + " expects a value\n" + kUsage);
      return argv[++i];
    };
    if (arg == "--point") {
      const std::string_view text = value();
      const size_t comma = text.find(',');
      if (comma == std::string_view::npos)
        stop("--point expects X,Y, not \"" + std::string(text) + "\"");
      options.point =
          platform::Point{numberArgument<double>(text.substr(0, comma), "--point", -1e6, 1e6),
                          numberArgument<double>(text.substr(comma + 1), "--point", -1e6, 1e6)};
    } else if (arg == "--depth") {
      options.maxDepth = numberArgument<int>(value(), arg, 1, 200);
    } else if (arg == "--elements") {
      options.maxElements = numberArgument<size_t>(value(), arg, 1, 1000000);
    } else if (arg == "--entries") {
      options.maxFolderEntries = numberArgument<size_t>(value(), arg, 0, 100000);
    } else if (arg == "--timeout") {
      options.timeout = numberArgument<double>(value(), arg, 0.1, 60);
    } else if (arg == "--anonymise") {
      options.anonymise = true;
    } else if (arg == "--help" || arg == "-h") {
      std::printf("%s\n", kUsage);
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      stop("unknown option \"" + std::string(arg) + "\"\n" + kUsage);
    } else if (output->empty()) {
      *output = std::string(arg);
    } else {
      stop(std::string("one output file only\n") + kUsage);
    }
  }
  if (output->empty()) stop(std::string("no output file given\n") + kUsage);
  return options;
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(size_t(n));
  }
  return true;
}

// The file being written, removed again however the run ends early (an interrupt included).
char pendingPath[4096];

void removePending() {
  if (pendingPath[0] != '\0') ::unlink(pendingPath);
  pendingPath[0] = '\0';
}

extern "C" void interrupted(int signal) {
  if (pendingPath[0] != '\0') ::unlink(pendingPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The output is written to a new file beside the target and renamed over it only once complete
// and on disk: the target (a file, or a link, never followed) stays as it was until then, and a
// failure leaves nothing behind.
class Output {
 public:
  explicit Output(std::string target) : target_(std::move(target)) {
    struct stat existing {};
    if (::lstat(target_.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode)) fail(EISDIR);
      // A file of the user's keeps its permissions; a link is replaced by a file of its own.
      if (S_ISREG(existing.st_mode)) mode_ = existing.st_mode & 07777;
    }
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base.empty()) fail(EISDIR);
    for (int attempt = 0; fd_ < 0; ++attempt) {
      const std::string name = folder + "." + base.substr(0, 200) + ".recording-" +
                               std::to_string(::getpid()) + "-" + std::to_string(attempt);
      if (name.size() >= sizeof pendingPath) fail(ENAMETOOLONG);
      // O_EXCL: a file or link planted under this name is never opened, let alone followed.
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) fail(errno);
      if (fd_ >= 0) {
        std::memcpy(pendingPath, name.c_str(), name.size() + 1);
        temporary_ = name;
      }
    }
    if (mode_ && ::fchmod(fd_, *mode_) != 0) fail(errno);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, interrupted);
    folder_ = folder.empty() ? "." : folder;
  }

  // Removes what was written; the target is left as it was.
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    removePending();
  }

  // Writes the text, puts it on disk and in the target's place.
  void commit(std::string_view text) {
    if (!writeAll(fd_, text) || ::fsync(fd_) != 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
    // rename replaces a link at the target, never what it points at.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
    pendingPath[0] = '\0';
    // The new name on disk too.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }

 private:
  [[noreturn]] void fail(int error) {
    discard();
    stop("cannot write " + target_ + ": " + std::strerror(error));
  }

  std::string target_;
  std::string temporary_;
  std::string folder_;
  std::optional<mode_t> mode_;
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  const vennick::record::Options options = parse(argc, argv, &output);
  const bool toStandardOutput = output == "-";
  // The permission is checked before the output is made, so a refused recording leaves nothing.
  if (const auto missing = vennick::record::permissionProblem()) stop(*missing);
  // The new file is made before the recording, so a path that cannot be written is known at
  // once.
  std::optional<Output> file;
  if (!toStandardOutput) file.emplace(output);
  std::string problem;
  const auto scene = vennick::record::recordScene(options, &problem);
  if (!scene) {
    if (file) file->discard();
    std::fprintf(stderr, "vennick-record-scene: %s\n", problem.c_str());
    return 1;
  }
  // Text that is not UTF-8 is written with replacement characters rather than not at all.
  const std::string text =
      scene->dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (file) {
    file->commit(text);
  } else if (!writeAll(STDOUT_FILENO, text)) {
    stop(std::string("cannot write the standard output: ") + std::strerror(errno));
  }
  return 0;
}
