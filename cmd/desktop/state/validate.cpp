#include "state/validate.h"

#include <optional>

#include "base/numbers.h"
#include "base/strings.h"
#include "tunnel/origin.h"
#include "tunnel/uri.h"

namespace orvane {
namespace {

// A decimal port from 1 to 65535; leading zeros are fine, a sign is not.
std::optional<int> validPort(std::string_view s) {
  decimalNumber<int> port = parseDecimal<int>(s, {.min = 1, .max = 65535});
  if (!port.ok()) return std::nullopt;
  return port.value;
}

// host ":" port, the host in brackets when it holds ":".
std::string joinHostPort(std::string_view host, int64_t port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(std::to_string(port));
  return out;
}

struct hostPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port" or "[host]:port" at the last ":". Fails without a ":", with a ":" in an
// unbracketed host, with brackets anywhere but around the whole host.
std::optional<hostPort> splitHostPort(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  hostPort out;
  size_t bracketsFrom = 0;  // no "[" from here on
  size_t closeFrom = 0;     // no "]" from here on
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    out.host = text.substr(1, close - 1);
    bracketsFrom = 1;
    closeFrom = close + 1;
  } else {
    out.host = text.substr(0, colon);
    if (out.host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (text.find('[', bracketsFrom) != std::string_view::npos) return std::nullopt;
  if (text.find(']', closeFrom) != std::string_view::npos) return std::nullopt;
  out.port = text.substr(colon + 1);
  return out;
}

Status validateWSSServer(std::string_view text) {
  const Error credentials{std::string(state_text::kWSSServer)};
  auto split = tunnel::SplitURL(text);
  if (!split.ok()) return credentials;
  const tunnel::URL& u = split.value();
  if (u.host.empty() || u.userinfo || u.query || u.fragment ||
      text.find('#') != std::string_view::npos || (u.port && u.port->empty())) {
    return credentials;
  }
  if (u.port && !validPort(*u.port)) return Error(std::string(state_text::kWSSPort));
  return {};
}

Status validateRawServer(std::string_view text) {
  const Error refused{std::string(state_text::kServer)};
  auto split = splitHostPort(text);
  if (!split || split->host.empty() || !validPort(split->port)) return refused;
  if (split->host.find_first_of("/?#@ \t\r\n") != std::string_view::npos) return refused;
  return {};
}

}  // namespace

Result<localURLParts> parseLocalURL(std::string_view text) {
  auto origin = tunnel::ParseOrigin(trimSpace(text));
  if (!origin.ok()) return Error(std::string(state_text::kLocalURL));
  const tunnel::URL& u = origin.value();
  localURLParts out;
  out.url = u.text();
  out.host = u.host;
  if (u.port) {
    out.port = validPort(*u.port).value_or(0);  // ParseOrigin keeps only ports from 1 to 65535
  } else {
    out.port = u.scheme == "https" ? 443 : 80;
  }
  return out;
}

Result<std::string> tunnelLocalURL(const remoteTunnel& tunnel) {
  std::string text = tunnel.LocalURL;
  if (text.empty()) {
    const std::string host = tunnel.LocalHost.empty() ? "127.0.0.1" : tunnel.LocalHost;
    text = "http://" + joinHostPort(host, tunnel.LocalPort);
  }
  auto parsed = parseLocalURL(text);
  if (!parsed.ok()) return parsed.error();
  return std::move(parsed.value().url);
}

Status validateWebBase(std::string_view text) {
  auto parsed = parseLocalURL(text);
  if (!parsed.ok()) return Error::wrap(state_text::kWebBasePrefix, parsed.error());
  return {};
}

Status validateServer(std::string_view text) {
  // The prefix is compared with its letter case: "WSS://" is not the WSS form.
  if (startsWith(text, "wss://")) return validateWSSServer(text);
  return validateRawServer(text);
}

std::string localEndpoint(const remoteTunnel& tunnel) {
  if (tunnel.Protocol == tunnelProtocol::http) {
    auto url = tunnelLocalURL(tunnel);
    if (url.ok()) return std::move(url.value());
  }
  return joinHostPort(tunnel.LocalHost, tunnel.LocalPort);
}

}  // namespace orvane
