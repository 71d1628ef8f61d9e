// The test binary doubles as the child program of the process tests: started with a first
// argument "--child=<mode>", main runs that mode instead of the tests (see test_main.cpp).
//
// Modes (arguments follow the mode):
//   print <out> <err> <code>  writes out to stdout, then err to stderr, exits with code
//   args <a>...               writes each argument as "<a>" on a line of its own
//   env <name>...             writes "<name>=<value>", or "<name> unset", on a line per name
//   cwd                       writes the working folder
//   stdin                     reads standard input to its end, writes "stdin <bytes>" and, when
//                             it was not empty, ": " and what it read
//   sleep <ms>                sleeps, then exits 0
//   tree <ms>                 starts itself plainly in mode "sleep <ms>" (same group or job),
//                             writes "grandchild <pid>" on a line, then sleeps
//   orphan <ms>               starts itself through Process::start (diesWithParent) in mode
//                             "sleep <ms>" from a thread that then ends, writes
//                             "grandchild <pid>" on a line, then sleeps
//   lock <dir>                takes the data directory lock of dir: writes "locked" and sleeps,
//                             or writes "held" (or "error <text>") and exits
//   stop                      prepareStopSignals, writes "ready" to stderr, waits for a stop
//                             request, writes "stopped", exits 0
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace orvane::test_support {

inline constexpr std::string_view kChildFlag = "--child=";

// Runs the mode named by argv[1] ("--child=<mode>") and returns the exit status.
int runChild(int argc, char** argv);

// Generous: under Wine a process start alone can take a few seconds.
inline constexpr std::chrono::milliseconds kProcessLimit{30000};

// Starts the process, or records a test failure and returns nullptr.
inline std::unique_ptr<platform::Process> startOrFail(const platform::ProcessSpec& launch) {
  Result<std::unique_ptr<platform::Process>> p = platform::Process::start(launch);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().text());
  return p.ok() ? std::move(p).value() : nullptr;
}

// How to start this test binary in the given mode, output captured; the child dies with the
// test process.
inline platform::ProcessSpec childSpec(const std::string& mode,
                                       std::vector<std::string> args = {}) {
  platform::ProcessSpec launch;
  launch.program = platform::executablePath();
  launch.args.push_back(std::string(kChildFlag) + mode);
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.captureOutput = true;
  launch.diesWithParent = true;
  return launch;
}

// The text without carriage returns: the C runtime on Windows writes "\r\n" for "\n".
inline std::string withoutCR(std::string s) {
  std::erase(s, '\r');
  return s;
}

// The exit status Process::wait gives, or nullopt when the timeout passed first; a failed wait
// fails the test.
inline std::optional<uint32_t> exitStatus(platform::Process& p,
                                          std::optional<std::chrono::milliseconds> timeout) {
  Result<std::optional<uint32_t>> ended = p.wait(timeout);
  EXPECT_TRUE(ended.ok()) << (ended.ok() ? "" : ended.error().text());
  return ended.ok() ? ended.value() : std::nullopt;
}

// Reads merged output until its end (or until the text contains `until`, when given).
inline std::string readOutput(platform::Process& p, std::string_view until = {}) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!until.empty() && out.find(until) != std::string::npos) break;
    Result<size_t> n = p.read(buf, sizeof buf);
    if (!n.ok() || n.value() == 0) break;
    out.append(buf, n.value());
  }
  return out;
}

// Ends the process tree if the guard is still armed after `limit`, so that a hung child fails
// its test instead of hanging the run.
class KillAfter {
 public:
  KillAfter(platform::Process& p, std::chrono::milliseconds limit)
      : thread_([this, &p, limit] {
          MutexLock lock(mu_);
          if (!cv_.waitFor(mu_, limit, [this]() REQUIRES(mu_) { return done_; })) {
            fired_ = true;
            p.killTree();
          }
        }) {}
  ~KillAfter() {
    {
      MutexLock lock(mu_);
      done_ = true;
    }
    cv_.notifyAll();
    thread_.join();
  }
  KillAfter(const KillAfter&) = delete;
  KillAfter& operator=(const KillAfter&) = delete;

  bool fired() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return fired_;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool done_ GUARDED_BY(mu_) = false;
  bool fired_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // last: starts once the fields above exist
};

// A child of this test binary for one test, with a KillAfter guard of kProcessLimit: the usual
// start of a process test. Used like the Process itself (`*p`, `p->pid()`); when the start
// failed, the test has already failed and started() is false, so check it first:
//   guardedChild p(childSpec("sleep", {"60000"}));
//   ASSERT_TRUE(p.started());
class guardedChild {
 public:
  explicit guardedChild(const platform::ProcessSpec& launch) : process_(startOrFail(launch)) {
    if (process_) guard_.emplace(*process_, kProcessLimit);
  }
  bool started() const { return process_ != nullptr; }
  platform::Process& operator*() const { return *process_; }
  platform::Process* operator->() const { return process_.get(); }
  // True when the guard had to end a hung child.
  bool guardFired() { return guard_ && guard_->fired(); }

 private:
  std::unique_ptr<platform::Process> process_;
  std::optional<KillAfter> guard_;  // after process_: ends (joins) before the process goes away
};

// Defined per platform in platform/<os>/process_<os>_test.cpp.

// Starts program the way an ordinary program starts a helper: same process group (or job),
// standard handles inherited, not hidden in a group of its own. Returns its pid, or -1.
int64_t startPlainChild(const std::string& program, const std::vector<std::string>& args);

// True while a process with this id exists and has not ended (a zombie counts as ended).
bool processAlive(int64_t pid);

// Ends the process at once, as a user killing it from a task manager would. False when it cannot.
bool killProcess(int64_t pid);

// The exit status a parent is given for a program that exits with `code`: all 32 bits on
// Windows, the low 8 on POSIX.
uint32_t exitStatusSeen(uint32_t code);

// Sends the process an interrupt, as Ctrl+C in its terminal would. False where tests cannot do
// that (Windows: console control events reach only processes sharing a console).
bool sendInterrupt(int64_t pid);

}  // namespace orvane::test_support
