// One supervised engine run of a tunnel.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/timestamp.h"
#include "state/records.h"

namespace orvane {

class app;

// How many recent lines a run keeps in memory.
inline constexpr size_t kRecentLines = 500;

class run {
 public:
  // logPath: the run's log file (logFilePath), or empty to keep the lines in memory only.
  run(std::string id, Timestamp since, std::string logPath = {})
      : id_(std::move(id)), logPath_(std::move(logPath)), since_(since) {}

  const std::string& id() const { return id_; }

  // Records one line of the run's log: the newest of the recent lines (with the local time of
  // day) and a line of the log file (with the RFC 3339 time). Trailing CR and LF are removed; a
  // line that is then empty or only white space is recorded nowhere. A file that cannot be
  // written is ignored. Never fails.
  void appendLine(std::string_view text) EXCLUDES(mu_);

  // A copy of the recent lines, oldest first.
  std::vector<std::string> logs() EXCLUDES(mu_);

  // Status, since, pid, restarts and last error, copied under the run's own lock.
  runStatus snapshot() EXCLUDES(mu_);

  // Marks the run as stopped so it is not restarted, and ends its engine process tree.
  // Call without app::mu held.
  void stop() EXCLUDES(mu_);

 private:
  const std::string id_;
  const std::string logPath_;
  Mutex mu_;
  std::string status_ GUARDED_BY(mu_) = "starting";
  Timestamp since_ GUARDED_BY(mu_);
  int64_t pid_ GUARDED_BY(mu_) = 0;
  int64_t restarts_ GUARDED_BY(mu_) = 0;
  std::string lastError_ GUARDED_BY(mu_);
  bool stopRequested_ GUARDED_BY(mu_) = false;
  std::deque<std::string> lines_ GUARDED_BY(mu_);  // at most kRecentLines, oldest first
};

}  // namespace orvane
