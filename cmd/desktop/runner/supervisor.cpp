#include "runner/supervisor.h"

#include "runner/run.h"

namespace orvane {

std::shared_ptr<run> activeRun(app& a, const std::string& id) {
  MutexLock lock(a.mu);
  auto it = a.runs.find(id);
  return it == a.runs.end() ? nullptr : it->second;
}

std::optional<runStatus> runStatusLocked(app& a, const std::string& id) {
  auto it = a.runs.find(id);
  if (it == a.runs.end()) return std::nullopt;
  return it->second->snapshot();
}

std::vector<std::shared_ptr<run>> takeRunsLocked(app& a, const std::function<bool(const std::string& id)>& drop) {
  std::vector<std::shared_ptr<run>> taken;
  for (auto it = a.runs.begin(); it != a.runs.end();) {
    if (!drop(it->first)) {
      ++it;
      continue;
    }
    taken.push_back(std::move(it->second));
    it = a.runs.erase(it);
  }
  return taken;
}

void stopRuns(const std::vector<std::shared_ptr<run>>& runs) {
  for (const auto& r : runs) r->stop();
}

void stopAll(app& a) {
  std::vector<std::shared_ptr<run>> taken;
  {
    MutexLock lock(a.mu);
    taken = takeRunsLocked(a, [](const std::string&) { return true; });
  }
  stopRuns(taken);
}

}  // namespace orvane
