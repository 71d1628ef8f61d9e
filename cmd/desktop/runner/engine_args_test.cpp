#include "runner/engine_args.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runner/messages.h"
#include "state/messages.h"

namespace orvane {
namespace {

remoteTunnel tunnel(std::string protocol, std::string host, int64_t port, std::string url = "",
                    std::string name = "mc") {
  remoteTunnel t;
  t.Name = std::move(name);
  t.Protocol = protocolOfWord(protocol);
  t.LocalHost = std::move(host);
  t.LocalPort = port;
  t.LocalURL = std::move(url);
  return t;
}

using Args = std::vector<std::string>;

TEST(EngineArguments, CommandLinesAndTheFirstFailingCheck) {
  struct Case {
    const char* name;
    std::string server;
    remoteTunnel tunnel;
    Args want;                   // when accepted
    // Left empty, it marks the row as one that must be accepted; want is not looked at in a
    // refused row.
    std::string wantError = {};  // when refused
  };
  const std::string wss = "wss://edge.example/connect";
  // Some refused rows break several rules at once, and the error they expect fixes the order of
  // the checks: "no-port" with protocol "TCP" must report the server, and a udp tunnel with both a
  // local URL and port 0 must report the URL. Ports 0 and 65536 lie just outside the accepted
  // range of 1 to 65535. In the accepted http rows the scheme's default port disappears, 80 for
  // http and 443 for https.
  const Case cases[] = {
      {"tcp gives thirteen arguments",
       "localhost:8882",
       tunnel("tcp", "127.0.0.1", 25565),
       {"--server", "localhost:8882", "--proto", "tcp", "--token", "T", "--id", "mc", "--ui=false",
        "--host", "127.0.0.1", "--port", "25565"}},
      {"http without URL or host is 127.0.0.1 without the default port",
       "localhost:8882",
       tunnel("http", "", 80),
       {"--server", "localhost:8882", "--proto", "http", "--token", "T", "--id", "mc", "--ui=false",
        "--url", "http://127.0.0.1"}},
      {"http uses its local URL in normal form",
       "localhost:8882",
       tunnel("http", "", 0, " https://Example.com:443/ "),
       {"--server", "localhost:8882", "--proto", "http", "--token", "T", "--id", "mc", "--ui=false",
        "--url", "https://example.com"}},
      {"http with a wss server",
       wss,
       tunnel("http", "", 8080),
       {"--server", wss, "--proto", "http", "--token", "T", "--id", "mc", "--ui=false", "--url",
        "http://127.0.0.1:8080"}},
      {"empty host stays an argument",
       "localhost:8882",
       tunnel("udp", "", 24454),
       {"--server", "localhost:8882", "--proto", "udp", "--token", "T", "--id", "mc", "--ui=false",
        "--host", "", "--port", "24454"}},
      {"udp with a wss server",
       wss,
       tunnel("udp", "127.0.0.1", 24454),
       {},
       std::string(runner_text::kWSSOnlyHTTP)},
      {"protocol in capitals",
       "localhost:8882",
       tunnel("TCP", "127.0.0.1", 25565),
       {},
       std::string(runner_text::kBadProtocol)},
      {"udp with port 0",
       "localhost:8882",
       tunnel("udp", "127.0.0.1", 0),
       {},
       std::string(runner_text::kLocalPortRange)},
      {"udp port 65536",
       "localhost:8882",
       tunnel("udp", "127.0.0.1", 65536),
       {},
       std::string(runner_text::kLocalPortRange)},
      {"local URL refused before the port",
       "localhost:8882",
       tunnel("udp", "127.0.0.1", 0, "http://x:1"),
       {},
       std::string(runner_text::kLocalURLNotForTCPUDP)},
      {"http with a bad local URL",
       "localhost:8882",
       tunnel("http", "", 0, "ftp://x"),
       {},
       std::string(state_text::kLocalURL)},
      {"server checked first",
       "no-port",
       tunnel("TCP", "", 0, "x"),
       {},
       std::string(state_text::kServer)},
  };
  for (const Case& c : cases) {
    Result<Args> got = engineArguments(c.server, "T", c.tunnel);
    if (c.wantError.empty()) {
      // ASSERT leaves the test here, so value() is not called on a refused result; the error text
      // shows why the row failed.
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(got.value(), c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text(), c.wantError) << c.name;
    }
  }
}

// A NUL cut the Windows command line short ("--ui=false" and the local address were lost), a line
// feed or an escape reached the engine's output: a field with a C0 control, DEL or a C1 control
// does not start.
TEST(EngineArguments, FieldsWithControlCharactersAreRefused) {
  using namespace std::string_literals;
  auto refusal = [](std::string_view field) {
    return fmt::format(fmt::runtime(runner_text::kControlCharacter), field);
  };
  struct Case {
    const char* name;
    std::string server;
    std::string token;
    remoteTunnel tunnel;
    std::string wantError;  // empty: accepted
  };
  const Case cases[] = {
      {"NUL in the name", "h.example:8882", "T", tunnel("tcp", "127.0.0.1", 1, "", "mc\0x"s),
       refusal(runner_text::kFieldName)},
      {"a forged log line in the name", "h.example:8882", "T",
       tunnel("http", "", 80, "", "mc\n[desktop] control plane ready on http://127.0.0.1:1"),
       refusal(runner_text::kFieldName)},
      {"an escape in the name", "h.example:8882", "T", tunnel("udp", "", 1, "", "\x1b[31mmc"),
       refusal(runner_text::kFieldName)},
      {"a tab in the name", "h.example:8882", "T", tunnel("tcp", "", 1, "", "m\tc"),
       refusal(runner_text::kFieldName)},
      {"NUL in the token", "h.example:8882", "T\0"s, tunnel("tcp", "", 1),
       refusal(runner_text::kFieldToken)},
      {"a control in the server", "h\x01.example:8882", "T", tunnel("tcp", "", 1),
       refusal(runner_text::kFieldServer)},
      {"a carriage return in the local host", "h.example:8882", "T", tunnel("tcp", "h\r", 1),
       refusal(runner_text::kFieldLocalHost)},
      {"DEL in the name", "h.example:8882", "T", tunnel("tcp", "", 1, "", "Máy chủ 1\x7f"),
       refusal(runner_text::kFieldName)},
      {"the C1 CSI in the name", "h.example:8882", "T",
       tunnel("tcp", "", 1, "",
              "mc\xc2\x9b"
              "2J"),
       refusal(runner_text::kFieldName)},
      {"the first C1 control in the token", "h.example:8882", "T\xc2\x80"s, tunnel("tcp", "", 1),
       refusal(runner_text::kFieldToken)},
      {"NEL in the local host", "h.example:8882", "T", tunnel("udp", "h\xc2\x85", 1),
       refusal(runner_text::kFieldLocalHost)},
      {"vietnamese and the first character past C1 are no controls", "h.example:8882", "T",
       tunnel("tcp", "", 1, "", "Máy chủ 1\xc2\xa0"), ""},
      {"the protocol is checked before", "h.example:8882", "T", tunnel("TCP", "", 1, "", "mc\n"),
       std::string(runner_text::kBadProtocol)},
      {"the name before the local side", "h.example:8882", "T", tunnel("tcp", "", 0, "", "mc\n"),
       refusal(runner_text::kFieldName)},
      {"the local host after the port", "h.example:8882", "T", tunnel("tcp", "h\n", 0),
       std::string(runner_text::kLocalPortRange)},
  };
  for (const Case& c : cases) {
    Result<Args> got = engineArguments(c.server, c.token, c.tunnel);
    EXPECT_EQ(got.ok() ? "" : got.error().text(), c.wantError) << c.name;
  }
  // The local URL is an origin, and its parser refuses a host with a C1 control.
  EXPECT_FALSE(
      engineArguments("h.example:8882", "T", tunnel("http", "", 0, "http://mc\xc2\x9b:8080")).ok());
  EXPECT_EQ(refusal(runner_text::kFieldName), "tên tunnel không được chứa ký tự điều khiển");
}

TEST(EngineArguments, TheCheckOnlyCallPassesAnEmptyToken) {
  Result<Args> got = engineArguments("localhost:8882", "", tunnel("tcp", "h", 1));
  ASSERT_TRUE(got.ok());
  // Index 5 is the token's place, after "--server", the address, "--proto", the protocol and
  // "--token". If an empty token were dropped, "--id" would stand here instead.
  EXPECT_EQ(got.value().at(5), "");
}

// Which fields make up the command line, field by field: a change to one of them makes a run out
// of date (the synchronisation stops it, a start refuses), a change to any other field does not.
TEST(CommandLineFields, WhichFieldsCount) {
  remoteTunnel base = tunnel("tcp", "127.0.0.1", 25565, "", "mc");
  base.ID = "tun_1";
  base.Enabled = true;
  base.PublicPort = 30001;
  base.PublicHost = "edge.example";
  base.Status = "online";
  base.CreatedAt = Timestamp{1700000000, 0};
  base.LastSeen = Timestamp{1700000100, 0};
  struct Case {
    const char* field;
    void (*change)(remoteTunnel&);
    bool counts;
  };
  const Case cases[] = {
      {"Name", [](remoteTunnel& t) { t.Name = "mc2"; }, true},
      {"Protocol", [](remoteTunnel& t) { t.Protocol = tunnelProtocol::udp; }, true},
      {"LocalHost", [](remoteTunnel& t) { t.LocalHost = "localhost"; }, true},
      {"LocalPort", [](remoteTunnel& t) { t.LocalPort = 25566; }, true},
      {"LocalURL", [](remoteTunnel& t) { t.LocalURL = "http://127.0.0.1:8080"; }, true},
      {"ID", [](remoteTunnel& t) { t.ID = "tun_2"; }, false},
      {"Enabled", [](remoteTunnel& t) { t.Enabled = false; }, false},
      {"PublicPort", [](remoteTunnel& t) { t.PublicPort = 30002; }, false},
      {"PublicHost", [](remoteTunnel& t) { t.PublicHost = "other.example"; }, false},
      {"TokenRevoked", [](remoteTunnel& t) { t.TokenRevoked = true; }, false},
      {"Status", [](remoteTunnel& t) { t.Status = "offline"; }, false},
      {"CreatedAt",
       [](remoteTunnel& t) {
         t.CreatedAt = Timestamp{1700000001, 0};
       },
       false},
      {"LastSeen",
       [](remoteTunnel& t) {
         t.LastSeen = Timestamp{1700000101, 0};
       },
       false},
  };
  EXPECT_TRUE(sameCommandLine(base, base));
  for (const Case& c : cases) {
    remoteTunnel changed = base;
    c.change(changed);
    ASSERT_FALSE(changed == base) << c.field << ": the case changes nothing";
    EXPECT_EQ(sameCommandLine(base, changed), !c.counts) << c.field;
    EXPECT_EQ(sameCommandLine(changed, base), !c.counts) << c.field;
    // The run's copy keeps the fields that count and the ID, and nothing else.
    bool kept = !(commandLineFields(changed) == commandLineFields(base));
    EXPECT_EQ(kept, c.counts || std::string_view(c.field) == "ID") << c.field;
  }
  // Of those, the local side alone is what an automatic start is checked against: a new name
  // or server changes the command line but publishes nothing else.
  for (const Case& c : cases) {
    remoteTunnel changed = base;
    c.change(changed);
    std::string_view f = c.field;
    bool local = f == "Protocol" || f == "LocalHost" || f == "LocalPort" || f == "LocalURL";
    EXPECT_EQ(sameLocalSide(base, changed), !local) << c.field;
  }
  remoteTunnel only = commandLineFields(base);
  EXPECT_EQ(only.ID, "tun_1");
  EXPECT_EQ(only.LocalPort, 25565);
  EXPECT_FALSE(only.Enabled.has_value());
  EXPECT_EQ(only.PublicHost, "");
}

}  // namespace
}  // namespace orvane
