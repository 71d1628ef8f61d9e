// How long this process has run, by the system's own record of when it was created: start-up
// times measured this way include what happens before main (the loader, and Wine's set-up).
#pragma once

namespace orvane::platform {

// Milliseconds since this process was created (on Linux to the system's clock tick, 10 ms).
long long msSinceProcessStart();

}  // namespace orvane::platform
