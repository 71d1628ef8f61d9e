/*
 * Launches a child process and gathers its output on a reader thread, so that tests can wait for
 * text in it. The reader appends to output_ and sets eof_ under mu_, then notifies cv_, on which
 * waitForLine and waitForExit sleep.
 */
#include "testing/desktop_process.h"

#include "base/strings.h"
#include "platform/paths.h"

namespace orvane::test_support {

std::string siblingExecutable(const std::string& name) {
  std::string self = platform::executablePath();
  size_t sep = self.find_last_of("/\\");
  std::string dir = sep == std::string::npos ? "." : self.substr(0, sep);
  // The size check keeps the subtraction from wrapping on short paths. "C:\b\T.EXE" gives
  // directory "C:\b" and adds ".exe"; "/b/t" adds nothing.
  bool exe =
      self.size() > 4 && equalFoldASCII(std::string_view(self).substr(self.size() - 4), ".exe");
  return platform::joinPath(dir, name + (exe ? ".exe" : ""));
}

desktopProcess::desktopProcess(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env,
                               const std::string& program) {
  platform::ProcessSpec launch;
  launch.program = program.empty() ? siblingExecutable("portwarren-orvane-desktop") : program;
  launch.args = args;
  launch.env = env;
  launch.captureOutput = true;
  launch.diesWithParent = true;  // also when the test crashes
  auto p = platform::Process::start(launch);
  if (!p.ok()) {
    // With no reader thread eof_ stays false, so a waitForLine now would last its whole timeout;
    // check started() first.
    startError_ = p.error().text();
    return;
  }
  process_ = std::move(p.value());
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      // Read before taking the lock, so a blocked read does not hold up the waiting threads.
      auto n = process_->read(buf, sizeof buf);
      MutexLock lock(mu_);
      if (!n.ok() || n.value() == 0) {
        eof_ = true;
        cv_.notifyAll();
        return;
      }
      for (size_t i = 0; i < n.value(); ++i) {
        if (buf[i] != '\r') output_.push_back(buf[i]);  // the Windows runtime writes CRLF
      }
      cv_.notifyAll();
    }
  });
}

desktopProcess::~desktopProcess() {
  // Kill before joining: the reader leaves its loop only when the read fails or ends.
  if (process_) process_->killTree();
  if (reader_.joinable()) reader_.join();
}

std::optional<std::string> desktopProcess::waitForLine(const std::string& text,
                                                       std::chrono::milliseconds timeout) {
  MutexLock lock(mu_);
  std::optional<std::string> found;
  // Each check searches from the start of the output, so text that arrived before the call matches
  // too, and the earliest match wins. In "a\nxx key yy\n", "key" is at 5, begin is 2 and end is
  // 11, giving "xx key yy".
  cv_.waitFor(mu_, timeout, [&]() REQUIRES(mu_) {
    size_t at = output_.find(text);
    if (at != std::string::npos) {
      size_t begin = output_.rfind('\n', at);
      begin = begin == std::string::npos ? 0 : begin + 1;
      size_t end = output_.find('\n', at);
      if (end == std::string::npos) return false;  // wait for the whole line
      found = output_.substr(begin, end - begin);
      return true;
    }
    return eof_;
  });
  return found;
}

uint16_t desktopProcess::waitForReady() {
  static const std::string kReady = "[desktop] control plane ready on http://127.0.0.1:";
  auto line = waitForLine(kReady);
  if (!line) return 0;
  // stoi stops at the first character that is not a digit, so text after the port does no harm.
  return static_cast<uint16_t>(std::stoi(line->substr(line->find(kReady) + kReady.size())));
}

std::optional<int> desktopProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  Result<std::optional<uint32_t>> ended = process_->wait(timeout);
  std::optional<int> status;
  // A failed wait and a timeout both leave the status empty.
  if (ended.ok() && ended.value()) status = static_cast<int>(*ended.value());
  if (status) {
    // Let the reader drain what is left in the pipe.
    MutexLock lock(mu_);
    // Bounded, since a surviving child process may keep the pipe open; the status is returned
    // either way.
    cv_.waitFor(mu_, std::chrono::seconds(5), [&]() REQUIRES(mu_) { return eof_; });
  }
  return status;
}

std::string desktopProcess::output() {
  MutexLock lock(mu_);
  return output_;
}

}  // namespace orvane::test_support
