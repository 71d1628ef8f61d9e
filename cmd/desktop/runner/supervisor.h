// The run supervisor's table of runs (app::runs): starting, stopping and looking up the engine
// runs of tunnels. Only the functions here read or change the table.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "state/app.h"
#include "state/records.h"

namespace orvane {

class run;

// Starts the tunnel's engine on this machine, or leaves an active run alone. In order: the tunnel
// must be in the list; `admit`, when given, sees the record as the start read it and may refuse
// with its own error; the tunnel must not be revoked or disabled and must have a usable command
// line (made here with the stored token); the engine is made usable for the tunnel's capabilities
// and held open (openLaunchEngine); when no token is stored `synchronise` runs (the tunnel
// synchronisation, which lives above this layer); then, if the tunnel did not change meanwhile, a
// new run replaces any inactive one and launches with the plan this start made (launch_plan.h):
// that engine file and that command line, made again only when the token changed meanwhile. A
// run this start launches therefore has the command line of the record `admit` saw. Errors carry
// the user-facing text; a failed launch (no token, an extra capability missing, the process not
// started) leaves the run in "error" in the table. Call without locks; `admit` is called without
// them.
Status start(app& a, const std::string& id, const std::function<Status()>& synchronise,
             const std::function<Status(const remoteTunnel&)>& admit = {})
    EXCLUDES(a.engineMu, a.mu);

// Stops the tunnel's run, if any (run::stop), and removes it from the table (unless a new start
// replaced it meanwhile). Never fails. Call without locks.
void stop(app& a, const std::string& id) EXCLUDES(a.mu);

// The run table's entry for id, or null. The run may have ended ("error", perhaps waiting to
// restart): an entry stays until a stop or takeRunsLocked removes it or a start replaces it, so
// a caller that needs a live engine asks run::isActive.
std::shared_ptr<run> findRun(app& a, const std::string& id) EXCLUDES(a.mu);

// The run of each of `ids` (ascending; repeats allowed), nullptr for a tunnel without one: one
// pass along the table. The runs stay valid while a.mu is held.
std::vector<run*> runsOfLocked(app& a, const std::vector<std::string_view>& ids) REQUIRES(a.mu);

// Takes the runs whose tunnel id `drop` accepts out of the table and returns them; the caller
// stops them with stopRuns after releasing mu.
std::vector<std::shared_ptr<run>> takeRunsLocked(
    app& a, const std::function<bool(const std::string& id)>& drop) REQUIRES(a.mu);

// Stops runs taken out of the table, one after the other (run::stop): each running engine's
// tree is ended and its end logged before the next, so stopping is never done while mu is held.
void stopRuns(const std::vector<std::shared_ptr<run>>& runs);

// Empties the table, then stops every run it held as stopRuns does; returns when all have
// stopped.
void stopAll(app& a) EXCLUDES(a.mu);

}  // namespace orvane
