// Runs the real client executable (built beside the test binary) and watches its log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "platform/process.h"

namespace orvane::test_support {

// Path of an executable of this build (".exe" added when the test binary has it).
std::string siblingExecutable(const std::string& name);

class desktopProcess {
 public:
  // Starts the client with the arguments and environment entries; `program` is a copy of the
  // client elsewhere (the update tests), the one beside the test binary when empty.
  desktopProcess(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env,
                 const std::string& program = "");
  ~desktopProcess();

  bool started() const { return process_ != nullptr; }
  const std::string& startError() const { return startError_; }

  // Waits until a log line contains text; returns that line (without the line end).
  std::optional<std::string> waitForLine(
      const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30))
      EXCLUDES(mu_);
  // Waits for the headless ready line and returns its port (0 on failure).
  uint16_t waitForReady();
  // The exit status, or nullopt when it is still running after the timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30))
      EXCLUDES(mu_);
  // Everything written so far, line ends normalised to "\n".
  std::string output() EXCLUDES(mu_);

  platform::Process& process() { return *process_; }

 private:
  std::unique_ptr<platform::Process> process_;
  std::string startError_;
  std::thread reader_;
  Mutex mu_;
  CondVar cv_;  // signalled when output arrives and at its end
  std::string output_ GUARDED_BY(mu_);
  bool eof_ GUARDED_BY(mu_) = false;
};

}  // namespace orvane::test_support
