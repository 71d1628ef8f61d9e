/*
 * Runs both address splitters over one table of inputs, with a flag in each row choosing which of
 * them to call. No network is involved.
 */
#include "relay_client.h"

#include <gtest/gtest.h>

namespace orvane::devengine {
namespace {

// Where the engine connects: the server address, and the local side of an http tunnel.
TEST(RelayClient, SplitsServersAndLocalURLs) {
  // `url` selects splitLocalURL over splitServer; `host` and `port` matter only in rows where `ok`
  // is true.
  struct Case {
    bool url;
    std::string text;
    bool ok;
    std::string host, port;
  };
  const Case cases[] = {
      {false, "127.0.0.1:8882", true, "127.0.0.1", "8882"},
      {false, "localhost:1", true, "localhost", "1"},
      {false, "[::1]:9000", true, "::1", "9000"},
      {false, "wss://gw.example/tunnel", false, "", ""},
      {false, "127.0.0.1", false, "", ""},
      {false, "127.0.0.1:", false, "", ""},
      {false, "host:80x", false, "", ""},
      {true, "http://127.0.0.1:8080", true, "127.0.0.1", "8080"},
      {true, "http://127.0.0.1", true, "127.0.0.1", "80"},
      {true, "https://site.local/base/path?q=1", true, "site.local", "443"},
      {true, "http://[::1]:3000/x", true, "::1", "3000"},
      {true, "http://[::1]/x", true, "::1", "80"},
      {true, "ftp://127.0.0.1:21", false, "", ""},
      {true, "http://", false, "", ""},
  };
  for (const Case& c : cases) {
    // Adds the input text to any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.text);
    std::string host, port;
    const bool ok = c.url ? splitLocalURL(c.text, host, port) : splitServer(c.text, host, port);
    EXPECT_EQ(ok, c.ok);
    // Outputs are compared only after a split that was expected to succeed, because a failed one
    // may leave partial values behind.
    if (ok && c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
}  // namespace orvane::devengine
