// The parts of the probes that name no OS facility: addresses, their scope and the lookup's
// deadline.
#include "platform/probe.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/mutex.h"
#include "base/tasks.h"
#include "tunnel/ip.h"

namespace orvane::platform {

// An IPv4 result leaves bytes 4 to 15 zero, which the defaulted operator== relies on, as it
// compares all sixteen.
std::optional<ipAddress> ipAddress::parse(std::string_view literal) {
  ipAddress a;
  if (std::optional<tunnel::IPv4Bytes> v4 = tunnel::ParseIPv4(literal)) {
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
    return a;
  }
  if (std::optional<tunnel::IPv6Bytes> v6 = tunnel::ParseIPv6(literal)) {
    a.v6 = true;
    a.bytes = *v6;
    return a;
  }
  return std::nullopt;
}

std::string ipAddress::text() const {
  if (!v6) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of at least two zero groups (the first of equal ones) becomes "::".
  int bestAt = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // In 1:0:0:2:0:0:0:3 the run at 1 sets bestLen to 2, then the run at 4 replaces it with 3.
    if (j - i > bestLen) {
      bestAt = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      // The loop's own ++i takes the last step: for a run at 4 of length 3, i becomes 6 here and 7
      // next.
      i += bestLen - 1;
      continue;
    }
    // After "::" no separator is due, as it already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

addressScope scopeOf(const ipAddress& a) {
  const auto& b = a.bytes;
  bool v4 = !a.v6;
  uint8_t v4Bytes[4] = {b[0], b[1], b[2], b[3]};
  if (a.v6) {
    const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) &&
                        b[10] == 0xff && b[11] == 0xff;
    if (mapped) {
      v4 = true;
      std::copy(b.begin() + 12, b.end(), v4Bytes);
    }
  }
  if (v4) {
    const uint8_t x = v4Bytes[0], y = v4Bytes[1];
    if (x == 0) return addressScope::unspecified;
    if (x == 127) return addressScope::loopback;
    // The mask keeps the top four bits: 31 & 0xf0 is 16, so 172.31 matches, while 32 & 0xf0 is 32
    // and 172.32 does not.
    if (x == 10 || (x == 172 && (y & 0xf0) == 16) || (x == 192 && y == 168)) {
      return addressScope::privateRange;
    }
    if (x == 169 && y == 254) return addressScope::linkLocal;
    return addressScope::internet;
  }
  const bool zeroTo15 = std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; });
  if (zeroTo15 && b[15] == 0) return addressScope::unspecified;
  if (zeroTo15 && b[15] == 1) return addressScope::loopback;
  if ((b[0] & 0xfe) == 0xfc) return addressScope::privateRange;
  // Only the top two bits of the second byte count: bf & c0 is 80, so febf matches; c0 & c0 is c0,
  // so fec0 does not.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return addressScope::linkLocal;
  return addressScope::internet;
}

lookupResult lookupHost(std::string_view host, std::chrono::milliseconds limit,
                        const hostLookup& lookup) {
  lookupResult out;
  if (std::optional<ipAddress> literal = ipAddress::parse(host)) {
    out.addresses.push_back(*literal);
    return out;
  }
  // The task may outlive this call: what it shares with it lives on the heap.
  struct pending {
    Mutex mu;
    CondVar done;
    std::optional<Result<std::vector<ipAddress>>> result GUARDED_BY(mu);
  };
  auto p = std::make_shared<pending>();
  // Everything is captured by value, since host and lookup belong to the caller and may be gone
  // while the task still runs.
  runTask([p, lookup, name = std::string(host)] {
    // The lookup runs before the lock is taken: a mutex held meanwhile would keep waitFor from
    // returning at the limit.
    Result<std::vector<ipAddress>> r = lookup(name);
    MutexLock lock(p->mu);
    p->result = std::move(r);
    p->done.notifyAll();
  });
  MutexLock lock(p->mu);
  if (!p->done.waitFor(p->mu, limit, [&]() REQUIRES(p->mu) { return p->result.has_value(); })) {
    out.timedOut = true;
    out.error = Error(fmt::format("resolve {}: no answer within {} ms", host, limit.count()));
    return out;
  }
  if (!p->result->ok()) {
    out.error = p->result->error();
  } else if (p->result->value().empty()) {
    out.error = Error(fmt::format("resolve {}: no address", host));
  } else {
    // The task stores its result once, so moving the list out under the lock takes it from nobody.
    out.addresses = std::move(*p->result).value();
  }
  return out;
}

}  // namespace orvane::platform
