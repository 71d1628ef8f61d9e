// Reaching a TCP or UDP service with time limits, to tell whether something answers there:
// Winsock on Windows, BSD sockets on POSIX.
//
// The host is a name or an IP address literal (without brackets); every address it resolves to is
// tried in turn within the limit. Errors carry the system's words for the reason (refused, timed
// out, name not resolved). Calls are independent and may run on several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

struct tcpProbeResult {
  enum outcome {
    failed,  // no connection: `error` says why
    open,    // connected, and still open when the watch ended (or no watch was asked for)
    data,    // connected, and the far side sent something during the watch
    closed,  // connected, and the far side closed or reset the connection during the watch
  };
  outcome end = failed;
  Status error;  // failed: the reason; closed: what the close looked like
};

// Connects to host:port within `connectLimit`; once connected, watches the connection for up to
// `watchFor` (zero: not at all) for data or a close from the far side, then closes it.
tcpProbeResult probeTCP(std::string_view host, uint16_t port,
                        std::chrono::milliseconds connectLimit, std::chrono::milliseconds watchFor);

struct udpProbeResult {
  enum outcome {
    failed,    // nothing could be sent: `error` says why
    refused,   // the system reported the port unreachable: nothing listens there
    answered,  // a datagram came back
    silent,    // nothing came back within the limit: unknown, as UDP does not confirm
  };
  outcome end = failed;
  Status error;  // failed or refused: the reason
};

// Sends `datagram` from a socket connected to host:port and waits up to `waitFor` for an answer
// or a port-unreachable report (WSAECONNRESET on Windows, ECONNREFUSED on POSIX). An address that
// reports the port unreachable gives way to the host's next address.
udpProbeResult probeUDP(std::string_view host, uint16_t port, std::string_view datagram,
                        std::chrono::milliseconds waitFor);

}  // namespace orvane::platform
