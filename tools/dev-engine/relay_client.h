// The development engine's tunnel mode: it connects to the development gateway's tunnel server
// (plain TCP "host:port", see relay_wire.h), presents the tunnel's token, and relays every public
// connection or UDP peer the gateway announces to the local service from its command line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli.h"

namespace orvane::devengine {

struct EngineOutput {
  // Each writes one line and flushes it; false when the reader is gone.
  std::function<bool(std::string_view)> out;  // heartbeats
  std::function<bool(std::string_view)> err;  // what the engine does
};

// Exit code of a gateway refusal (a revoked, rotated-away or unknown token).
inline constexpr int kRefusedExitCode = 3;

// Serves the tunnel: writes "heartbeat N" every 2 seconds (and, with tunnel.statsInterval, the
// stats line of its connections and bytes at that interval, statsLine), reconnects after the
// gateway drops it or cannot be reached, and returns only when the gateway refuses the token
// (kRefusedExitCode) or standard output is gone (1).
int serveTunnel(const Tunnel& tunnel, const EngineOutput& output);

// "host:port" of a server or of a local URL ("http://host[:port]/..."); false when the text is
// not one. IPv6 hosts come without their brackets.
bool splitServer(const std::string& server, std::string& host, std::string& port);
bool splitLocalURL(const std::string& url, std::string& host, std::string& port);

}  // namespace orvane::devengine
