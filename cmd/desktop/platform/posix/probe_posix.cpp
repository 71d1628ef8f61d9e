/*
 * Resolves a host name and tests whether a port answers over TCP or UDP. Both probes walk their
 * address list in order, build a socket address for each entry and wait in one shared poll loop.
 * Time limits are turned into a fixed deadline once, before the walk, so a slow address uses up
 * time the later ones would have had. Nothing is kept between calls: each probe's sockets are
 * local to it.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/probe.h"

namespace orvane::platform {
namespace {

using steadyClock = std::chrono::steady_clock;

struct addrinfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using addressList = std::unique_ptr<addrinfo, addrinfoFree>;

// The socket address of an address and port.
struct probeAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Only the first 4 of the address bytes count for IPv4, all 16 for IPv6. The scope goes along
// because a link-local IPv6 address is ambiguous without its interface. The length is that of the
// family's own structure, not of the larger storage.
probeAddress toProbeAddress(const ipAddress& a, uint16_t port) {
  probeAddress s;
  if (a.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, a.bytes.data(), 16);
    in6->sin6_scope_id = a.scope;
    s.length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&s.storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    std::memcpy(&in4->sin_addr, a.bytes.data(), 4);
    s.length = sizeof(sockaddr_in);
  }
  return s;
}

// Rounds up, so 0.3 ms left becomes a 1 ms wait; rounding down would give poll a 0 and end the
// wait early. A deadline already past gives 0, never a negative number, which poll would take as
// "wait forever".
int msLeft(steadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits for `events` on fd until the deadline; the revents, 0 when the time ran out. Signals do
// not cut the wait short.
short waitFor(int fd, short events, steadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The time left is worked out anew on each pass, so a signal doesn't restart the full wait.
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    // Not 0, so that callers don't mistake a failed poll for a timeout.
    if (errno != EINTR) return POLLERR;
  }
}

// Connects a non-blocking socket to one address before the deadline; the socket, or none with
// err.
UniqueFd connectOne(const probeAddress& to, steadyClock::time_point deadline, int& err) {
  UniqueFd s(::socket(to.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s) {
    err = errno;
    return s;
  }
  if (::connect(s.get(), to.get(), to.length) == 0) return s;
  if (errno != EINPROGRESS) {
    err = errno;
    return UniqueFd();
  }
  if (waitFor(s.get(), POLLOUT, deadline) == 0) {
    err = ETIMEDOUT;
    return UniqueFd();
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  // Writable means only that the connection attempt is over; SO_ERROR tells whether it succeeded.
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError != 0) {
    err = soError;
    return UniqueFd();
  }
  return s;
}

}  // namespace

Result<std::vector<ipAddress>> systemLookup(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* found = nullptr;
  if (int e = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); e != 0) {
    // For EAI_SYSTEM the cause is in errno; the other codes have texts of their own.
    if (e == EAI_SYSTEM) return posixError("resolve", name, errno);
    return Error("resolve " + name + ": " + ::gai_strerror(e));
  }
  addressList list(found);
  std::vector<ipAddress> out;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    ipAddress ip;
    if (a->ai_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
      ip.scope = in6->sin6_scope_id;
    } else {
      continue;
    }
    // Keeps the resolver's order and drops repeats, so no address is probed twice.
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  return out;
}

tcpProbeResult probeTCP(const std::vector<ipAddress>& addresses, uint16_t port,
                        std::chrono::milliseconds connectLimit,
                        std::chrono::milliseconds watchFor) {
  tcpProbeResult result;
  const steadyClock::time_point deadline = steadyClock::now() + connectLimit;
  // Reported as it stands when the list is empty; otherwise a failed attempt overwrites it, so the
  // last address tried supplies the error.
  int err = ETIMEDOUT;
  UniqueFd s;
  for (const ipAddress& a : addresses) {
    s = connectOne(toProbeAddress(a, port), deadline, err);
    if (s) {
      result.connected = a;
      break;
    }
    if (steadyClock::now() >= deadline) break;
  }
  if (!s) {
    result.error = posixError("connect", "", err);
    return result;
  }
  // Connected counts as open unless the watch below sees data or an end; silence leaves it so.
  result.end = tcpProbeResult::open;
  if (watchFor.count() <= 0) return result;
  const short seen = waitFor(s.get(), POLLIN, steadyClock::now() + watchFor);
  if (seen == 0) return result;
  char buf[512];
  ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
  if (n > 0) {
    result.end = tcpProbeResult::data;
  } else if (n == 0) {
    result.end = tcpProbeResult::closed;
    result.error = Error("the connection was closed by the far side");
  } else {
    result.end = tcpProbeResult::closed;
    result.error = posixError("recv", "", errno);
  }
  return result;
}

udpProbeResult probeUDP(const std::vector<ipAddress>& addresses, uint16_t port,
                        std::string_view datagram, std::chrono::milliseconds waitFor_) {
  udpProbeResult result{udpProbeResult::failed, Error("no address to send to")};
  const steadyClock::time_point deadline = steadyClock::now() + waitFor_;
  for (const ipAddress& a : addresses) {
    const probeAddress to = toProbeAddress(a, port);
    UniqueFd s(::socket(to.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connecting a UDP socket sends nothing, but lets the kernel report an ICMP "port unreachable"
    // as ECONNREFUSED on a later send or recv.
    if (!s || ::connect(s.get(), to.get(), to.length) != 0) {
      result = udpProbeResult{udpProbeResult::failed, posixError("connect", "", errno)};
      continue;
    }
    if (::send(s.get(), datagram.data(), datagram.size(), 0) < 0) {
      const int e = errno;
      result = udpProbeResult{e == ECONNREFUSED ? udpProbeResult::refused : udpProbeResult::failed,
                              posixError("send", "", e)};
      continue;
    }
    // Silence has used up the shared deadline, so the remaining addresses are not tried.
    if (waitFor(s.get(), POLLIN, deadline) == 0) return udpProbeResult{udpProbeResult::silent, {}};
    char buf[2048];
    // This socket is blocking and poll can report a datagram that is then dropped for a bad
    // checksum; MSG_DONTWAIT keeps recv from hanging. An empty datagram, 0 bytes, is an answer
    // too.
    if (::recv(s.get(), buf, sizeof buf, MSG_DONTWAIT) >= 0) {
      return udpProbeResult{udpProbeResult::answered, {}};
    }
    const int e = errno;
    result = udpProbeResult{e == ECONNREFUSED ? udpProbeResult::refused : udpProbeResult::failed,
                            posixError("recv", "", e)};
  }
  return result;
}

}  // namespace orvane::platform
