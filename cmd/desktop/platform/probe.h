// Reaching a TCP or UDP service with time limits, to tell whether something answers there:
// Winsock on Windows, BSD sockets on POSIX.
//
// A probe is given addresses, not names: the caller resolves a name once with `lookupHost`,
// decides which of its addresses it will reach, and hands exactly those over, so nothing is
// looked up again between the decision and the connection. Errors carry the system's words for
// the reason (refused, timed out, name not resolved). Calls are independent and may run on
// several threads at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// One IPv4 or IPv6 address. An IPv4 address fills the first four bytes.
struct ipAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  uint32_t scope = 0;  // IPv6 zone (interface index) the resolver gave; 0 for none

  // A dotted-decimal IPv4 or textual IPv6 literal, without brackets or zone; none otherwise.
  static std::optional<ipAddress> parse(std::string_view literal);
  // "10.0.0.1", "fe80::1" (RFC 5952: lower case, the longest run of zero groups as "::").
  std::string text() const;
  // The host part of "host:port": the IPv6 text in brackets.
  std::string hostText() const { return v6 ? "[" + text() + "]" : text(); }

  bool operator==(const ipAddress&) const = default;
};

// Which network an address belongs to. IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) count as
// their IPv4 address.
enum class addressScope {
  internet,      // any address not listed below
  loopback,      // 127.0.0.0/8, ::1
  privateRange,  // 10/8, 172.16/12, 192.168/16, fc00::/7
  linkLocal,     // 169.254/16, fe80::/10
  unspecified,   // 0.0.0.0/8, ::
};

addressScope scopeOf(const ipAddress& a);

// A blocking name lookup: every address the name has, in the resolver's order, without repeats.
// An empty list is an error.
using hostLookup = std::function<Result<std::vector<ipAddress>>(const std::string& name)>;

// The system's resolver (getaddrinfo / GetAddrInfoW). May block for as long as the resolver
// takes; use it through lookupHost.
Result<std::vector<ipAddress>> systemLookup(const std::string& name);

struct lookupResult {
  std::vector<ipAddress> addresses;  // not empty when there is no error
  std::optional<Error> error;        // the resolver's reason, or the time limit
  bool timedOut = false;             // the resolver had not answered within the limit
};

// The addresses of `host` (a name, or a literal that is taken as it is without asking anyone).
// A name is looked up by `lookup` on a task of its own, waited for at most `limit`; a lookup
// that takes longer carries on by itself and its answer is dropped. Call without locks.
lookupResult lookupHost(std::string_view host, std::chrono::milliseconds limit,
                        const hostLookup& lookup = systemLookup);

struct tcpProbeResult {
  enum outcome {
    failed,  // no connection: `error` says why
    open,    // connected, and still open when the watch ended (or no watch was asked for)
    data,    // connected, and the far side sent something during the watch
    closed,  // connected, and the far side closed or reset the connection during the watch
  };
  outcome end = failed;
  Status error;                        // failed: the reason; closed: what the close looked like
  std::optional<ipAddress> connected;  // the address the connection reached
};

// Connects to port on each address in turn until one takes the connection, all within
// `connectLimit`; once connected, watches the connection for up to `watchFor` (zero: not at all)
// for data or a close from the far side, then closes it. Nothing is sent.
tcpProbeResult probeTCP(const std::vector<ipAddress>& addresses, uint16_t port,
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

// Sends `datagram` from a socket connected to the address and port and waits up to `waitFor`
// for an answer or a port-unreachable report (WSAECONNRESET on Windows, ECONNREFUSED on POSIX).
// An address that reports the port unreachable gives way to the next address.
udpProbeResult probeUDP(const std::vector<ipAddress>& addresses, uint16_t port,
                        std::string_view datagram, std::chrono::milliseconds waitFor);

}  // namespace orvane::platform
