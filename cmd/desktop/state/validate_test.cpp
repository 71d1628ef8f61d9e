#include "state/validate.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace orvane {
namespace {

const std::string kLocalURL(state_text::kLocalURL);
const std::string kWSS(state_text::kWSSServer);
const std::string kWSSPort(state_text::kWSSPort);
const std::string kServer(state_text::kServer);

remoteTunnel tunnelWith(std::string protocol, std::string host, int64_t port,
                        std::string url = "") {
  remoteTunnel t;
  t.ID = "t1";
  t.Name = "web";
  t.Protocol = protocolOfWord(protocol);
  t.LocalHost = std::move(host);
  t.LocalPort = port;
  t.LocalURL = std::move(url);
  return t;
}

TEST(LocalURL, ParsesNormalisesAndDefaultsThePort) {
  struct Case {
    std::string_view text;
    std::string_view url;
    std::string_view host;
    int port;
  };
  const Case cases[] = {
      {"HTTP://LocalHost:80/", "http://localhost", "localhost", 80},
      {"http://[::1]:8080", "http://[::1]:8080", "::1", 8080},
      {"http://[::1]", "http://[::1]", "::1", 80},
      {"https://[::1]", "https://[::1]", "::1", 443},
      {"https://example.com:443", "https://example.com", "example.com", 443},
      {"https://example.com:8443/", "https://example.com:8443", "example.com", 8443},
      {"http://[127.0.0.1]:8080", "http://127.0.0.1:8080", "127.0.0.1", 8080},
      {"http://example.com:08080", "http://example.com:8080", "example.com", 8080},
      // ParseOrigin refuses the space; parseLocalURL removes it first.
      {" http://localhost:3000 \n", "http://localhost:3000", "localhost", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseLocalURL(c.text);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value().url, c.url);
    EXPECT_EQ(got.value().host, c.host);
    EXPECT_EQ(got.value().port, c.port);
  }
}

// parseLocalURL replaces whatever reason ParseOrigin gives by a single message. The blank input is
// trimmed to an empty text before it gets there, and port 65536 is one above the limit.
TEST(LocalURL, EveryOriginRefusalGivesTheOneMessage) {
  // One input per ParseOrigin rule.
  const std::string_view refused[] = {
      "",
      "   ",
      "http://local\thost",
      "http://localhost:8a",
      "http://localhost/api",
      "http://user@localhost",
      "http://localhost?",
      "http://localhost#x",
      "ftp://localhost",
      "http://[localhost]",
      "http://my_host",
      "http://::1",
      "http://localhost:",
      "http://localhost:0",
      "http://localhost:65536",
  };
  for (std::string_view text : refused) {
    SCOPED_TRACE(text);
    auto got = parseLocalURL(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), kLocalURL);
  }
}

TEST(TunnelLocalURL, BuildsFromHostAndPortOrTakesTheURL) {
  struct Case {
    remoteTunnel tunnel;
    std::string_view want;  // normalised URL, or the Local URL message
    bool ok;
  };
  const Case cases[] = {
      {tunnelWith("http", "", 8080), "http://127.0.0.1:8080", true},
      {tunnelWith("http", "", 80), "http://127.0.0.1", true},
      {tunnelWith("http", "::1", 8080), "http://[::1]:8080", true},
      {tunnelWith("http", "LocalHost", 443), "http://localhost:443", true},
      {tunnelWith("http", "ignored", 1, "https://Example.com:443/"), "https://example.com", true},
      {tunnelWith("http", "", 0), state_text::kLocalURL, false},
      {tunnelWith("http", "", -1), state_text::kLocalURL, false},
      {tunnelWith("http", "", 65536), state_text::kLocalURL, false},
      {tunnelWith("http", "my_host", 80), state_text::kLocalURL, false},
      {tunnelWith("http", "[::1]", 80), state_text::kLocalURL, false},
      {tunnelWith("http", "", 8080, "http://localhost/app"), state_text::kLocalURL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tunnel.LocalURL + " | " + c.tunnel.LocalHost + " | " +
                 std::to_string(c.tunnel.LocalPort));
    auto got = tunnelLocalURL(c.tunnel);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got.value(), c.want);
    } else {
      ASSERT_FALSE(got.ok()) << got.value();
      EXPECT_EQ(got.error().text(), c.want);
    }
  }
}

TEST(ValidateWebBase, WrapsTheLocalURLError) {
  EXPECT_TRUE(validateWebBase("https://portwarren.example").ok());
  EXPECT_TRUE(validateWebBase("http://[::1]:8080").ok());

  Status s = validateWebBase("https://portwarren.example/api");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.text(), "Web API URL không hợp lệ: " + kLocalURL);
  // The cause is dereferenced next, so a missing one has to stop the test here.
  ASSERT_NE(s.error().cause(), nullptr);
  EXPECT_EQ(s.error().cause()->text(), kLocalURL);
}

TEST(ValidateServer, AcceptsBothForms) {
  // 08882 passes because leading zeros are allowed, and 65535 is the highest port. A wss URL may
  // omit its port, since the range check runs only when one is given. The "@" in "/a@b;c=d" comes
  // after the host, so it belongs to the path and is not user information.
  const std::string_view accepted[] = {
      "localhost:8882",
      "[::1]:8882",
      "gateway.portwarren.example:443",
      "203.0.113.10:08882",
      "host:65535",
      "wss://gateway.example/tunnel/connect",
      "wss://gateway.example",
      "wss://gateway.example:8443/x/y",
      "wss://[::1]:443/ws",
      "wss://gateway.example/a@b;c=d",
  };
  for (std::string_view text : accepted) {
    SCOPED_TRACE(text);
    Status s = validateServer(text);
    EXPECT_TRUE(s.ok()) << s.text();
  }
}

TEST(ValidateServer, RefusesWithTheFormsMessage) {
  struct Case {
    std::string_view text;
    // Refers to the message constants above, which outlive the table.
    const std::string& want;
  };
  // The raw form splits at the last ":". In "[::1]" that colon lies inside the brackets, not right
  // after "]", so the split fails; "::1:8882" leaves the host "::1", which needs brackets. In the
  // WSS form an empty port or a non-numeric one gives the general message, while 0, 65536 and the
  // twenty-digit number give the port message. A bare "?" counts as a query even with nothing
  // after it.
  const Case cases[] = {
      // Raw TLS form.
      {"localhost", kServer},
      {"", kServer},
      {"localhost:0", kServer},
      {"localhost:65536", kServer},
      {"localhost:", kServer},
      {"localhost:+80", kServer},
      {":8882", kServer},
      {"[]:8882", kServer},
      {"my host:8882", kServer},
      {"host\t:8882", kServer},
      {"host\r:8882", kServer},
      {"host\n:8882", kServer},
      {"a/b:8882", kServer},
      {"a?b:8882", kServer},
      {"a#b:8882", kServer},
      {"user@host:8882", kServer},
      {"::1:8882", kServer},
      {"a:b:8882", kServer},
      {"[::1]", kServer},
      {"[::1]x:8882", kServer},
      {"[::1]:80:90", kServer},
      {"[::1:8882", kServer},
      {"a[b]:8882", kServer},
      {"a]:8882", kServer},
      {"[a b]:8882", kServer},
      {"WSS://gateway.example/ws", kServer},  // the prefix keeps its letter case
      {"https://gateway.example", kServer},
      // WSS form.
      {"wss://user@gateway.example/ws", kWSS},
      {"wss://user:pw@gateway.example/ws", kWSS},
      {"wss://gateway.example/ws?token=1", kWSS},
      {"wss://gateway.example/ws?", kWSS},
      {"wss://gateway.example/ws#frag", kWSS},
      {"wss://gateway.example:/ws", kWSS},
      {"wss://", kWSS},
      {"wss:///ws", kWSS},
      {"wss://:443/ws", kWSS},
      {"wss://[]/ws", kWSS},
      {"wss://gateway.example:abc/ws", kWSS},
      {"wss://gateway.example/a b", kWSS},
      {"wss://gateway.example/%zz", kWSS},
      {"wss://gateway.example/\n", kWSS},
      {"wss://gateway.example:65536/ws", kWSSPort},
      {"wss://gateway.example:0", kWSSPort},
      {"wss://gateway.example:99999999999999999999/ws", kWSSPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Status s = validateServer(c.text);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), c.want);
  }
}

TEST(ValidateLocalEndpoint, ShowsURLOrHostAndPort) {
  struct Case {
    remoteTunnel tunnel;
    std::string_view want;
  };
  const Case cases[] = {
      {tunnelWith("tcp", "::1", 25565), "[::1]:25565"},
      {tunnelWith("udp", "127.0.0.1", 19132), "127.0.0.1:19132"},
      {tunnelWith("tcp", "", 25565), ":25565"},
      {tunnelWith("tcp", "LocalHost", 0), "LocalHost:0"},  // as stored, not validated
      {tunnelWith("http", "", 8080), "http://127.0.0.1:8080"},
      {tunnelWith("http", "x", 1, "HTTPS://App.Example:443/"), "https://app.example"},
      // An http tunnel whose URL does not parse falls back to host and port.
      {tunnelWith("http", "my_host", 8080), "my_host:8080"},
      {tunnelWith("http", "::1", 8080, "http://bad/path"), "[::1]:8080"},
      // Only "http" tunnels show a URL.
      {tunnelWith("tcp", "localhost", 80, "http://localhost"), "localhost:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(localEndpoint(c.tunnel), c.want);
  }
}

}  // namespace
}  // namespace orvane
