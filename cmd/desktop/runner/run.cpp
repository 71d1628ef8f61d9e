#include "runner/run.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/tasks.h"
#include "engine/engine.h"
#include "runner/engine_args.h"
#include "runner/messages.h"
#include "runner/run_log.h"
#include "state/secrets.h"

namespace orvane {
namespace {

remoteTunnel commandLineFields(const remoteTunnel& t) {
  remoteTunnel copy;
  copy.ID = t.ID;
  copy.Name = t.Name;
  copy.Protocol = t.Protocol;
  copy.LocalHost = t.LocalHost;
  copy.LocalPort = t.LocalPort;
  copy.LocalURL = t.LocalURL;
  return copy;
}

std::string wholeSeconds(Timestamp t) {
  t.nanos = 0;
  return formatRFC3339(t);
}

}  // namespace

std::chrono::seconds restartDelay(int64_t restarts) {
  return std::chrono::seconds(std::min<int64_t>((restarts + 1) * 4, 30));
}

run::run(app& a, const remoteTunnel& tunnel, std::string logPath)
    : app_(a), tunnel_(commandLineFields(tunnel)), logPath_(std::move(logPath)), since_(Timestamp::now()) {}

std::shared_ptr<run> newRun(app& a, const remoteTunnel& tunnel) {
  return std::make_shared<run>(a, tunnel, logFilePath(a.dir, tunnel.Name));
}

Status run::launch() {
  std::string token = tunnelToken(app_, tunnel_.ID);
  if (token.empty()) return Error(std::string(runner_text::kMissingToken));
  std::vector<std::string> extra;
  if (tunnel_.Protocol == "udp") extra.push_back("public-udp-v1");
  Result<std::string> engine = ensureEngine(app_, extra);
  if (!engine.ok()) return engine.error();
  Result<std::vector<std::string>> args = engineArguments(app_.currentServer(), token, tunnel_);
  if (!args.ok()) return args.error();

  platform::ProcessSpec command;
  command.program = engine.value();
  command.args = std::move(args.value());
  command.captureOutput = true;
  command.diesWithParent = true;  // no engine outlives the client, however it ends

  std::shared_ptr<platform::Process> process;
  Timestamp started;
  {
    MutexLock lock(mu_);
    if (stopRequested_) return Error(std::string(runner_text::kStoppedWhilePreparing));
    status_ = "running";
    since_ = Timestamp::now();
    lastError_.clear();
    // Started under mu_, so a stop either comes first and prevents it or finds the process.
    Result<std::unique_ptr<platform::Process>> startedProcess = platform::Process::start(command);
    if (!startedProcess.ok()) return startedProcess.error();
    process = std::move(startedProcess.value());
    cmd_ = process;
    pid_ = process->pid();
    started = since_;
  }
  appendLine(fmt::format("[supervisor] started pid={} at {}", process->pid(), wholeSeconds(started)));
  runTask([self = shared_from_this(), process] { self->wait(process); });
  return {};
}

void run::wait(std::shared_ptr<platform::Process> process) {
  // The output first: it ends when the engine and everything it started have closed the pipe.
  logWriter writer(*this);
  char buffer[16384];
  std::optional<Error> readError;
  for (;;) {
    Result<size_t> n = process->read(buffer, sizeof buffer);
    if (!n.ok()) {
      readError = n.error();
      break;
    }
    if (n.value() == 0) break;
    writer.write(std::string_view(buffer, n.value()));
  }
  std::optional<int> code = process->wait(std::nullopt);

  bool stopped;
  int64_t restarts;
  std::string lastError;
  {
    MutexLock lock(mu_);
    stopped = stopRequested_;
    restarts = restarts_;
    if (cmd_ == process) {
      cmd_.reset();
      pid_ = 0;
    }
    if (stopped) {
      status_ = "stopped";
      // When stop() is ending this process it writes its line once the tree is gone; ours
      // comes after it.
      if (stopFoundProcess_) stopLogged_.wait(mu_, [this]() REQUIRES(mu_) { return stopLineWritten_; });
    } else {
      status_ = "error";
      restartPending_ = true;
      if (!code || *code < 0) {
        lastError_ = readError ? readError->text() : std::string(runner_text::kWaitFailed);
      } else if (*code != 0) {
        lastError_ = fmt::format(fmt::runtime(runner_text::kExitStatus), *code);
      }
      lastError = lastError_;
    }
  }
  if (stopped) {
    appendLine("[supervisor] stopped by user");
    return;
  }
  appendLine("[supervisor] process exited unexpectedly, restarting soon");
  if (!lastError.empty()) appendLine("[supervisor] " + lastError);

  app_.restartSleep(restartDelay(restarts));
  {
    MutexLock lock(mu_);
    restarts_ = restarts + 1;
    restartPending_ = false;
    stopped = stopRequested_;
  }
  if (stopped) return;
  if (Status s = launch(); !s.ok()) markError(s.error());
}

void run::stop() {
  std::shared_ptr<platform::Process> process;
  {
    MutexLock lock(mu_);
    if (stopFoundProcess_) return;  // already being stopped
    stopRequested_ = true;
    status_ = "stopped";
    process = cmd_;
    if (process) stopFoundProcess_ = true;
  }
  if (!process) return;  // starting or waiting to restart: it never launches again
  process->killTree();
  appendLine("[supervisor] stop requested");
  {
    MutexLock lock(mu_);
    stopLineWritten_ = true;
  }
  stopLogged_.notifyAll();
}

void run::preventRestart() {
  MutexLock lock(mu_);
  stopRequested_ = true;
}

bool run::isActive() {
  MutexLock lock(mu_);
  return cmd_ != nullptr && (status_ == "running" || status_ == "starting");
}

void run::markError(const Error& e) {
  {
    MutexLock lock(mu_);
    status_ = "error";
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
  return s;
}

void run::appendLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return;

  Timestamp now = Timestamp::now();  // with the local offset
  now.nanos = 0;
  const std::string stamp = formatRFC3339(now);  // "YYYY-MM-DDTHH:MM:SS" and the offset
  std::string entry = stamp.substr(11, 8) + "  ";
  entry.append(text);
  {
    MutexLock lock(mu_);
    lines_.push_back(std::move(entry));
    while (lines_.size() > kRecentLines) lines_.pop_front();
  }
  if (logPath_.empty()) return;
  appendDayFileLine(logPath_, stamp, text);  // the memory entry stays whatever happens to the file
}

std::vector<std::string> run::logs() {
  MutexLock lock(mu_);
  return std::vector<std::string>(lines_.begin(), lines_.end());
}

}  // namespace orvane
