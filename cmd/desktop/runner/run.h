// One supervised engine run of a tunnel.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/timestamp.h"

namespace orvane {

class app;

class run {
 public:
  run(std::string id, Timestamp since) : id_(std::move(id)), since_(since) {}

  const std::string& id() const { return id_; }

  // Status, since, pid, restarts and last error, copied under the run's own lock.
  runStatus snapshot();

  // Marks the run as stopped so it is not restarted, and ends its engine process tree.
  // Call without app::mu held.
  void stop();

 private:
  const std::string id_;
  std::mutex mu_;
  std::string status_ = "starting";  // guarded by mu_
  Timestamp since_;                  // guarded by mu_
  int64_t pid_ = 0;                  // guarded by mu_
  int64_t restarts_ = 0;             // guarded by mu_
  std::string lastError_;            // guarded by mu_
  bool stopRequested_ = false;       // guarded by mu_
};

}  // namespace orvane
