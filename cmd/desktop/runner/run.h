// One supervised engine run of a tunnel: at most one engine process at a time, restarted after an
// unexpected exit with a growing delay (and again after each relaunch that failed for a reason
// that may pass: Error::mayPass), stopped on request with everything it started.
//
// Lock order: app::engineMu, then app::mu, then a run's mu_. Nothing holds mu_ while taking
// app::mu or app::engineMu, and no lock is held across an engine download, a process start (but
// mu_, which makes a stop either prevent the start or find the process) or a wait.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/timestamp.h"
#include "platform/process.h"
#include "runner/launch_plan.h"
#include "state/app.h"
#include "state/records.h"

namespace orvane {

// How many recent lines a run keeps in memory.
inline constexpr size_t kRecentLines = 500;

// The delay before relaunch number restarts + 1: 4, 8, 12, ..., 28, then 30 seconds.
std::chrono::seconds restartDelay(int64_t restarts);

class run : public std::enable_shared_from_this<run> {
 public:
  // A run for a copy of the tunnel's ID, Name, Protocol, LocalHost, LocalPort and LocalURL, in
  // status "starting", logging to logPath (logFilePath of the name; empty keeps lines in memory
  // only). Use newRun.
  run(app& a, const remoteTunnel& tunnel, std::string logPath);

  const std::string& id() const { return tunnel_.ID; }
  // The tunnel's fields as the run was made with them (what its engine's command line holds).
  const remoteTunnel& tunnel() const { return tunnel_; }

  // Starts one engine process as the plan says, and the task that waits for it; the plan's
  // engine file is let go once the process has started. Errors:
  // runner_text::kStoppedWhilePreparing, the platform's. The caller records a failure with
  // markError. Takes no lock of the caller's.
  Status launch(launchPlan plan) EXCLUDES(mu_);
  // Plans the launch as a relaunch does (planLaunch, with its errors), then launch(plan).
  Status launch() EXCLUDES(mu_);

  // Asks for a stop: the run never launches again. When an engine process is running, its whole
  // tree is ended and stop returns once the waiting task has seen the tree close the output and
  // logged "[supervisor] stop requested" then "[supervisor] stopped by user" (or after 10 seconds
  // at most); a second stop meanwhile waits for the same end. A run without a process (starting,
  // or waiting out a restart delay) has nothing to end: neither line is written. Call without
  // app::mu held.
  void stop() EXCLUDES(mu_);

  // Has a process, and is "running" or "starting".
  bool isActive() EXCLUDES(mu_);

  // Records a failure: status "error", lastError its text, and a log line.
  void markError(const Error& e) EXCLUDES(mu_);

  // Status, since, pid, restarts and last error, copied together.
  runStatus snapshot() EXCLUDES(mu_);
  // The engine exited unexpectedly and the run waits to relaunch it.
  bool restartPending() EXCLUDES(mu_);

  // The look at the tunnel's local service while the run is active: beginLocalLook is true (and
  // the look is then the caller's to finish with noteLocalSide) when the run is active, no look
  // is under way and none began within `spacing`; noteLocalSide records what the look found.
  bool beginLocalLook(std::chrono::steady_clock::time_point now, std::chrono::seconds spacing)
      EXCLUDES(mu_);
  void noteLocalSide(bool ok) EXCLUDES(mu_);

  // Sets the stop request alone, so a restart this run may be waiting for does not happen.
  void preventRestart() EXCLUDES(mu_);

  // Records one line of the run's log: the newest of the recent lines (with the local time of
  // day) and a line of the log file (with the RFC 3339 time). Trailing CR and LF are removed; a
  // line that is then empty or only white space is recorded nowhere; the control characters
  // left in it are escaped in both places (logSafe, base/strings.h). The first time the file
  // cannot be opened or written, "[supervisor] error: " and the reason follow in the recent lines
  // alone; later failures of the run's file are not said again. Never fails.
  void appendLine(std::string_view text) EXCLUDES(mu_);

  // A copy of the recent lines, oldest first.
  std::vector<std::string> logs() EXCLUDES(mu_);

 private:
  // The body of the waiting task of one process.
  void wait(std::shared_ptr<platform::Process> process) EXCLUDES(mu_);
  // isActive's rule.
  bool activeLocked() REQUIRES(mu_);
  // Forgets the process as the running one, if it still is.
  void releaseLocked(const platform::Process& process) REQUIRES(mu_);
  // Adds one entry to the recent lines, dropping the oldest beyond kRecentLines.
  void pushLineLocked(std::string entry) REQUIRES(mu_);

  app& app_;
  const remoteTunnel tunnel_;  // the fields the engine's command line needs
  const std::string logPath_;
  Mutex mu_;
  CondVar released_;  // signalled when the waiting task lets go of its process (cmd_ changes)
  // The running process. After a stop the waiting task keeps it here until it has logged the end.
  std::shared_ptr<platform::Process> cmd_ GUARDED_BY(mu_);
  runState status_ GUARDED_BY(mu_) = runState::starting;
  Timestamp since_ GUARDED_BY(mu_);
  int64_t pid_ GUARDED_BY(mu_) = 0;
  int64_t restarts_ GUARDED_BY(mu_) = 0;
  std::string lastError_ GUARDED_BY(mu_);
  bool restartPending_ GUARDED_BY(mu_) = false;
  bool stopRequested_ GUARDED_BY(mu_) = false;
  // stop() ended the running process's tree: the waiting task logs the request before the end.
  bool stopEndedProcess_ GUARDED_BY(mu_) = false;
  std::deque<std::string> lines_ GUARDED_BY(mu_);  // at most kRecentLines, oldest first
  bool dayFileFailed_ GUARDED_BY(mu_) = false;     // said in lines_ that the file failed
  std::optional<bool> localOK_ GUARDED_BY(mu_);
  bool localLooking_ GUARDED_BY(mu_) = false;
  std::optional<std::chrono::steady_clock::time_point> lastLocalLook_ GUARDED_BY(mu_);
};

// A new run of the tunnel, logging to the tunnel's log file of today.
std::shared_ptr<run> newRun(app& a, const remoteTunnel& tunnel);

}  // namespace orvane
