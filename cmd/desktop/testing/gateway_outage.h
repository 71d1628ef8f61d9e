// A gateway that goes away and comes back on the same port: a forwarder on 127.0.0.1 to the
// development gateway whose listening port can be closed (connections are refused, as with a
// gateway that is stopped or a network that is not up yet) and opened again. The port stays
// bound, unlistened, while it is down, so that nothing else takes it meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orvane::test_support {

class gatewayOutage {
 public:
  // Forwards to 127.0.0.1:target; starts down, on a port of its own picked and bound now.
  explicit gatewayOutage(uint16_t target);
  ~gatewayOutage();
  gatewayOutage(const gatewayOutage&) = delete;
  gatewayOutage& operator=(const gatewayOutage&) = delete;

  // "http://127.0.0.1:<port>", what the client is given as its web base.
  std::string url() const;
  // Opens the port again and forwards every connection; false when the port cannot be bound.
  bool up();
  // Closes the port and ends every forwarded connection.
  void down();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace orvane::test_support
