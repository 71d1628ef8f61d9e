// Tunnels and their tokens: create, list, delete, rotate, revoke and the token sync.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "gateway.h"
#include "gateway_state.h"
#include "relay.h"

namespace orvane::devgw {

using namespace detail;

namespace {

// Tunnel times carry this offset so that clients can show they keep offsets as received.
constexpr int kOffsetHours = 7;

// RFC 3339 in the fixed +07:00 offset; the fraction only when it is not zero.
std::string offsetTimestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // The offset is added to the instant itself, so that gmtime_r below yields +07:00 wall time:
  // 20:30 UTC comes out as 03:30 on the next day.
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count() +
                      std::int64_t{kOffsetHours} * 3600 * 1000000;
  std::int64_t seconds = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  // Division truncates toward zero, so times before 1970 can leave a negative remainder. For
  // -1500000 microseconds, seconds is -1 and fraction -500000; the correction makes them -2 and
  // 500000, the same instant.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&t, &fields);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  if (fraction != 0) {
    // Padded to six digits to keep leading zeros, then stripped of trailing ones: 120000 gives
    // ".12" and 50 gives ".00005". The loop ends because a nonzero fraction has a nonzero digit.
    std::string digits = fmt::format("{:06}", fraction);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + fmt::format("+{:02}:00", kOffsetHours);
}

// A DNS label made from a tunnel name, for the public host.
std::string hostLabel(const std::string& name, const std::string& fallback) {
  // Each run of other characters becomes a single hyphen, with none at either end: "My App (v2)"
  // becomes "my-app-v2". A name without letters or digits yields the fallback.
  std::string label;
  for (unsigned char c : lower(name)) {
    if (std::isalnum(c) != 0) {
      label.push_back(static_cast<char>(c));
    } else if (!label.empty() && label.back() != '-') {
      label.push_back('-');
    }
  }
  while (!label.empty() && label.back() == '-') label.pop_back();
  return label.empty() ? fallback : label;
}

std::string newTunnelToken(std::random_device& rng) { return "tt_" + randomHex(rng, 16); }

}  // namespace

namespace detail {

// The public view of a tunnel, without its token; "enabled" is left out when it was never set.
// Listing and revoking answer with this one.
json tunnelJson(const Tunnel& tunnel) {
  json out;
  out["id"] = tunnel.id;
  out["name"] = tunnel.name;
  out["protocol"] = tunnel.protocol;
  out["local_host"] = tunnel.local_host;
  out["local_port"] = tunnel.local_port;
  out["local_url"] = tunnel.local_url;
  if (tunnel.enabled) out["enabled"] = *tunnel.enabled;
  out["public_port"] = tunnel.public_port;
  out["public_host"] = tunnel.public_host;
  out["token_revoked"] = tunnel.token_revoked;
  out["status"] = tunnel.status;
  out["created_at"] = tunnel.created_at;
  out["last_seen"] = tunnel.last_seen;
  return out;
}

// Used where a token has just been issued, by create and rotate, so the caller learns its value.
json tunnelWithToken(const Tunnel& tunnel) {
  json out = tunnelJson(tunnel);
  out["auth_token"] = tunnel.token;
  return out;
}

// Returns an empty string on success, otherwise the message for the 400 reply; out may already be
// partly filled by then.
std::string readTunnelBody(const json& body, SeedTunnel& out) {
  if (!body.is_object()) return "request body must be a JSON object";
  std::int64_t port = 0;
  if (!readString(body, "name", out.name) || !readString(body, "protocol", out.protocol) ||
      !readString(body, "local_host", out.local_host) ||
      !readString(body, "local_url", out.local_url) || !readInt(body, "local_port", port)) {
    return "name, protocol, local_host and local_url must be strings and local_port a number";
  }
  // Trimming comes before the checks, so a name of blanks is refused, " HTTP " passes as "http",
  // and the duplicate check in createTunnel compares trimmed names.
  out.name = trim(out.name);
  out.protocol = lower(trim(out.protocol));
  if (out.name.empty()) return "name is required";
  if (out.protocol != "tcp" && out.protocol != "udp" && out.protocol != "http") {
    return "protocol must be tcp, udp or http";
  }
  // Checked while still 64 bits wide: narrowed first, 4294967376 would typically turn into 80 and
  // pass.
  if (port < 0 || port > 65535) return "local_port must be between 0 and 65535";
  out.local_port = static_cast<int>(port);
  if (out.local_host.empty()) out.local_host = "127.0.0.1";
  return {};
}

}  // namespace detail

// Fills in a tunnel, opens its public side and appends it to tunnels. The returned reference
// points into that vector, so it holds only until the next insertion or removal.
Tunnel& Gateway::State::addTunnel(const std::string& owner, const SeedTunnel& shape) {
  Tunnel tunnel;
  tunnel.owner = owner;
  tunnel.id = "tn_" + randomHex(rng, 8);
  tunnel.name = shape.name;
  tunnel.protocol = shape.protocol;
  tunnel.local_host = shape.local_host;
  tunnel.local_port = shape.local_port;
  tunnel.local_url = shape.local_url;
  // Needs tunnel.id to be set already, as it is the fallback label.
  const std::string label = hostLabel(shape.name, tunnel.id);
  // The serial is the relay's key for this tunnel; relayToken and removeTunnel pass the same value
  // later, so it must not be reused while the relay lives.
  tunnel.serial = next_serial++;
  tunnel.token = newTunnelToken(rng);
  PublicSide side;
  std::string error;
  // The token goes along with the opening, so no separate setToken call is needed for a new
  // tunnel. side is read only when openTunnel succeeds.
  if (start.relay != nullptr &&
      start.relay->openTunnel(tunnel.serial, shape.protocol, label, tunnel.token, side, error)) {
    tunnel.public_host = side.host;
    tunnel.public_port = side.port;
  } else if (start.relay != nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
  } else if (shape.protocol == "http") {
    // Without a relay nothing listens; the record just gets a made-up public address, on port 443
    // for http and on the next number from next_port for tcp and udp.
    tunnel.public_host = "https://" + label + ".tunnels.dev.local";
    tunnel.public_port = 443;
  } else {
    tunnel.public_port = next_port++;
    tunnel.public_host = fmt::format("{}.tunnels.dev.local:{}", label, tunnel.public_port);
  }
  tunnel.created_at = offsetTimestamp(std::chrono::system_clock::now());
  tunnels.push_back(std::move(tunnel));
  return tunnels.back();
}

Tunnel* Gateway::State::findTunnel(const std::string& id) {
  for (Tunnel& tunnel : tunnels) {
    if (tunnel.id == id) return &tunnel;
  }
  return nullptr;
}

// The argument must be an element of tunnels, not a copy, because its index is computed from its
// address. The relay is told first, while the serial can still be read; after the erase the
// reference is no longer valid for the caller either.
void Gateway::State::removeTunnel(const Tunnel& tunnel) {
  if (start.relay != nullptr) start.relay->closeTunnel(tunnel.serial);
  tunnels.erase(tunnels.begin() + (&tunnel - tunnels.data()));
}

Reply Gateway::State::createTunnel(const std::string& owner, const Request& request) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, which is answered
  // with a 400 below.
  const json body = json::parse(request.body, nullptr, false);
  SeedTunnel shape;
  if (body.is_discarded()) return errorReply(400, "request body must be a JSON object");
  if (std::string problem = readTunnelBody(body, shape); !problem.empty()) {
    return errorReply(400, problem);
  }
  // Names are unique per owner, so two owners may use the same one. The check runs before
  // addTunnel, so a refused request opens no port or route.
  for (const Tunnel& tunnel : tunnels) {
    if (tunnel.owner == owner && tunnel.name == shape.name) {
      return errorReply(409, fmt::format("a tunnel named \"{}\" already exists", shape.name));
    }
  }
  return okReply(tunnelWithToken(addTunnel(owner, shape)), 201);
}

Reply Gateway::State::listTunnels(const std::string& owner) const {
  // Starts as an explicit array so that an owner without tunnels gets [] and not null.
  json list = json::array();
  for (const Tunnel& tunnel : tunnels) {
    if (tunnel.owner == owner) list.push_back(tunnelJson(tunnel));
  }
  return okReply(std::move(list));
}

// Maps tunnel id to token for the owner's tunnels; revoked ones are absent, and with none left the
// result is an empty object.
Reply Gateway::State::syncTokens(const std::string& owner) const {
  json tokens = json::object();
  for (const Tunnel& tunnel : tunnels) {
    if (tunnel.owner == owner && !tunnel.token.empty() && !tunnel.token_revoked) {
      tokens[tunnel.id] = tunnel.token;
    }
  }
  return okReply(std::move(tokens));
}

Reply Gateway::State::deleteTunnel(const Tunnel& tunnel) {
  // The id is copied out first, because removeTunnel destroys the element that the reference
  // names.
  json data{{"id", tunnel.id}};
  removeTunnel(tunnel);
  return okReply(std::move(data));
}

// Also lifts an earlier revocation. The flag has to be cleared before relayToken, which would
// otherwise send the relay an empty token. With the new token set, the relay drops an engine still
// holding the old one.
Reply Gateway::State::rotateToken(Tunnel& tunnel) {
  tunnel.token = newTunnelToken(rng);
  tunnel.token_revoked = false;
  relayToken(tunnel);
  return okReply(tunnelWithToken(tunnel));
}

// The tunnel stays listed and keeps its public address; only its token goes, until rotateToken
// issues another.
Reply Gateway::State::revokeToken(Tunnel& tunnel) {
  tunnel.token.clear();
  tunnel.token_revoked = true;
  relayToken(tunnel);
  return okReply(tunnelJson(tunnel));
}

void Gateway::State::seeEngines() {
  if (start.relay == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  for (Tunnel& tunnel : tunnels) {
    const Relay::EngineSeen seen = start.relay->engineSeen(tunnel.serial);
    if (seen.connected) {
      tunnel.status = "active";
      tunnel.last_seen = offsetTimestamp(now);
    } else if (seen.last) {
      tunnel.status = "inactive";
      tunnel.last_seen = offsetTimestamp(*seen.last);
    }
  }
}

// Pushes the record's current token state to the relay, so it must run after the fields change. An
// empty token means that no engine is accepted for the tunnel.
void Gateway::State::relayToken(const Tunnel& tunnel) {
  if (start.relay != nullptr)
    start.relay->setToken(tunnel.serial, tunnel.token_revoked ? "" : tunnel.token);
}

}  // namespace orvane::devgw
