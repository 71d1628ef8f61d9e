// Proxy selection from the environment, and the parts of the HTTP client that do not depend on
// the platform's stack.
//
// The rules follow what most programs do with these variables (Go's net/http in particular), so
// that a proxy set up for other tools works here too: the scheme picks the variable, the
// upper-case name wins over the lower-case one, and NO_PROXY lists exceptions by domain, address,
// address range or host and port. Loopback targets always connect directly.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "platform/env.h"
#include "platform/http_client.h"
#include "tunnel/ip.h"
#include "tunnel/uri.h"

namespace orvane::platform {

std::string httpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

namespace {

// An address in the form used for comparisons: IPv4 (including IPv4-mapped IPv6, which is the
// same destination) in the first four bytes, or IPv6 in all sixteen.
struct proxyIP {
  bool v4 = false;
  std::array<uint8_t, 16> bytes{};

  bool operator==(const proxyIP&) const = default;
};

std::optional<proxyIP> parseIP(std::string_view text) {
  proxyIP a;
  if (auto v4 = tunnel::ParseIPv4(text)) {
    a.v4 = true;
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
    return a;
  }
  auto v6 = tunnel::ParseIPv6(text);
  if (!v6) return std::nullopt;
  static constexpr std::array<uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped.begin(), kMapped.end(), v6->begin())) {
    a.v4 = true;
    std::copy(v6->begin() + 12, v6->end(), a.bytes.begin());
    return a;
  }
  a.bytes = *v6;
  return a;
}

bool isLoopback(const proxyIP& a) {
  if (a.v4) return a.bytes[0] == 127;
  static constexpr std::array<uint8_t, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a.bytes == kOne;
}

bool isLocalhostName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);  // the fully qualified form "localhost."
  return host == "localhost" || host.ends_with(".localhost");
}

// The first of the two variables that is set and not empty.
std::string envEither(std::string_view upper, std::string_view lower) {
  for (std::string_view name : {upper, lower}) {
    std::optional<std::string> v = getEnv(name);
    if (v && !v->empty()) return *v;
  }
  return {};
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "addr/bits" with the address's family deciding the range of bits.
bool cidrContains(std::string_view cidr, const proxyIP& target) {
  size_t slash = cidr.find('/');
  std::string_view bitsText = cidr.substr(slash + 1);
  if (!allDigits(bitsText) || bitsText.size() > 3) return false;
  std::optional<proxyIP> net = parseIP(cidr.substr(0, slash));
  if (!net || net->v4 != target.v4) return false;
  int bits = std::stoi(std::string(bitsText));
  if (bits > (net->v4 ? 32 : 128)) return false;
  for (int i = 0; i < bits; ++i) {
    int mask = 0x80 >> (i % 8);
    if ((net->bytes[i / 8] & mask) != (target.bytes[i / 8] & mask)) return false;
  }
  return true;
}

// Whether one NO_PROXY entry (already trimmed and in lower case) covers host:port. `ip` is the
// host's address when the host is an IP literal.
bool entryMatches(std::string_view entry, std::string_view host, std::string_view port,
                  const std::optional<proxyIP>& ip) {
  if (entry.find('/') != std::string_view::npos) return ip && cidrContains(entry, *ip);

  // Split an optional port off: "[v6]:port", "name:port", "v4:port"; a bare IPv6 address has
  // several ":" and no port.
  std::string_view entryHost = entry;
  std::string_view entryPort;
  if (entry.starts_with('[')) {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    entryHost = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':' || !allDigits(rest.substr(1))) return false;
      entryPort = rest.substr(1);
    }
  } else if (size_t colon = entry.rfind(':');
             colon != std::string_view::npos && entry.find(':') == colon) {
    entryHost = entry.substr(0, colon);
    entryPort = entry.substr(colon + 1);
    if (!allDigits(entryPort)) return false;
  }
  if (entryHost.empty()) return false;
  if (!entryPort.empty() && entryPort != port) return false;

  if (std::optional<proxyIP> entryIP = parseIP(entryHost)) return ip && *entryIP == *ip;

  // A domain covers itself and its subdomains, with or without a leading "." or "*.".
  if (entryHost.starts_with("*.")) entryHost.remove_prefix(1);
  if (entryHost.starts_with('.')) entryHost.remove_prefix(1);
  if (entryHost.empty()) return false;
  if (host == entryHost) return true;
  return host.size() > entryHost.size() && host.ends_with(entryHost) &&
         host[host.size() - entryHost.size() - 1] == '.';
}

bool bypassed(std::string_view noProxy, std::string_view host, std::string_view port,
              const std::optional<proxyIP>& ip) {
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string_view::npos) comma = noProxy.size();
    std::string entry = toLowerASCII(trimSpace(noProxy.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entryMatches(entry, host, port, ip)) return true;
  }
  return false;
}

}  // namespace

std::string proxyForURL(std::string_view url) {
  tunnel::Result<tunnel::URL> parsed = tunnel::SplitURL(url);
  // A URL that does not parse is the transport's to refuse; it gets no proxy.
  if (!parsed.ok() || !parsed.value().hasAuthority) return {};
  const tunnel::URL& u = parsed.value();

  std::string scheme = toLowerASCII(u.scheme);
  std::string proxy;
  std::string defaultPort;
  if (scheme == "https") {
    proxy = envEither("HTTPS_PROXY", "https_proxy");
    defaultPort = "443";
  } else if (scheme == "http") {
    proxy = envEither("HTTP_PROXY", "http_proxy");
    defaultPort = "80";
  } else {
    return {};
  }
  proxy = std::string(trimSpace(proxy));
  if (proxy.empty()) return {};

  std::string host = toLowerASCII(u.host);
  if (host.empty()) return {};
  std::optional<proxyIP> ip = parseIP(host);
  if (ip ? isLoopback(*ip) : isLocalhostName(host)) return {};

  std::string port = u.port && !u.port->empty() ? *u.port : defaultPort;
  if (bypassed(envEither("NO_PROXY", "no_proxy"), host, port, ip)) return {};

  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace orvane::platform
