// The run supervisor's table of runs (app::runs): starting, stopping and looking up the engine
// runs of tunnels. Only the functions here read or change the table.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "state/app.h"
#include "state/records.h"

namespace orvane {

class run;

// The table's entry for id, whatever its state, or null.
std::shared_ptr<run> activeRun(app& a, const std::string& id) EXCLUDES(a.mu);

// The status of id's run for the state document, or nothing when the tunnel has no run.
std::optional<runStatus> runStatusLocked(app& a, const std::string& id) REQUIRES(a.mu);

// Takes the runs whose tunnel id `drop` accepts out of the table and returns them; the caller
// stops them with stopRuns after releasing mu.
std::vector<std::shared_ptr<run>> takeRunsLocked(app& a, const std::function<bool(const std::string& id)>& drop)
    REQUIRES(a.mu);

// Stops runs taken out of the table, one after the other. Stopping waits for process trees to
// end, so it is never done while mu is held.
void stopRuns(const std::vector<std::shared_ptr<run>>& runs);

// Empties the table, then tells every run it held to stop; returns when all have been told.
void stopAll(app& a) EXCLUDES(a.mu);

}  // namespace orvane
