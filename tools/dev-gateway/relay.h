// The tunnel server of the development gateway: engines connect to it (plain TCP on loopback,
// see relay_wire.h), and for every tunnel it opens the public side on 127.0.0.1 that the tunnel
// record announces: a TCP listener for "tcp", a UDP socket for "udp", and for "http" a route on
// the shared HTTP front, where the Host "<label>.localhost:<port>" picks the tunnel.
//
// An engine is accepted only with its tunnel's current token. The public side of a tcp tunnel
// refuses connections while no engine serves it; the HTTP front answers 502 for it, and UDP
// datagrams are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::devgw {

struct RelayOptions {
  std::uint16_t engine_port = 0;              // 0 picks a free port
  std::uint16_t http_port = 0;                // the HTTP front; 0 picks a free port
  std::chrono::milliseconds udp_idle{60000};  // a UDP peer's association ends after this
  bool log = false;                           // a line per engine event on stderr
};

// What the tunnel record announces: where the public side is reached.
struct PublicSide {
  std::string host;  // "127.0.0.1:<port>", or "http://<label>.localhost:<port>"
  std::int64_t port = 0;
};

// Thread-safe: every operation may be called from any thread; the sockets live on the relay's
// own thread.
class Relay {
 public:
  explicit Relay(RelayOptions options);
  ~Relay();  // stops
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Binds the engine listener and the HTTP front on 127.0.0.1 and starts the relay's thread.
  bool start(std::string& error);
  void stop();

  // "127.0.0.1:<port>": the server address engines are given.
  std::string serverAddress() const;
  std::uint16_t httpPort() const;

  // A new tunnel under `key` (unique per tunnel for the relay's life). For tcp and udp the
  // public port is bound here; `label` is the DNS label of the http route (made unique).
  bool openTunnel(std::uint64_t key, const std::string& protocol, const std::string& label,
                  const std::string& token, PublicSide& out, std::string& error);
  // The tunnel's current token ("" when it has none). An engine holding another token is
  // dropped and refused from now on.
  void setToken(std::uint64_t key, const std::string& token);
  void closeTunnel(std::uint64_t key);
  void closeAll();
  // Drops every engine connection (they reconnect), for tests of the engine's reconnection.
  void dropEngines();

  // What the relay saw of a tunnel's engine: whether one serves it now, and when one was last
  // seen (its connection's end; none while no engine ever served the tunnel). What the gateway
  // reports as the tunnel's "status" and "last_seen".
  struct EngineSeen {
    bool connected = false;
    std::optional<std::chrono::system_clock::time_point> last;
  };
  EngineSeen engineSeen(std::uint64_t key) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::devgw
