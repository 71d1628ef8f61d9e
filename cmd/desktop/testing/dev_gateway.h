// The development gateway as tests use it: one per test process, found through
// ORVANE_DEV_GATEWAY_PORT_FILE (set by ctest for the Windows tests, where a fixture starts the
// native program) or else started from this build's own bin folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "test_http/http_client.h"

namespace orvane::test_support {

class devGateway {
 public:
  // The gateway of this test process, reset to its starting state. Empty url() when none can be
  // reached; tests then fail with error().
  static devGateway& fresh();

  const std::string& url() const { return url_; }  // "http://127.0.0.1:<port>"
  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

  // The development controls below "/_dev/"; each returns the payload of the reply's envelope
  // (null on failure).
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr);
  void addFault(const nlohmann::json& fault) { control("POST", "/_dev/fault", fault); }
  nlohmann::json requests() { return control("GET", "/_dev/requests"); }
  // One request with the body sent as it is (binary uploads, the engine's signature).
  httpReply raw(const std::string& method, const std::string& target, const std::string& body = "");
  // The bearer token of a new session of the account, or empty.
  std::string login(const std::string& user, const std::string& password);
  // Creates a tcp tunnel for the session; returns its id and plain token (empty on failure).
  std::pair<std::string, std::string> createTunnel(const std::string& session,
                                                   const std::string& name);

 private:
  std::string url_;
  uint16_t port_ = 0;
  std::string error_;
};

}  // namespace orvane::test_support
