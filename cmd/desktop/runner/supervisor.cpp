#include "runner/supervisor.h"

#include "base/sorted_walk.h"
#include "engine/engine.h"
#include "runner/engine_args.h"
#include "runner/launch_plan.h"
#include "runner/messages.h"
#include "runner/run.h"
#include "state/secrets.h"

namespace orvane {

namespace {

Error textError(std::string_view text) { return Error(std::string(text)); }

// The last check of a start: the tunnel is still what was checked, no concurrent start won, and
// the new run takes the table's place. False when the start ends here with `result`.
bool claimLocked(app& a, const remoteTunnel& checked, const std::shared_ptr<run>& fresh,
                 Status& result) REQUIRES(a.mu) {
  // The record is looked up again because a.mu was free since it was copied: the tunnel may have
  // been removed, revoked, disabled or edited in the meantime.
  const remoteTunnel* now = a.tunnels.find(checked.ID);
  if (now == nullptr || now->TokenRevoked || now->disabled() || !sameCommandLine(*now, checked)) {
    result = textError(runner_text::kTunnelChanged);
    return false;
  }
  if (auto it = a.runs.find(checked.ID); it != a.runs.end()) {
    // `result` keeps its default, so the losing start reports success: the tunnel has an active
    // run, just not this one.
    if (it->second->isActive()) return false;  // a concurrent start won
    // An inactive run may be waiting out a restart delay. Without this it could wake after being
    // replaced and launch a second engine for the same tunnel.
    it->second->preventRestart();
  }
  a.runs[checked.ID] = fresh;
  return true;
}

}  // namespace

Status start(app& a, const std::string& id, const std::function<Status()>& synchronise,
             const std::function<Status(const remoteTunnel&)>& admit) {
  remoteTunnel tunnel;
  {
    MutexLock lock(a.mu);
    const remoteTunnel* found = a.tunnels.find(id);
    if (found == nullptr) return textError(runner_text::kTunnelNotFound);
    tunnel = *found;
  }
  if (admit) {
    if (Status s = admit(tunnel); !s.ok()) return s;
  }
  if (tunnel.TokenRevoked) return textError(runner_text::kTokenRevoked);
  if (tunnel.disabled()) return textError(runner_text::kTunnelDisabled);
  // The command line is made once, here, with the token stored now (none yet: it is only
  // checked), before anything is prepared for it.
  Result<commandLine> draft = currentCommandLine(a, tunnel);
  if (!draft.ok()) return draft.error();
  if (std::shared_ptr<run> current = findRun(a, id); current && current->isActive()) return {};
  // The engine is made usable for what this tunnel asks of it, through one open file that the
  // launch then starts. A file that lacks only the tunnel's extra capabilities still counts as
  // usable here: that failure is the launch's, below.
  std::vector<std::string> capabilities = launchCapabilities(tunnel.Protocol);
  Result<launchEngine> engine = openLaunchEngine(a, capabilities);
  if (!engine.ok()) return engine.error();
  if (draft.value().token.empty()) {
    if (Status s = synchronise(); !s.ok()) return s;
  }

  std::shared_ptr<run> fresh = newRun(a, tunnel);
  {
    MutexLock lock(a.mu);
    Status result;
    if (!claimLocked(a, tunnel, fresh, result)) return result;
  }
  Result<launchPlan> plan = completePlan(a, tunnel, std::move(engine.value()),
                                         std::move(capabilities), std::move(draft.value()));
  Status s = plan.ok() ? fresh->launch(std::move(plan.value())) : Status(plan.error());
  if (!s.ok()) {
    fresh->markError(s.error());
    return s;
  }
  return {};
}

void stop(app& a, const std::string& id) {
  std::shared_ptr<run> r = findRun(a, id);
  if (!r) return;
  r->stop();
  MutexLock lock(a.mu);
  // While r was stopping without the lock, a start may have put another run under this id.
  // Comparing pointers keeps that newer entry.
  if (auto it = a.runs.find(id); it != a.runs.end() && it->second == r) a.runs.erase(it);
}

std::shared_ptr<run> findRun(app& a, const std::string& id) {
  MutexLock lock(a.mu);
  auto it = a.runs.find(id);
  return it == a.runs.end() ? nullptr : it->second;
}

std::vector<run*> runsOfLocked(app& a, const std::vector<std::string_view>& ids) {
  std::vector<run*> found(ids.size());
  const auto none = a.runs.end();
  // k is the position in ids, so slots without a run keep the nullptr they were created with.
  walkSorted(ids, a.runs, [&](size_t k, auto it) {
    if (it != none) found[k] = it->second.get();
  });
  return found;
}

std::vector<std::shared_ptr<run>> takeRunsLocked(
    app& a, const std::function<bool(const std::string& id)>& drop) {
  std::vector<std::shared_ptr<run>> taken;
  for (auto it = a.runs.begin(); it != a.runs.end();) {
    if (!drop(it->first)) {
      ++it;
      continue;
    }
    // The entry holds an emptied pointer until the erase on the next line, so nothing may read it
    // in between.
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
