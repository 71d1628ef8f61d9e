/*
 * Subtracts the process's creation time from the system clock, so adjusting that clock shifts the
 * result.
 */
#include <windows.h>

#include "platform/process_clock.h"

namespace orvane::platform {

long long msSinceProcessStart() {
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  ::GetSystemTimeAsFileTime(&now);
  auto ticks = [](FILETIME f) {
    return (static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  // FILETIME counts 100 ns units: 25,000,000 give 2500 ms.
  return (ticks(now) - ticks(created)) / 10000;
}

}  // namespace orvane::platform
