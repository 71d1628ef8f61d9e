#include "runner/run.h"

namespace orvane {

runStatus run::snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  runStatus s;
  s.Status = status_;
  s.Since = since_;
  s.PID = pid_;
  s.Restarts = restarts_;
  s.LastError = lastError_;
  return s;
}

void run::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopRequested_ = true;
  status_ = "stopped";
  pid_ = 0;
}

}  // namespace orvane
