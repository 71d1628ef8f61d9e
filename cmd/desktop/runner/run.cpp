#include "runner/run.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/tasks.h"
#include "runner/engine_args.h"
#include "runner/messages.h"
#include "runner/run_log.h"

namespace orvane {
namespace {

std::string wholeSeconds(Timestamp t) {
  t.nanos = 0;
  return formatRFC3339(t);
}

// Once the engine's own process has ended, how long what it started may keep the output open
// (to finish writing) before the group is ended; and, after that, how long the pipe may take to
// close.
constexpr std::chrono::seconds kOutputGrace{1};

// How long a stop waits for the engine's tree to be gone and its end to be recorded.
constexpr std::chrono::seconds kStopLimit{10};

// The copying of one process's merged output into its run's log. It runs on a task of its own,
// so that the waiting task sees the engine end even while a process it started holds the pipe.
class outputCopy {
 public:
  void finish() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      finished_ = true;
    }
    done_.notifyAll();
  }
  // True once the end of output was reached; false when the limit passed first.
  bool waitFinished(std::chrono::milliseconds limit) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return done_.waitFor(mu_, limit, [this]() REQUIRES(mu_) { return finished_; });
  }

 private:
  Mutex mu_;
  CondVar done_;
  bool finished_ GUARDED_BY(mu_) = false;
};

// Reads until the end of output (every holder of the pipe has closed it) or a read error.
void copyOutput(platform::Process& process, run& r, bool statsLines) {
  logWriter writer(r, statsLines);
  char buffer[16384];
  for (;;) {
    Result<size_t> n = process.read(buffer, sizeof buffer);
    if (!n.ok() || n.value() == 0) return;
    writer.write(std::string_view(buffer, n.value()));
  }
}

}  // namespace

std::chrono::seconds restartDelay(int64_t restarts) {
  return std::chrono::seconds(std::min<int64_t>((restarts + 1) * 4, 30));
}

run::run(app& a, const remoteTunnel& tunnel, std::string logPath)
    : app_(a),
      tunnel_(commandLineFields(tunnel)),
      logPath_(std::move(logPath)),
      since_(Timestamp::now()),
      engineLastAt_(std::chrono::steady_clock::now()) {}

std::shared_ptr<run> newRun(app& a, const remoteTunnel& tunnel) {
  return std::make_shared<run>(a, tunnel, logFilePath(a.dir, tunnel.Name));
}

Status run::launch() {
  Result<launchPlan> plan = planLaunch(app_, tunnel_);
  if (!plan.ok()) return plan.error();
  return launch(std::move(plan.value()));
}

Status run::launch(launchPlan plan) {
  platform::ProcessSpec command;
  // Held open from its verification until the start has returned: what starts is the file that
  // was verified, whatever has been renamed over its path since.
  command.executable = plan.engine.get();
  command.args = std::move(plan.args);
  command.captureOutput = true;
  command.diesWithParent = true;  // no engine outlives the client, however it ends
  command.input = std::move(plan.input);
  const bool stats = plan.stats();

  std::shared_ptr<platform::Process> process;
  Timestamp started;
  {
    MutexLock lock(mu_);
    if (stopRequested_) return Error(std::string(runner_text::kStoppedWhilePreparing));
    status_ = runState::running;
    since_ = Timestamp::now();
    lastError_.clear();
    // Started under mu_, so a stop either comes first and prevents it or finds the process.
    Result<std::unique_ptr<platform::Process>> startedProcess = platform::Process::start(command);
    if (!startedProcess.ok()) return startedProcess.error().as(faultKind::local);
    process = std::move(startedProcess.value());
    cmd_ = process;
    pid_ = process->pid();
    started = since_;
    engineLast_ = {};
    engineLastAt_ = std::chrono::steady_clock::now();
  }
  appendLine(
      fmt::format("[supervisor] started pid={} at {}", process->pid(), wholeSeconds(started)));
  runTask([self = shared_from_this(), process, stats] { self->wait(process, stats); });
  return {};
}

void run::wait(std::shared_ptr<platform::Process> process, bool stats) {
  auto copy = std::make_shared<outputCopy>();
  runTask([self = shared_from_this(), process, copy, stats] {
    copyOutput(*process, *self, stats);
    copy->finish();
  });
  Result<std::optional<uint32_t>> ended = process->wait(std::nullopt);
  // The engine's own process has ended, but what it started may still hold the output open: it
  // gets a moment to finish writing, then the group ends, which closes the pipe.
  if (!copy->waitFinished(kOutputGrace)) {
    process->killTree();
    // Only a process that left the group can keep the pipe open now. The run goes on without
    // waiting for it; the copy ends when the pipe closes.
    (void)copy->waitFinished(kOutputGrace);
  }

  bool stopped;
  bool stopEndedProcess;
  int64_t restarts;
  std::string lastError;
  {
    MutexLock lock(mu_);
    // Its connections ended with it; what it counted carries on into the next engine's figures.
    earlier_.accepted += engineLast_.accepted;
    earlier_.bytesIn += engineLast_.bytesIn;
    earlier_.bytesOut += engineLast_.bytesOut;
    engineLast_ = {};
    if (traffic_) {
      traffic_->Connections = 0;
      traffic_->InPerS = 0;
      traffic_->OutPerS = 0;
    }
    stopped = stopRequested_;
    stopEndedProcess = stopEndedProcess_;
    restarts = restarts_;
    if (stopped) {
      status_ = runState::stopped;
    } else {
      releaseLocked(*process);
      status_ = runState::error;
      restartPending_ = true;
      if (!ended.ok()) {
        lastError_ = Error::wrap(runner_text::kWaitFailed, ended.error()).text();
      } else if (ended.value().value_or(0) != 0) {
        lastError_ = fmt::format(runner_text::kExitStatus, *ended.value());
      }
      lastError = lastError_;
    }
  }
  if (stopped) {
    // This task alone writes both lines of a stop, so they cannot come apart or change places;
    // the process is let go only after them, which is what stop() waits for.
    if (stopEndedProcess) appendLine("[supervisor] stop requested");
    appendLine("[supervisor] stopped by user");
    {
      MutexLock lock(mu_);
      releaseLocked(*process);
    }
    released_.notifyAll();
    return;
  }
  appendLine("[supervisor] process exited unexpectedly, restarting soon");
  if (!lastError.empty()) appendLine("[supervisor] " + lastError);

  // A relaunch that fails for a passing reason (the network, the gateway, this machine) is tried
  // again after the next delay, as an exit is; any other failure ends the run's supervision.
  for (;;) {
    app_.restartSleep(restartDelay(restarts));
    {
      MutexLock lock(mu_);
      restarts = ++restarts_;
      restartPending_ = false;
      stopped = stopRequested_;
    }
    if (stopped) return;
    Status s = launch();
    if (s.ok()) return;
    markError(s.error());
    if (!s.error().mayPass()) return;
    {
      MutexLock lock(mu_);
      if (stopRequested_) return;
      restartPending_ = true;
    }
    appendLine("[supervisor] relaunch failed, trying again soon");
  }
}

void run::stop() {
  MutexLock lock(mu_);
  stopRequested_ = true;
  status_ = runState::stopped;
  std::shared_ptr<platform::Process> process = cmd_;
  // Starting or waiting to restart: it never launches again, and there is nothing to end or
  // to record.
  if (!process) return;
  // Set before the tree ends, so the waiting task cannot see the end without it. A second stop
  // finds the same process: ending its tree again is harmless, and it waits for the same end.
  stopEndedProcess_ = true;
  lock.unlock();
  process->killTree();
  lock.lock();
  // The waiting task sees the end once the whole tree has closed the output, logs it and then
  // lets go of the process.
  (void)released_.waitFor(mu_, kStopLimit, [&]() REQUIRES(mu_) { return cmd_ != process; });
}

void run::releaseLocked(const platform::Process& process) {
  if (cmd_.get() != &process) return;
  cmd_.reset();
  pid_ = 0;
}

void run::preventRestart() {
  MutexLock lock(mu_);
  stopRequested_ = true;
}

bool run::isActive() {
  MutexLock lock(mu_);
  return activeLocked();
}

bool run::activeLocked() {
  return cmd_ != nullptr && (status_ == runState::running || status_ == runState::starting);
}

void run::markError(const Error& e) {
  {
    MutexLock lock(mu_);
    status_ = runState::error;
    lastError_ = e.text();
  }
  appendLine("[supervisor] error: " + e.text());
}

bool run::restartPending() {
  MutexLock lock(mu_);
  return restartPending_;
}

runStatus run::snapshot() {
  MutexLock lock(mu_);
  runStatus s;
  s.Status = status_;
  s.Since = since_;
  s.PID = pid_;
  s.Restarts = restarts_;
  s.LastError = lastError_;
  s.LocalOK = localOK_;
  s.Traffic = traffic_;
  return s;
}

void run::takeStats(std::string_view line) {
  std::optional<engineStats> figures = parseStatsLine(line);
  if (!figures) {
    {
      MutexLock lock(mu_);
      if (badStatsSaid_) return;
      badStatsSaid_ = true;
    }
    appendLine(std::string(runner_text::kBadStatsLine) + std::string(line));
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  Timestamp at = Timestamp::now();
  at.nanos = 0;
  // Per second over the time since the previous figures; none when a counter went back.
  const auto rate = [](int64_t from, int64_t to, std::chrono::steady_clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    if (to <= from || seconds <= 0) return int64_t{0};
    return static_cast<int64_t>(static_cast<double>(to - from) / seconds + 0.5);
  };
  MutexLock lock(mu_);
  runTraffic t;
  t.Connections = figures->connections;
  t.Accepted = earlier_.accepted + figures->accepted;
  t.BytesIn = earlier_.bytesIn + figures->bytesIn;
  t.BytesOut = earlier_.bytesOut + figures->bytesOut;
  t.InPerS = rate(engineLast_.bytesIn, figures->bytesIn, now - engineLastAt_);
  t.OutPerS = rate(engineLast_.bytesOut, figures->bytesOut, now - engineLastAt_);
  t.At = at;
  traffic_ = t;
  engineLast_ = *figures;
  engineLastAt_ = now;
}

bool run::beginLocalLook(std::chrono::steady_clock::time_point now, std::chrono::seconds spacing) {
  MutexLock lock(mu_);
  if (!activeLocked() || localLooking_) return false;
  if (lastLocalLook_ && now - *lastLocalLook_ < spacing) return false;
  localLooking_ = true;
  lastLocalLook_ = now;
  return true;
}

void run::noteLocalSide(bool ok) {
  MutexLock lock(mu_);
  localLooking_ = false;
  localOK_ = ok;
}

void run::appendLine(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  if (raw.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return;
  Timestamp now = Timestamp::now();  // with the local offset
  now.nanos = 0;
  const std::string stamp = formatRFC3339(now);  // "YYYY-MM-DDTHH:MM:SS" and the offset
  // "HH:MM:SS  " and the text, built in place: a line with nothing to escape costs one scan more
  // than its copy, and no string of its own.
  constexpr size_t kTimeAndGap = 10;
  std::string entry;
  entry.reserve(kTimeAndGap + raw.size());
  entry.append(std::string_view(stamp).substr(11, 8));
  entry.append("  ");
  // The engine's output and the tunnel's name come from outside: no line of the file, the
  // window's list or a terminal showing them may be broken up or driven by their controls.
  appendLogSafe(entry, raw);
  // The file first, while the entry is still this function's: the memory entry goes in whatever
  // happens to the file.
  Status written =
      logPath_.empty()
          ? Status()
          : appendDayFileLine(logPath_, stamp, std::string_view(entry).substr(kTimeAndGap));
  MutexLock lock(mu_);
  pushLineLocked(std::move(entry));
  if (written.ok() || dayFileFailed_) return;
  // Said where it can be read, once: a folder that cannot be written fails at every line.
  dayFileFailed_ = true;
  std::string told = stamp.substr(11, 8) + "  ";
  appendLogSafe(told, "[supervisor] error: " + written.text());
  pushLineLocked(std::move(told));
}

void run::pushLineLocked(std::string entry) {
  lines_.push_back(std::move(entry));
  while (lines_.size() > kRecentLines) lines_.pop_front();
}

std::vector<std::string> run::logs() {
  MutexLock lock(mu_);
  return std::vector<std::string>(lines_.begin(), lines_.end());
}

}  // namespace orvane
