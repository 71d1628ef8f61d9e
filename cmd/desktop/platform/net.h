// Socket options that differ between platforms.
#pragma once

#include <cstdint>

namespace orvane::platform {

// Applied to a listening socket after it is opened and before it is bound: address reuse on
// POSIX (a restart is not blocked by old connections), exclusive use on Windows (no other
// process can bind the same port beside it).
void prepareListenSocket(intptr_t nativeSocket);

}  // namespace orvane::platform
