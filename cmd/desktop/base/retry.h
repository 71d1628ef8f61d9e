// Trying an operation again for a while, for what a program that is ending still holds (a port,
// a channel's name) and lets go of in its own time.
#pragma once

#include <chrono>
#include <thread>

namespace orvane {

struct retryPolicy {
  int attempts = 1;  // 1: no second try
  std::chrono::milliseconds interval{0};
};

// Calls attempt (which returns a Result or a Status) until it succeeds or the policy's attempts
// are used up, waiting the interval between; returns the last outcome.
template <class F>
auto retrying(const retryPolicy& policy, F attempt) -> decltype(attempt()) {
  auto outcome = attempt();
  for (int i = 1; i < policy.attempts && !outcome.ok(); ++i) {
    std::this_thread::sleep_for(policy.interval);
    outcome = attempt();
  }
  return outcome;
}

}  // namespace orvane
