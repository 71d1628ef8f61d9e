// End to end with traffic: the real client, headless, runs development engines against the
// development gateway's tunnel server, with only the command line it builds; bytes sent to a
// tunnel's public side reach a local service in this test process and come back.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/process.h"
#include "test_http/http_client.h"
#include "testing/child_process.h"
#include "testing/client_test.h"
#include "testing/dev_engine.h"
#include "testing/eventually.h"
#include "testing/text_files.h"
#include "testing/traffic.h"

namespace orvane {
namespace {

using trafficJSON = nlohmann::json;  // not `json`: orvane::json is the client's own
using test_support::httpReply;

using test_support::eventually;

// Traffic through a real engine and the relay may take a while on a loaded machine.
constexpr std::chrono::seconds kTrafficLimit{30};

class TunnelTraffic : public test_support::headlessClientTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(headlessClientTest::SetUp());
    server = tunnelServer();
    ASSERT_FALSE(server.empty());
    httpFront = gw.control("GET", "/_dev/server").value("http_port", 0);
    writeConfig(server, gw.url());
    ASSERT_NO_FATAL_FAILURE(
        startClient({{"ORVANE_DEV_ENGINE_PIDS", pidFile}, {"ORVANE_DEV_ENGINE_ARGS", argsFile}}));
    ASSERT_NO_FATAL_FAILURE(waitForEngineAndSignIn(kTrafficLimit));
  }

  trafficJSON tunnelRecord(const std::string& name) {
    const trafficJSON state = trafficJSON::parse(api("GET", "state").body, nullptr, false);
    if (!state.is_object() || !state.contains("tunnels")) return nullptr;
    for (const trafficJSON& t : state["tunnels"]) {
      if (t.value("name", "") == name) return t;
    }
    return nullptr;
  }

  std::string logs(const std::string& id) { return api("GET", "tunnels/" + id + "/logs").body; }

  // The token the gateway holds for the tunnel ("" when it has none).
  std::string gatewayToken(const std::string& id) {
    for (const trafficJSON& t : gw.control("GET", "/_dev/tunnels")) {
      if (t.value("id", "") == id) return t.value("auth_token", "");
    }
    return "";
  }

  // How many times the log says the engine was admitted by the gateway.
  int admissions(const std::string& id) {
    // Counting works on one copy of the log, so lines added meanwhile cannot disturb the search.
    // The count is cumulative: an engine admitted, killed and admitted again gives 2.
    const std::string text = logs(id);
    int count = 0;
    for (size_t at = text.find("connected to " + server); at != std::string::npos;
         at = text.find("connected to " + server, at + 1)) {
      ++count;
    }
    return count;
  }

  // Creates the tunnel through the client, starts it and waits until its engine is admitted.
  trafficJSON startTunnel(const trafficJSON& body) {
    httpReply created = api("POST", "tunnels", body.dump());
    EXPECT_EQ(created.status, 200) << created.body;
    trafficJSON record = tunnelRecord(body["name"]);
    if (record.is_null()) return record;
    const std::string id = record["id"];
    httpReply started = api("POST", "tunnels/" + id + "/start");
    EXPECT_EQ(started.status, 200) << started.body;
    EXPECT_TRUE(eventually([&] { return admissions(id) >= 1; }, kTrafficLimit)) << logs(id);
    return record;
  }

  std::string pidFile = dir.at("engine-pids");
  std::string argsFile = dir.at("engine-args");
  std::string server;
  uint16_t httpFront = 0;
  test_support::localServices local;
};

// One tunnel of each protocol, each to its own local service: the public endpoint the tunnel
// record announces (what "Copy endpoint" copies) works.
TEST_F(TunnelTraffic, EachProtocolReachesItsLocalService) {
  const trafficJSON tcp = startTunnel({{"name", "game"},
                                       {"protocol", "tcp"},
                                       {"local_host", "127.0.0.1"},
                                       {"local_port", local.tcpPort()}});
  const trafficJSON udp = startTunnel({{"name", "voice"},
                                       {"protocol", "udp"},
                                       {"local_host", "127.0.0.1"},
                                       {"local_port", local.udpPort()}});
  const trafficJSON http =
      startTunnel({{"name", "my site"},
                   {"protocol", "http"},
                   {"local_url", "http://127.0.0.1:" + std::to_string(local.httpPort())}});
  ASSERT_FALSE(tcp.is_null() || udp.is_null() || http.is_null()) << api("GET", "state").body;

  const uint16_t tcpPort = tcp["public_port"];
  EXPECT_EQ(tcp["public_host"], "127.0.0.1:" + std::to_string(tcpPort));
  std::string error;
  EXPECT_EQ(test_support::tcpExchange(tcpPort, "hello\n", error), "hello\n") << error;

  const uint16_t udpPort = udp["public_port"];
  EXPECT_EQ(udp["public_host"], "127.0.0.1:" + std::to_string(udpPort));
  EXPECT_EQ(test_support::udpExchange(udpPort, "ping 1", std::chrono::seconds(10)), "ping 1");
  EXPECT_EQ(test_support::udpExchange(udpPort, std::string(1200, 'u'), std::chrono::seconds(10)),
            std::string(1200, 'u'));

  const std::string host = "my-site.localhost:" + std::to_string(httpFront);
  EXPECT_EQ(http["public_host"], "http://" + host);
  std::string answer = test_support::httpGet(httpFront, host, "/a/b?c=d", error);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK") << answer << error;
  EXPECT_NE(answer.find("GET /a/b?c=d host=" + host), std::string::npos) << answer;
  answer =
      test_support::httpGet(httpFront, "nobody.localhost:" + std::to_string(httpFront), "/", error);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found") << answer;
}

// The run's traffic figures while two connections are open and after they closed, counted on
// across a relaunch; the token on no command line. With the engine's new capabilities hidden
// (ORVANE_DEV_ENGINE_HIDE, as the entry "desktop_tests_hidden_caps" runs it) the tunnel works
// as it always did: the token on the command line, and no traffic figures.
TEST_F(TunnelTraffic, OpenConnectionsAndBytesAreCountedAndTheTokenStaysOffTheCommandLine) {
  const bool hidden = !platform::getEnv("ORVANE_DEV_ENGINE_HIDE").value_or("").empty();
  const trafficJSON tcp = startTunnel({{"name", "game"},
                                       {"protocol", "tcp"},
                                       {"local_host", "127.0.0.1"},
                                       {"local_port", local.tcpPort()}});
  ASSERT_FALSE(tcp.is_null());
  const std::string id = tcp["id"];
  const uint16_t publicPort = tcp["public_port"];
  const std::string token = gatewayToken(id);
  ASSERT_FALSE(token.empty());
  const auto traffic = [&] {
    const trafficJSON run = tunnelRecord("game").value("run_state", trafficJSON::object());
    return run.value("traffic", trafficJSON());
  };

  {
    test_support::heldConnection one(publicPort), two(publicPort);
    ASSERT_TRUE(one.connected() && two.connected());
    EXPECT_EQ(one.echo("hello from one\n"), "hello from one\n");
    EXPECT_EQ(two.echo(std::string(5000, 't')), std::string(5000, 't'));
    if (!hidden) {
      // A stats line every 2 s: within 5 s of the bytes.
      EXPECT_TRUE(eventually(
          [&] {
            const trafficJSON t = traffic();
            return t.is_object() && t.value("connections", 0) == 2 &&
                   t.value("bytes_in", 0) >= 5015 && t.value("bytes_out", 0) >= 5015;
          },
          std::chrono::seconds(5)))
          << traffic().dump();
    }
  }
  if (hidden) {
    EXPECT_TRUE(traffic().is_null()) << traffic().dump();
  } else {
    EXPECT_TRUE(eventually([&] { return traffic().value("connections", -1) == 0; },
                           std::chrono::seconds(10)))
        << traffic().dump();
    const trafficJSON t = traffic();
    EXPECT_EQ(t.value("accepted", 0), 2) << t.dump();
    EXPECT_EQ(t.value("bytes_in", 0), 5015) << t.dump();
    EXPECT_EQ(t.value("bytes_out", 0), 5015) << t.dump();
    EXPECT_FALSE(t.value("at", "").empty()) << t.dump();
    EXPECT_EQ(logs(id).find("[stats]"), std::string::npos) << "stats lines are not log lines";
  }

  // What the engine was given: the token only where the capability is hidden.
  const std::string args = test_support::readText(argsFile);
  EXPECT_EQ(args.find(token) == std::string::npos, !hidden) << args;
  EXPECT_EQ(args.find("--token-stdin") != std::string::npos, !hidden) << args;
  EXPECT_EQ(args.find("--stats-interval=2") != std::string::npos, !hidden) << args;
  // And what any local user reads of it (natively).
  const std::vector<int64_t> pids = test_support::devEnginePids(pidFile);
  ASSERT_EQ(pids.size(), 1u);
  if (!test_support::devEnginePath().ends_with(".exe")) {
    std::string cmdline = test_support::readText("/proc/" + std::to_string(pids[0]) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_NE(cmdline.find("--ui=false"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(token) == std::string::npos, !hidden) << cmdline;
  }
  if (hidden) return;

  // A relaunch carries the counts on.
  ASSERT_TRUE(test_support::killProcess(pids[0]));
  EXPECT_TRUE(eventually([&] { return admissions(id) == 2; }, std::chrono::seconds(40)))
      << logs(id);
  std::string error;
  EXPECT_EQ(test_support::tcpExchange(publicPort, "again\n", error), "again\n") << error;
  EXPECT_TRUE(eventually(
      [&] {
        const trafficJSON t = traffic();
        return t.value("accepted", 0) == 3 && t.value("bytes_in", 0) == 5021;
      },
      std::chrono::seconds(10)))
      << traffic().dump();
}

TEST_F(TunnelTraffic, ThirtyTwoConnectionsCarryAMebibyteEachWayIntact) {
  const trafficJSON tcp = startTunnel({{"name", "bulk"},
                                       {"protocol", "tcp"},
                                       {"local_host", "127.0.0.1"},
                                       {"local_port", local.tcpPort()}});
  ASSERT_FALSE(tcp.is_null());
  EXPECT_EQ(test_support::checkedEchoStreams(tcp["public_port"], 32, 1 << 20), "");
}

// Killed from outside, the engine is started again by the supervisor after its delay and the
// tunnel carries traffic again; a stopped tunnel's public side refuses connections.
TEST_F(TunnelTraffic, KilledEngineComesBackAndStopRefuses) {
  const trafficJSON tcp = startTunnel({{"name", "game"},
                                       {"protocol", "tcp"},
                                       {"local_host", "127.0.0.1"},
                                       {"local_port", local.tcpPort()}});
  ASSERT_FALSE(tcp.is_null());
  const std::string id = tcp["id"];
  const uint16_t publicPort = tcp["public_port"];
  std::string error;
  ASSERT_EQ(test_support::tcpExchange(publicPort, "one\n", error), "one\n") << error;
  // The gateway's view, as the window shows it: active and seen while the engine serves.
  constexpr const char* kNever = "0001-01-01T00:00:00Z";
  ASSERT_EQ(api("POST", "refresh").status, 200);
  trafficJSON seen = tunnelRecord("game");
  EXPECT_EQ(seen.value("status", ""), "active") << seen.dump();
  EXPECT_NE(seen.value("last_seen", kNever), kNever) << seen.dump();

  std::vector<int64_t> pids = test_support::devEnginePids(pidFile);
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_TRUE(test_support::killProcess(pids[0]));
  EXPECT_TRUE(eventually([&] { return test_support::tcpRefused(publicPort); }, kTrafficLimit))
      << "no engine, no public side";
  EXPECT_TRUE(eventually([&] { return admissions(id) == 2; }, std::chrono::seconds(40)))
      << logs(id);
  EXPECT_EQ(test_support::devEnginePids(pidFile).size(), 2u);
  EXPECT_EQ(test_support::tcpExchange(publicPort, "two\n", error), "two\n") << error;

  ASSERT_EQ(api("POST", "tunnels/" + id + "/stop").status, 200);
  EXPECT_TRUE(eventually([&] { return test_support::tcpRefused(publicPort); }, kTrafficLimit));
  // Stopped: inactive, last seen when its engine went.
  EXPECT_TRUE(eventually(
      [&] {
        seen = api("POST", "refresh").status == 200 ? tunnelRecord("game") : trafficJSON();
        return seen.value("status", "") == "inactive";
      },
      kTrafficLimit))
      << seen.dump();
  EXPECT_NE(seen.value("last_seen", kNever), kNever) << seen.dump();
}

// After a rotation the old token is refused (the engine says why and exits non-zero) and the
// engine the client starts with the new token serves.
TEST_F(TunnelTraffic, RotateRefusesTheOldTokenAndServesTheNew) {
  const trafficJSON tcp = startTunnel({{"name", "game"},
                                       {"protocol", "tcp"},
                                       {"local_host", "127.0.0.1"},
                                       {"local_port", local.tcpPort()}});
  ASSERT_FALSE(tcp.is_null());
  const std::string id = tcp["id"];
  const uint16_t publicPort = tcp["public_port"];
  const std::string oldToken = gatewayToken(id);
  ASSERT_FALSE(oldToken.empty());

  ASSERT_EQ(api("POST", "tunnels/" + id + "/rotate").status, 200);
  platform::ProcessSpec old;
  old.program = test_support::devEnginePath();
  old.args = {"--server",
              server,
              "--proto",
              "tcp",
              "--token",
              oldToken,
              "--id",
              "game",
              "--ui=false",
              "--host",
              "127.0.0.1",
              "--port",
              std::to_string(local.tcpPort())};
  old.captureOutput = true;
  old.diesWithParent = true;
  std::unique_ptr<platform::Process> engine = test_support::startOrFail(old);
  ASSERT_NE(engine, nullptr);
  test_support::KillAfter guard(*engine, test_support::kProcessLimit);
  const std::string said = test_support::withoutCR(test_support::readOutput(*engine));
  EXPECT_EQ(test_support::exitStatus(*engine, test_support::kProcessLimit),
            std::optional<uint32_t>(3))
      << said;
  EXPECT_NE(said.find("refused by " + server + ": the token is not a current tunnel token"),
            std::string::npos)
      << said;

  ASSERT_EQ(api("POST", "tunnels/" + id + "/start").status, 200);
  std::string error, echoed;
  EXPECT_TRUE(eventually(
      [&] {
        echoed = test_support::tcpExchange(publicPort, "rotated\n", error);
        return echoed == "rotated\n";
      },
      kTrafficLimit))
      << echoed << error << logs(id);
}

}  // namespace
}  // namespace orvane
