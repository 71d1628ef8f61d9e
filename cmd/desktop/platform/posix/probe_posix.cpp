#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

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

Result<addressList> resolve(std::string_view host, uint16_t port, int type) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  addrinfo* found = nullptr;
  const std::string name(host);
  const std::string service = std::to_string(port);
  if (int e = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); e != 0) {
    if (e == EAI_SYSTEM) return posixError("resolve", name, errno);
    return Error("resolve " + name + ": " + ::gai_strerror(e));
  }
  return addressList(found);
}

int msLeft(steadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits for `events` on fd until the deadline; the revents, 0 when the time ran out. Signals do
// not cut the wait short.
short waitFor(int fd, short events, steadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

// Connects a non-blocking socket to one address before the deadline; the socket, or none with
// err.
UniqueFd connectOne(const addrinfo& to, steadyClock::time_point deadline, int& err) {
  UniqueFd fd(
      ::socket(to.ai_family, to.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, to.ai_protocol));
  if (!fd) {
    err = errno;
    return fd;
  }
  if (::connect(fd.get(), to.ai_addr, to.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    err = errno;
    return UniqueFd();
  }
  if (waitFor(fd.get(), POLLOUT, deadline) == 0) {
    err = ETIMEDOUT;
    return UniqueFd();
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError != 0) {
    err = soError;
    return UniqueFd();
  }
  return fd;
}

}  // namespace

tcpProbeResult probeTCP(std::string_view host, uint16_t port,
                        std::chrono::milliseconds connectLimit,
                        std::chrono::milliseconds watchFor) {
  tcpProbeResult result;
  Result<addressList> addresses = resolve(host, port, SOCK_STREAM);
  if (!addresses.ok()) {
    result.error = addresses.error();
    return result;
  }
  const steadyClock::time_point deadline = steadyClock::now() + connectLimit;
  int err = ETIMEDOUT;
  UniqueFd s;
  for (const addrinfo* a = addresses.value().get(); a != nullptr && !s; a = a->ai_next) {
    s = connectOne(*a, deadline, err);
    if (steadyClock::now() >= deadline) break;
  }
  if (!s) {
    result.error = posixError("connect", "", err);
    return result;
  }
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

udpProbeResult probeUDP(std::string_view host, uint16_t port, std::string_view datagram,
                        std::chrono::milliseconds waitFor_) {
  udpProbeResult result;
  Result<addressList> addresses = resolve(host, port, SOCK_DGRAM);
  if (!addresses.ok()) {
    result.error = addresses.error();
    return result;
  }
  const steadyClock::time_point deadline = steadyClock::now() + waitFor_;
  for (const addrinfo* a = addresses.value().get(); a != nullptr; a = a->ai_next) {
    UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s || ::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0) {
      result = udpProbeResult{udpProbeResult::failed, posixError("connect", "", errno)};
      continue;
    }
    if (::send(s.get(), datagram.data(), datagram.size(), 0) < 0) {
      const int e = errno;
      result = udpProbeResult{e == ECONNREFUSED ? udpProbeResult::refused : udpProbeResult::failed,
                              posixError("send", "", e)};
      continue;
    }
    if (waitFor(s.get(), POLLIN, deadline) == 0) return udpProbeResult{udpProbeResult::silent, {}};
    char buf[2048];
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
