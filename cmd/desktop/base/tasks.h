// Background tasks. Each task runs on a thread of its own; finished threads wait a while for the
// next task before they end, so a burst of requests does not create a thread per request.
#pragma once

#include <functional>

namespace orvane {

// Runs fn on a background thread. Never blocks the caller.
void runTask(std::function<void()> fn);

}  // namespace orvane
