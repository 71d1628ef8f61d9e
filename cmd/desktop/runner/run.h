// One supervised engine run of a tunnel.
#pragma once

#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/timestamp.h"
#include "state/records.h"

namespace orvane {

class app;

class run {
 public:
  run(std::string id, Timestamp since) : id_(std::move(id)), since_(since) {}

  const std::string& id() const { return id_; }

  // Status, since, pid, restarts and last error, copied under the run's own lock.
  runStatus snapshot() EXCLUDES(mu_);

  // Marks the run as stopped so it is not restarted, and ends its engine process tree.
  // Call without app::mu held.
  void stop() EXCLUDES(mu_);

 private:
  const std::string id_;
  Mutex mu_;
  std::string status_ GUARDED_BY(mu_) = "starting";
  Timestamp since_ GUARDED_BY(mu_);
  int64_t pid_ GUARDED_BY(mu_) = 0;
  int64_t restarts_ GUARDED_BY(mu_) = 0;
  std::string lastError_ GUARDED_BY(mu_);
  bool stopRequested_ GUARDED_BY(mu_) = false;
};

}  // namespace orvane
