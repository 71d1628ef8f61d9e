// A fixture for the end-to-end tests of the real client, headless, against the development
// gateway: the gateway reset and serving the development engine, a data directory `dir` and a
// secrets home `keys` for the client, and the client's control API over HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_http/http_client.h"
#include "testing/desktop_process.h"
#include "testing/dev_gateway.h"
#include "testing/temp_dir.h"

namespace orvane::test_support {

// The control key every client of these tests is started with.
inline constexpr const char* kClientKey = "fedcba9876543210fedcba9876543210fedcba9876543210";

class headlessClientTest : public ::testing::Test {
 protected:
  using envEntries = std::vector<std::pair<std::string, std::string>>;

  // Fails when the gateway cannot be reached; otherwise it serves the development engine. A
  // derived SetUp calls this one first.
  void SetUp() override;

  // The environment of a client of `dir`: its data directory, the control key, the secrets in
  // `keys` and proxies at a closed port (so nothing leaves this machine), then `extra`.
  envEntries env(const envEntries& extra = {}) const;
  // Writes the data directory's "config.json" with the engine's server and the web base.
  void writeConfig(const std::string& server, const std::string& webBase) const;
  // The development gateway's tunnel server ("host:port"); empty, with a failure, when it has
  // none.
  std::string tunnelServer();
  // Starts `client` headless on a port of its own with env(extra) and waits for its ready line;
  // `port` is its control API's.
  void startClient(const envEntries& extra = {});
  // Waits until the client says its engine is ready, then signs in as "demo".
  void waitForEngineAndSignIn(std::chrono::seconds limit);

  // A request to the control API of the client on `port`, with the key.
  static httpReply api(uint16_t port, const std::string& method, const std::string& route,
                       const std::string& body = "");
  httpReply api(const std::string& method, const std::string& route, const std::string& body = "") {
    return api(port, method, route, body);
  }

  devGateway& gw = devGateway::fresh();
  TempDir dir, keys;
  std::unique_ptr<desktopProcess> client;
  uint16_t port = 0;
};

}  // namespace orvane::test_support
