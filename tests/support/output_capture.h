// Captures what this process writes to file descriptors 1 and 2 (standard output and standard
// error), for in-process tests of code that writes with write(2) directly.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// While an OutputCapture lives, descriptors 1 and 2 are pipes read by background threads, so a
// large output never blocks the writer. The destructor puts the original descriptors back; when
// the current test has failed it echoes what was captured to the real standard error (gtest's own
// failure text may have been written into the capture).
class OutputCapture {
 public:
  // With `mergeErrorIntoOut`, fd 2 writes into the same pipe as fd 1, so the lines of both come
  // back from outLines() in the order they were written (errLines() stays empty).
  explicit OutputCapture(bool mergeErrorIntoOut = false);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Complete lines (without their line feed) written to fd 1 / fd 2 so far: everything written
  // before the call is in them (a marker is passed through each pipe and taken out again).
  std::vector<std::string> outLines();
  std::vector<std::string> errLines();
  // Every byte written to fd 1 so far.
  std::string outBytes();
  // Waits until at least `count` complete lines arrived on fd 1 (fd 2), or until `timeoutSeconds`
  // of real time passed; returns the lines there are.
  std::vector<std::string> waitForOutLines(size_t count, double timeoutSeconds);
  std::vector<std::string> waitForErrLines(size_t count, double timeoutSeconds);

 private:
  struct Stream {
    int fd = -1;       // the descriptor captured (1 or 2)
    int saved = -1;    // a duplicate of the original
    int readEnd = -1;  // our end of the pipe (-1 when merged into the other stream)
    std::string bytes;
    size_t lineFeeds = 0;
    std::thread reader;
  };
  void settle();
  void settle(Stream& stream);
  void start(Stream& stream, int fd);
  void join(Stream& stream, int fd);
  void stop(Stream& stream);
  std::vector<std::string> linesOf(const Stream& stream);
  std::vector<std::string> waitFor(Stream& stream, size_t count, double timeoutSeconds);

  std::mutex mutex_;
  std::condition_variable arrived_;
  int markers_ = 0;
  Stream out_;
  Stream err_;
};

}  // namespace testsupport
