// Starting and stopping the engine runs of the run table.
#pragma once

namespace orvane {

class app;

// Tells every run to stop and empties the run table; returns when all have been told. Called
// without app::mu held.
void stopAll(app& a);

}  // namespace orvane
