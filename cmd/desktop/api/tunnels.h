// The tunnel endpoints: creating a tunnel, and the actions below "tunnels/" (delete, rotate,
// revoke, start, stop, logs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "base/json.h"

namespace orvane {

class app;

struct createTunnelRequest {
  std::string Name;       // trimmed, lower case
  std::string Protocol;   // trimmed, lower case
  std::string LocalHost;  // "127.0.0.1" when empty
  int64_t LocalPort = 0;
  std::string LocalURL;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("name", &createTunnelRequest::Name),
        json::field("protocol", &createTunnelRequest::Protocol),
        json::field("local_host", &createTunnelRequest::LocalHost),
        json::field("local_port", &createTunnelRequest::LocalPort),
        json::field("local_url", &createTunnelRequest::LocalURL),
    };
  }
};

// The body of "<id>/autostart": {"enabled": true|false}; the key is required.
struct autoStartRequest {
  std::optional<bool> Enabled;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("enabled", &autoStartRequest::Enabled)};
  }
};

// POST "tunnels": validates and normalises the local side, creates the tunnel at the gateway,
// stores its token and synchronises. Replies with the state document.
void handleCreateTunnel(app& a, responseRecorder& w, const request& r);

// Every route below "tunnels/"; rest is what follows "tunnels/": "<id>" (DELETE), or
// "<id>/rotate", "<id>/revoke", "<id>/start", "<id>/stop", "<id>/autostart" (POST), "<id>/logs"
// (GET); further pieces are ignored, anything else is 404. "autostart" adds the id to
// cfg.AutoStart (at the end, once) with the tunnel's command-line fields in cfg.AutoStartFields,
// or removes both, and saves; it starts and stops nothing. A "start" of a marked tunnel stores the
// fields it started with in the same way (confirmAutoStartLocked). In place of "<id>" a route
// takes a tunnel's name (letter case aside) when no tunnel has it as its id; a name that several
// tunnels share is refused with 409 and their ids.
void handleTunnelAction(app& a, responseRecorder& w, const request& r, std::string_view rest);

}  // namespace orvane
