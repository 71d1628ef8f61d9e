#include "runner/run.h"

#include <chrono>

#include "platform/files.h"

namespace orvane {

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

  Timestamp now = Timestamp::now();
  now.nanos = 0;
  std::string stamp = localLogStamp(std::chrono::system_clock::now());  // "YYYY/MM/DD HH:MM:SS"
  std::string entry = stamp.substr(11) + "  ";
  entry.append(text);
  {
    MutexLock lock(mu_);
    lines_.push_back(std::move(entry));
    while (lines_.size() > kRecentLines) lines_.pop_front();
  }
  if (logPath_.empty()) return;
  std::string fileLine = formatRFC3339(now);
  fileLine += ' ';
  fileLine.append(text);
  fileLine += '\n';
  (void)platform::appendToFile(logPath_, fileLine);  // the memory entry stays; nothing to report
}

std::vector<std::string> run::logs() {
  MutexLock lock(mu_);
  return std::vector<std::string>(lines_.begin(), lines_.end());
}

void run::stop() {
  MutexLock lock(mu_);
  stopRequested_ = true;
  status_ = "stopped";
  pid_ = 0;
}

}  // namespace orvane
