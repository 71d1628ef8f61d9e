#include "runner/supervisor.h"

#include <memory>
#include <vector>

#include "core/app.h"
#include "runner/run.h"

namespace orvane {

void stopAll(app& a) {
  std::vector<std::shared_ptr<run>> taken;
  {
    std::lock_guard<std::mutex> lock(a.mu);
    for (auto& [id, r] : a.runs) taken.push_back(r);
    a.runs.clear();
  }
  // Stopping waits for process trees to end, so it happens outside mu.
  for (auto& r : taken) r->stop();
}

}  // namespace orvane
