/*
 * Sets SO_REUSEADDR on a socket; it must run before bind to affect it.
 */
#include <sys/socket.h>

#include "platform/net.h"

namespace orvane::platform {

void prepareListenSocket(intptr_t nativeSocket) {
  int on = 1;
  ::setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace orvane::platform
