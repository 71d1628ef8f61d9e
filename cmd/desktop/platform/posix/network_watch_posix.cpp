#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/network_watch.h"
#include "platform/posix/unique_fd.h"

#if defined(__linux__)
#include <sys/socket.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#endif

namespace orvane::platform {
namespace {

constexpr int kLookMs = 2000;
// How far the clock that counts sleep may run ahead between two looks before it counts as a
// resume.
constexpr int64_t kSleptNs = 3'000'000'000;

int64_t clockNs(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The time spent asleep so far: the clock that counts it minus the one that does not.
int64_t sleptNs() {
#if defined(CLOCK_BOOTTIME)
  return clockNs(CLOCK_BOOTTIME) - clockNs(CLOCK_MONOTONIC);
#else
  return 0;
#endif
}

UniqueFd openRouteSocket() {
#if defined(__linux__)
  UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd) return fd;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
#else
  return UniqueFd();
#endif
}

// Reads whatever is queued; true when anything was.
bool drain(int fd) {
  bool any = false;
  char buffer[8192];
  while (read(fd, buffer, sizeof buffer) > 0) any = true;
  return any;
}

void watch(const std::function<void(networkEvent)>& onEvent) {
  const UniqueFd route = openRouteSocket();
  const int fd = route.get();
  int64_t slept = sleptNs();
  for (;;) {
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kLookMs) > 0 && drain(fd)) {
        // A change usually comes as a burst of messages: take the rest of it first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)drain(fd);
        onEvent(networkEvent::changed);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
    const int64_t now = sleptNs();
    if (now - slept >= kSleptNs) onEvent(networkEvent::resumed);
    slept = now;
  }
}

}  // namespace

void watchNetwork(std::function<void(networkEvent)> onEvent) {
  std::thread([onEvent = std::move(onEvent)] { watch(onEvent); }).detach();
}

}  // namespace orvane::platform
