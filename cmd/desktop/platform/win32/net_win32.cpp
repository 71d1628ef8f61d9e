/*
 * Claims a socket's address and port exclusively; the option must be set before bind to work.
 */
#include <winsock2.h>

#include "platform/net.h"

namespace orvane::platform {

void prepareListenSocket(intptr_t nativeSocket) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace orvane::platform
