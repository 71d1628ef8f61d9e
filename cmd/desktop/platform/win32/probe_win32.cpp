// Winsock: a non-blocking connect waited for with select. Windows answers a refused connection
// to a loopback address only after retrying the SYN for about 2 s; to loopback the retries are
// turned off (SIO_TCP_INITIAL_RTO, Windows 10 1703 and later; refused elsewhere, which changes
// nothing), so a local service that is down reads as refused, not as timed out. Wine's stack
// refuses at once either way, so only real Windows shows the difference. A connected UDP socket's
// recv reports a port-unreachable answer as WSAECONNRESET; Wine keeps it in SO_ERROR as
// WSAECONNREFUSED instead, and both are taken.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/probe.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {
namespace {

using steadyClock = std::chrono::steady_clock;

// Windows' wording for the errors a probe commonly ends with, for systems whose message table
// lacks the Winsock codes (Wine's, for one).
const char* knownSocketError(int code) {
  switch (code) {
    case WSAECONNREFUSED:
      return "No connection could be made because the target machine actively refused it.";
    case WSAETIMEDOUT:
      return "A connection attempt failed because the connected party did not properly respond "
             "after a period of time.";
    case WSAECONNRESET:
      return "An existing connection was forcibly closed by the remote host.";
    case WSAEHOSTUNREACH:
      return "A socket operation was attempted to an unreachable host.";
    case WSAENETUNREACH:
      return "A socket operation was attempted to an unreachable network.";
    case WSAHOST_NOT_FOUND:
      return "No such host is known.";
    default:
      return nullptr;
  }
}

Error socketError(std::string_view op, std::string_view what, int code) {
  std::string text = winErrorText(static_cast<DWORD>(code));
  if (const char* known = knownSocketError(code);
      known != nullptr && text == "error " + std::to_string(code)) {
    text = known;
  }
  std::string out(op);
  if (!what.empty()) {
    out += ' ';
    out += what;
  }
  return Error(out + ": " + text);
}

// Winsock is started once for the process and never cleaned up (other users share it).
void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

struct addrinfoFree {
  void operator()(ADDRINFOW* a) const { ::FreeAddrInfoW(a); }
};
using addressList = std::unique_ptr<ADDRINFOW, addrinfoFree>;

class socketHandle {
 public:
  explicit socketHandle(SOCKET s) : s_(s) {}
  ~socketHandle() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  socketHandle(const socketHandle&) = delete;
  socketHandle& operator=(const socketHandle&) = delete;
  SOCKET get() const { return s_; }
  SOCKET release() {
    SOCKET s = s_;
    s_ = INVALID_SOCKET;
    return s;
  }

 private:
  SOCKET s_;
};

// The socket address of an address and port.
struct probeAddress {
  SOCKADDR_STORAGE storage{};
  int length = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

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

timeval timeLeft(steadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - steadyClock::now()).count();
  left = std::clamp<long long>(left, 0, static_cast<long long>(INT_MAX) * 1000);
  return timeval{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
}

bool loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const IN6_ADDR& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    static const IN6_ADDR kLoopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&v6, &kLoopback, sizeof v6) == 0;
  }
  return false;
}

// Connects a non-blocking socket to one address before the deadline; the socket, or
// INVALID_SOCKET with err.
SOCKET connectOne(const probeAddress& to, steadyClock::time_point deadline, int& err) {
  socketHandle s(::socket(to.family(), SOCK_STREAM, IPPROTO_TCP));
  if (s.get() == INVALID_SOCKET) {
    err = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  ::ioctlsocket(s.get(), FIONBIO, &nonBlocking);
  if (loopback(to.get())) {
    TCP_INITIAL_RTO_PARAMETERS rto{TCP_INITIAL_RTO_UNSPECIFIED_RTT,
                                   TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
    DWORD returned = 0;
    (void)::WSAIoctl(s.get(), SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &returned, nullptr,
                     nullptr);
  }
  if (::connect(s.get(), to.get(), to.length) == 0) return s.release();
  if (int e = ::WSAGetLastError(); e != WSAEWOULDBLOCK) {
    err = e;
    return INVALID_SOCKET;
  }
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s.get(), &writable);
  FD_SET(s.get(), &failed);
  timeval left = timeLeft(deadline);
  int n = ::select(0, nullptr, &writable, &failed, &left);
  if (n == 0) {
    err = WSAETIMEDOUT;
    return INVALID_SOCKET;
  }
  if (n == SOCKET_ERROR) {
    err = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  int soError = 0;
  int len = sizeof soError;
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0)
    soError = ::WSAGetLastError();
  if (FD_ISSET(s.get(), &failed) && soError == 0) soError = WSAECONNREFUSED;
  if (soError != 0) {
    err = soError;
    return INVALID_SOCKET;
  }
  return s.release();
}

// Waits until the socket is readable (or reports an error) or the deadline passes; false when the
// time ran out.
bool readable(SOCKET s, steadyClock::time_point deadline) {
  fd_set set, failed;
  FD_ZERO(&set);
  FD_ZERO(&failed);
  FD_SET(s, &set);
  FD_SET(s, &failed);
  timeval left = timeLeft(deadline);
  return ::select(0, &set, nullptr, &failed, &left) != 0;  // an error: let recv say what it is
}

}  // namespace

Result<std::vector<ipAddress>> systemLookup(const std::string& name) {
  startWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const std::wstring wide = toWide(name);
  if (int e = ::GetAddrInfoW(wide.c_str(), nullptr, &hints, &found); e != 0) {
    return socketError("resolve", name, e);
  }
  addressList list(found);
  std::vector<ipAddress> out;
  for (const ADDRINFOW* a = list.get(); a != nullptr; a = a->ai_next) {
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
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  return out;
}

tcpProbeResult probeTCP(const std::vector<ipAddress>& addresses, uint16_t port,
                        std::chrono::milliseconds connectLimit,
                        std::chrono::milliseconds watchFor) {
  startWinsock();
  tcpProbeResult result;
  const steadyClock::time_point deadline = steadyClock::now() + connectLimit;
  int err = WSAETIMEDOUT;
  SOCKET connected = INVALID_SOCKET;
  for (const ipAddress& a : addresses) {
    connected = connectOne(toProbeAddress(a, port), deadline, err);
    if (connected != INVALID_SOCKET) {
      result.connected = a;
      break;
    }
    if (steadyClock::now() >= deadline) break;
  }
  if (connected == INVALID_SOCKET) {
    result.error = socketError("connect", "", err);
    return result;
  }
  socketHandle s(connected);
  result.end = tcpProbeResult::open;
  if (watchFor.count() <= 0) return result;
  if (!readable(s.get(), steadyClock::now() + watchFor)) return result;
  char buf[512];
  int n = ::recv(s.get(), buf, sizeof buf, 0);
  if (n > 0) {
    result.end = tcpProbeResult::data;
  } else if (n == 0) {
    result.end = tcpProbeResult::closed;
    result.error = Error("the connection was closed by the far side");
  } else if (int e = ::WSAGetLastError(); e != WSAEWOULDBLOCK) {
    result.end = tcpProbeResult::closed;
    result.error = socketError("recv", "", e);
  }
  return result;
}

udpProbeResult probeUDP(const std::vector<ipAddress>& addresses, uint16_t port,
                        std::string_view datagram, std::chrono::milliseconds waitFor) {
  startWinsock();
  udpProbeResult result{udpProbeResult::failed, Error("no address to send to")};
  const steadyClock::time_point deadline = steadyClock::now() + waitFor;
  auto unreachable = [](int e) { return e == WSAECONNRESET || e == WSAECONNREFUSED; };
  for (const ipAddress& a : addresses) {
    const probeAddress to = toProbeAddress(a, port);
    socketHandle s(::socket(to.family(), SOCK_DGRAM, IPPROTO_UDP));
    if (s.get() == INVALID_SOCKET || ::connect(s.get(), to.get(), to.length) != 0) {
      result =
          udpProbeResult{udpProbeResult::failed, socketError("connect", "", ::WSAGetLastError())};
      continue;
    }
    if (::send(s.get(), datagram.data(), static_cast<int>(datagram.size()), 0) == SOCKET_ERROR) {
      const int e = ::WSAGetLastError();
      result = udpProbeResult{unreachable(e) ? udpProbeResult::refused : udpProbeResult::failed,
                              socketError("send", "", e)};
      continue;
    }
    // Windows marks the socket readable for a port-unreachable report and recv returns it. Wine
    // does neither: the report waits in SO_ERROR, so the wait looks there every 50 ms.
    u_long nonBlocking = 1;
    ::ioctlsocket(s.get(), FIONBIO, &nonBlocking);
    int pending = 0;
    for (;;) {
      const steadyClock::time_point slice =
          std::min(deadline, steadyClock::now() + std::chrono::milliseconds(50));
      if (readable(s.get(), slice)) break;
      int len = sizeof pending;
      if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &len) !=
          0) {
        pending = 0;
      }
      if (pending != 0 || steadyClock::now() >= deadline) break;
    }
    if (pending != 0) {
      result =
          udpProbeResult{unreachable(pending) ? udpProbeResult::refused : udpProbeResult::failed,
                         socketError("recv", "", pending)};
      continue;
    }
    char buf[2048];
    if (::recv(s.get(), buf, sizeof buf, 0) != SOCKET_ERROR) {
      return udpProbeResult{udpProbeResult::answered, {}};
    }
    const int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return udpProbeResult{udpProbeResult::silent, {}};
    // A datagram too large for the buffer still is an answer.
    if (e == WSAEMSGSIZE) return udpProbeResult{udpProbeResult::answered, {}};
    result = udpProbeResult{unreachable(e) ? udpProbeResult::refused : udpProbeResult::failed,
                            socketError("recv", "", e)};
  }
  return result;
}

}  // namespace orvane::platform
