// The command line the client passes, the masked token and the --version report.
#include "cli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::devengine {
namespace {

using Args = std::vector<std::string>;

// A complete "tcp" or "udp" command line of 13 arguments. The tests edit it by position: the
// values of server, protocol, token and name are at 1, 3, 5 and 7, "--ui=false" at 8, the host at
// 10 and the port at 12. Moving an argument here changes what those edits hit.
Args tcpLine(std::string protocol = "tcp", std::string host = "127.0.0.1",
             std::string port = "25565") {
  return {"--server",   "localhost:8882", "--proto", protocol,
          "--token",    "tok-0123456789", "--id",    "mc",
          "--ui=false", "--host",         host,      "--port",
          port};
}

// The same order up to "--ui=false" at 8, then "--url" at 9 and its value at 10: 11 arguments, so
// an option appended to it lands at 11.
Args httpLine(std::string url = "http://127.0.0.1:8080") {
  return {"--server",   "wss://gw.example/connect",
          "--proto",    "http",
          "--token",    "tok-0123456789",
          "--id",       "web site",
          "--ui=false", "--url",
          url};
}

// Works on its own copy, so one base line can serve several cases. `at` must be an existing
// position, as nothing checks it.
Args with(Args args, std::size_t at, std::string value) {
  args[at] = std::move(value);
  return args;
}

TEST(DevEngineCommandLine, ReadsTheTunnelLines) {
  Invocation invocation;
  std::string error;
  // Two edge values in one line: an empty host and 1, the lowest port accepted.
  ASSERT_TRUE(parseCommandLine(tcpLine("udp", "", "1"), invocation, error)) << error;
  EXPECT_EQ(invocation.mode, Mode::tunnel);
  EXPECT_EQ(invocation.tunnel.server, "localhost:8882");
  EXPECT_EQ(invocation.tunnel.protocol, "udp");
  EXPECT_EQ(invocation.tunnel.token, "tok-0123456789");
  EXPECT_EQ(invocation.tunnel.name, "mc");
  EXPECT_EQ(invocation.tunnel.host, "");  // an empty host is passed on as such
  EXPECT_EQ(invocation.tunnel.port, 1);

  ASSERT_TRUE(parseCommandLine(httpLine(), invocation, error)) << error;
  EXPECT_EQ(invocation.tunnel.protocol, "http");
  EXPECT_EQ(invocation.tunnel.name, "web site");
  EXPECT_EQ(invocation.tunnel.url, "http://127.0.0.1:8080");

  ASSERT_TRUE(parseCommandLine({"--version"}, invocation, error));
  EXPECT_EQ(invocation.mode, Mode::version);
  ASSERT_TRUE(parseCommandLine({kSleepForever}, invocation, error));
  EXPECT_EQ(invocation.mode, Mode::sleepForever);
}

TEST(DevEngineCommandLine, RefusesWhatTheClientMustNeverPass) {
  // Drops one argument and shifts the later ones down: without(tcpLine(), 12) ends in "--port"
  // with no value after it.
  const auto without = [](Args args, std::size_t at) {
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(at));
    return args;
  };
  Args extra = tcpLine();
  extra.push_back("--verbose");
  Args swapped = tcpLine();
  // Flag and value move together, so both pairs stay well formed and only their order is wrong.
  std::swap(swapped[0], swapped[2]);
  std::swap(swapped[1], swapped[3]);
  const Args cases[] = {
      {},
      {"--help"},
      {"--version", "--ui=false"},
      {"--server=localhost:8882"},
      with(tcpLine(), 1, ""),  // empty server
      with(tcpLine(), 5, ""),  // empty token
      with(tcpLine(), 7, ""),  // empty name
      with(tcpLine(), 3, "TCP"),
      with(tcpLine(), 3, "https"),
      with(tcpLine(), 8, "--ui=true"),
      with(tcpLine(), 12, "0"),
      with(tcpLine(), 12, "65536"),
      with(tcpLine(), 12, "80x"),
      with(tcpLine(), 12, "-1"),
      with(tcpLine(), 12, ""),
      with(tcpLine(), 9, "--url"),    // tcp with a URL
      with(httpLine(), 9, "--host"),  // http with a host
      with(httpLine(), 10, ""),       // empty URL
      without(tcpLine(), 12),         // port value missing
      without(tcpLine(), 8),          // no --ui=false
      without(httpLine(), 10),
      swapped,
      extra,
  };
  for (const Args& args : cases) {
    std::string joined;
    // Brackets keep an empty argument visible in the failure trace, as "[]".
    for (const std::string& arg : args) joined += "[" + arg + "]";
    SCOPED_TRACE(joined);
    // Fresh for each case, so a message found in `error` comes from this call and not from the
    // case before.
    Invocation invocation;
    std::string error;
    EXPECT_FALSE(parseCommandLine(args, invocation, error));
    EXPECT_FALSE(error.empty());
  }
}

// "--token-stdin" in place of "--token" T, and "--stats-interval=N" at the end, each only while
// its capability is announced: hidden, the command line is refused as an older engine would.
TEST(DevEngineCommandLine, ReadsTheOptionalCapabilitiesArgumentsOnlyWhenAnnounced) {
  Args stdinLine = tcpLine();
  // Removes the token's value first, then turns the "--token" before it into "--token-stdin". That
  // leaves 12 arguments, with "--id" now at 5.
  stdinLine.erase(stdinLine.begin() + 5);
  stdinLine[4] = "--token-stdin";
  Args withStats = stdinLine;
  withStats.push_back("--stats-interval=2");
  Args httpStats = httpLine();
  httpStats.push_back("--stats-interval=3600");

  Invocation invocation;
  std::string error;
  ASSERT_TRUE(parseCommandLine(withStats, invocation, error)) << error;
  EXPECT_TRUE(invocation.tunnel.tokenStdin);
  EXPECT_EQ(invocation.tunnel.token, "");
  EXPECT_EQ(invocation.tunnel.statsInterval, 2u);
  EXPECT_EQ(invocation.tunnel.name, "mc");
  EXPECT_EQ(invocation.tunnel.port, 25565);
  // `invocation` still holds the previous result here, so this also shows that tokenStdin goes
  // back to false; the next parse does the same for the interval, from 3600 to 0.
  ASSERT_TRUE(parseCommandLine(httpStats, invocation, error)) << error;
  EXPECT_FALSE(invocation.tunnel.tokenStdin);
  EXPECT_EQ(invocation.tunnel.statsInterval, 3600u);
  ASSERT_TRUE(parseCommandLine(tcpLine(), invocation, error)) << error;
  EXPECT_EQ(invocation.tunnel.statsInterval, 0u);

  const std::vector<std::string> old = {"local-url-v1", "http-stream-v1", "connector-wss-v1",
                                        "public-udp-v1"};
  // Announces one of the two capabilities that `withStats` needs, so the refusal must come from
  // "--token-stdin" alone.
  const std::vector<std::string> onlyStats = {"local-url-v1", "stats-v1"};
  struct testCase {
    const char* name;
    Args args;
    std::vector<std::string> capabilities;
  } refused[] = {
      {"token-stdin hidden", stdinLine, old},
      {"stats hidden", httpStats, old},
      {"token-stdin hidden, stats shown", withStats, onlyStats},
      {"interval 0", with(httpStats, 11, "--stats-interval=0"), Behaviour().capabilities},
      {"interval too long", with(httpStats, 11, "--stats-interval=3601"), Behaviour().capabilities},
      {"interval not a number", with(httpStats, 11, "--stats-interval=2s"),
       Behaviour().capabilities},
      {"interval empty", with(httpStats, 11, "--stats-interval="), Behaviour().capabilities},
      {"token-stdin and a token", with(tcpLine(), 4, "--token-stdin"), Behaviour().capabilities},
  };
  for (const testCase& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parseCommandLine(c.args, invocation, error, c.capabilities));
    EXPECT_FALSE(error.empty());
  }
  // Four different numbers, so two counters printed in each other's place would show.
  EXPECT_EQ(statsLine(2, 5, 123456, 7890),
            "[stats] v1 connections=2 accepted=5 bytes_in=123456 bytes_out=7890");
}

TEST(DevEngineCommandLine, NeverShowsTheToken) {
  // Seven characters are hidden entirely; eight is the shortest token that shows its ends.
  // "\xE2\x80\xA6" is "…" in UTF-8. Where "89" follows, the literal is split, because a hex escape
  // would take those digits as its own; "g" is no hex digit, so "gh" needs no split.
  const std::pair<std::string, std::string> masks[] = {
      {"", "***"},
      {"abcdefg", "***"},
      {"abcdefgh", "ab\xE2\x80\xA6gh"},
      {"tok-0123456789",
       "to\xE2\x80\xA6"
       "89"},
  };
  for (const auto& [token, masked] : masks) EXPECT_EQ(maskToken(token), masked) << token;

  Invocation invocation;
  std::string error;
  ASSERT_TRUE(parseCommandLine(tcpLine(), invocation, error));
  EXPECT_EQ(servingLine(invocation.tunnel),
            "serving tcp 127.0.0.1:25565 for mc via localhost:8882 (token to\xE2\x80\xA6"
            "89)");
  // An IPv6 host is printed in brackets, which keeps its colons apart from the one before the
  // port.
  ASSERT_TRUE(parseCommandLine(tcpLine("udp", "::1", "9987"), invocation, error));
  EXPECT_EQ(servingLine(invocation.tunnel),
            "serving udp [::1]:9987 for mc via localhost:8882 (token to\xE2\x80\xA6"
            "89)");
  ASSERT_TRUE(parseCommandLine(httpLine(), invocation, error));
  const std::string http = servingLine(invocation.tunnel);
  EXPECT_EQ(http.find("tok-0123456789"), std::string::npos) << http;
  EXPECT_NE(http.find("serving http http://127.0.0.1:8080 for web site"), std::string::npos);
}

TEST(DevEngineVersionReport, IsOneJsonObjectWhateverTheTexts) {
  Behaviour behaviour;
  const std::string good = versionReport(behaviour);
  ASSERT_EQ(good.back(), '\n');
  // Compared as text, which also fixes the order of the keys and capabilities and the absence of
  // spaces.
  EXPECT_EQ(good,
            "{\"version\":\"4.2.0\",\"capabilities\":[\"local-url-v1\",\"http-stream-v1\","
            "\"connector-wss-v1\",\"public-udp-v1\",\"stats-v1\",\"token-stdin-v1\"]}\n");

  // A quote, a backslash, a line feed and a control character must all be escaped in a JSON
  // string. Unescaped, they would make parse() throw or give back another text.
  behaviour.version = "4.1\"\\\n\x01";
  // With no capabilities the report must still hold an empty array, not null or a missing key.
  behaviour.capabilities = {};
  auto report = nlohmann::json::parse(versionReport(behaviour));
  EXPECT_EQ(report["version"], behaviour.version);
  EXPECT_EQ(report["capabilities"], nlohmann::json::array());

  behaviour.capabilities = {"a\"b", "c"};
  report = nlohmann::json::parse(versionReport(behaviour));
  EXPECT_EQ(report["capabilities"], nlohmann::json::array({"a\"b", "c"}));
}

}  // namespace
}  // namespace orvane::devengine
