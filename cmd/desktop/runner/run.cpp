#include "runner/run.h"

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

void run::stop() {
  MutexLock lock(mu_);
  stopRequested_ = true;
  status_ = "stopped";
  pid_ = 0;
}

}  // namespace orvane
