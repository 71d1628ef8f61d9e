// Telling when the network may have come back: a change of the system's network addresses or
// routes, or a resume from sleep.
#pragma once

#include <functional>

namespace orvane::platform {

enum class networkEvent {
  changed,  // an address, an interface or a route changed
  resumed,  // the computer has resumed from sleep
};

// Starts watching on a thread of its own that lasts for the process, and calls onEvent from it
// for each event (several changes close together may come as one). Windows:
// NotifyIpInterfaceChange and NotifyRouteChange2 (iphlpapi, loaded from the system directory at
// this call); POSIX: a netlink route socket where the system has one (Linux), nothing elsewhere.
// A resume is told on both by the clock that counts sleep running ahead of the one that does not
// (GetTickCount64 against QueryUnbiasedInterruptTime; CLOCK_BOOTTIME against CLOCK_MONOTONIC),
// looked at every 2 seconds. What the system does not offer is left out quietly. Call once.
void watchNetwork(std::function<void(networkEvent)> onEvent);

}  // namespace orvane::platform
