// The connection check end to end: the real client, headless, checks tunnels that development
// engines serve through the development gateway's tunnel server, to local services in this test
// process, some of them stopped or silent.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/messages.h"
#include "runner/messages.h"
#include "test_http/http_client.h"
#include "testing/client_test.h"
#include "testing/eventually.h"
#include "testing/traffic.h"

namespace orvane {
namespace {

using checkJSON = nlohmann::json;  // not `json`: orvane::json is the client's own
using test_support::eventually;
using test_support::httpReply;

constexpr std::chrono::seconds kEngineLimit{30};

class TunnelCheck : public test_support::headlessClientTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(headlessClientTest::SetUp());
    server = tunnelServer();
    ASSERT_FALSE(server.empty());
    writeConfig(server, gw.url());
    ASSERT_NO_FATAL_FAILURE(startClient());
    ASSERT_NO_FATAL_FAILURE(waitForEngineAndSignIn(kEngineLimit));
  }

  checkJSON tunnelRecord(const std::string& name) {
    const checkJSON state = checkJSON::parse(api("GET", "state").body, nullptr, false);
    if (!state.is_object() || !state.contains("tunnels")) return nullptr;
    for (const checkJSON& t : state["tunnels"]) {
      if (t.value("name", "") == name) return t;
    }
    return nullptr;
  }

  // Creates the tunnel, changes its record at the gateway by `patch` (when not null) and, when
  // asked, starts it and waits until the gateway admitted its engine.
  checkJSON createTunnel(const checkJSON& body, const checkJSON& patch, bool start) {
    httpReply created = api("POST", "tunnels", body.dump());
    EXPECT_EQ(created.status, 200) << created.body;
    checkJSON record = tunnelRecord(body["name"]);
    if (record.is_null()) return record;
    const std::string id = record["id"];
    if (!patch.is_null()) {
      gw.control("POST", "/_dev/tunnels/" + id, patch);
      EXPECT_EQ(api("POST", "refresh").status, 200);
      record = tunnelRecord(body["name"]);
    }
    if (!start) return record;
    httpReply started = api("POST", "tunnels/" + id + "/start");
    EXPECT_EQ(started.status, 200) << started.body;
    EXPECT_TRUE(eventually(
        [&] {
          return api("GET", "tunnels/" + id + "/logs").body.find("connected to " + server) !=
                 std::string::npos;
        },
        kEngineLimit))
        << api("GET", "tunnels/" + id + "/logs").body;
    return record;
  }

  std::string server;
};

// The statuses of the three steps and a piece of each step's text, or the whole text when it
// holds "{public}", which stands for the record's public address.
struct expectedStep {
  std::string status;
  std::string text;
};

constexpr std::string_view kPublicPlaceholder = "{public}";

TEST_F(TunnelCheck, StepsFollowTheLocalServiceTheEngineAndThePublicSide) {
  test_support::localServices local;
  // Ports where nothing listens: services that were there and are gone.
  uint16_t stoppedTCP = 0, stoppedUDP = 0, stoppedHTTP = 0;
  {
    test_support::localServices gone;
    stoppedTCP = gone.tcpPort();
    stoppedUDP = gone.udpPort();
    stoppedHTTP = gone.httpPort();
  }
  // A UDP port that takes datagrams and never answers.
  boost::asio::io_context io;
  boost::asio::ip::udp::socket silent(
      io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const uint16_t silentUDP = silent.local_endpoint().port();

  auto at = [](uint16_t p) { return "127.0.0.1:" + std::to_string(p); };
  auto url = [](uint16_t p) { return "http://127.0.0.1:" + std::to_string(p); };
  const std::string notRunning(api_text::kCheckNotRunning);
  const std::string connected(api_text::kCheckEngineOK);
  struct testCase {
    std::string name;
    checkJSON body;
    checkJSON patch;  // applied at the gateway before the start
    bool start;
    bool ok;
    std::vector<expectedStep> steps;  // local, engine, public
  };
  const std::vector<testCase> cases = {
      {"game",
       {{"protocol", "tcp"}, {"local_host", "127.0.0.1"}, {"local_port", local.tcpPort()}},
       nullptr,
       true,
       true,
       {{"ok", "Dịch vụ local " + at(local.tcpPort()) + " đang nhận kết nối."},
        {"ok", connected},
        {"ok", "Từ Internet vào được dịch vụ qua 127.0.0.1:"}}},
      {"game-down",
       {{"protocol", "tcp"}, {"local_host", "127.0.0.1"}, {"local_port", stoppedTCP}},
       {{"local_host", ""}},  // an empty host is the engine's 127.0.0.1
       true,
       false,
       {{"failed", "Không kết nối được dịch vụ local " + at(stoppedTCP) + ": "},
        {"ok", connected},
        {"failed", "Không vào được qua địa chỉ công khai {public}: " +
                       std::string(api_text::kCheckClosedAtOnce)}}},
      {"game-idle",
       {{"protocol", "tcp"}, {"local_host", "127.0.0.1"}, {"local_port", local.tcpPort()}},
       nullptr,
       false,
       false,
       {{"ok", at(local.tcpPort())},
        {"failed", notRunning},
        {"failed", "Không vào được qua địa chỉ công khai 127.0.0.1:"}}},
      {"site",
       {{"protocol", "http"}, {"local_url", url(local.httpPort())}},
       nullptr,
       true,
       true,
       {{"ok", "Dịch vụ web local " + url(local.httpPort()) + " trả lời HTTP 200."},
        {"ok", connected},
        {"ok", "Từ Internet vào được dịch vụ qua http://site.localhost:"}}},
      {"site-down",
       {{"protocol", "http"}, {"local_url", url(stoppedHTTP)}},
       nullptr,
       true,
       false,
       {{"failed", "Không kết nối được dịch vụ local " + url(stoppedHTTP) + ": "},
        {"ok", connected},
        {"failed", "Không vào được qua địa chỉ công khai http://site-down.localhost:"}}},
      {"voice",
       {{"protocol", "udp"}, {"local_host", "127.0.0.1"}, {"local_port", local.udpPort()}},
       nullptr,
       true,
       true,
       {{"ok", "Dịch vụ UDP local " + at(local.udpPort()) + " đã trả lời."},
        {"ok", connected},
        {"ok", "đã có trả lời"}}},
      {"voice-silent",
       {{"protocol", "udp"}, {"local_host", "127.0.0.1"}, {"local_port", silentUDP}},
       nullptr,
       true,
       true,
       {{"unknown", "UDP không xác nhận được"},
        {"ok", connected},
        {"unknown", "UDP không xác nhận"}}},
      {"voice-down",
       {{"protocol", "udp"}, {"local_host", "127.0.0.1"}, {"local_port", stoppedUDP}},
       nullptr,
       true,
       false,
       {{"failed", "Không có dịch vụ UDP nào nhận ở local " + at(stoppedUDP) + ": "},
        {"ok", connected},
        {"unknown", "UDP không xác nhận"}}},
  };
  for (const testCase& c : cases) {
    checkJSON body = c.body;
    body["name"] = c.name;
    const checkJSON record = createTunnel(body, c.patch, c.start);
    ASSERT_FALSE(record.is_null()) << c.name << ": " << api("GET", "state").body;
    const std::string id = record["id"];
    httpReply checked = api("POST", "tunnels/" + id + "/check");
    ASSERT_EQ(checked.status, 200) << c.name << ": " << checked.body;
    const checkJSON reply = checkJSON::parse(checked.body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << checked.body;
    EXPECT_EQ(reply.value("ok", !c.ok), c.ok) << c.name << ": " << checked.body;
    ASSERT_EQ(reply["steps"].size(), 3u) << checked.body;
    const char* names[] = {"local", "engine", "public"};
    for (size_t i = 0; i < 3; ++i) {
      const checkJSON& s = reply["steps"][i];
      EXPECT_EQ(s.value("name", ""), names[i]) << checked.body;
      EXPECT_EQ(s.value("status", ""), c.steps[i].status)
          << c.name << " " << names[i] << ": " << s.value("text", "");
      std::string want = c.steps[i].text;
      if (size_t at = want.find(kPublicPlaceholder); at != std::string::npos) {
        want.replace(at, kPublicPlaceholder.size(), record.value("public_host", ""));
        EXPECT_EQ(s.value("text", ""), want) << c.name << " " << names[i];
        continue;
      }
      EXPECT_NE(s.value("text", "").find(want), std::string::npos)
          << c.name << " " << names[i] << ": " << s.value("text", "");
    }
    // Nothing changed: the check is no action on the tunnel.
    const checkJSON after = tunnelRecord(c.name);
    EXPECT_EQ(after.contains("run_state"), c.start) << after.dump();
    if (c.start) (void)api("POST", "tunnels/" + id + "/stop");
  }
}

// A gateway that does not answer the synchronisation leaves the engine step unknown after the
// wait, and the check answers all the same.
TEST_F(TunnelCheck, ASlowGatewayLeavesTheEngineStepUnknown) {
  test_support::localServices local;
  const checkJSON record = createTunnel({{"name", "game"},
                                         {"protocol", "tcp"},
                                         {"local_host", "127.0.0.1"},
                                         {"local_port", local.tcpPort()}},
                                        nullptr, true);
  ASSERT_FALSE(record.is_null());
  const std::string id = record["id"];
  gw.addFault({{"method", "GET"}, {"path", "/api/v1/tunnels"}, {"delay_ms", 8000}, {"times", 1}});
  httpReply checked = api("POST", "tunnels/" + id + "/check");
  ASSERT_EQ(checked.status, 200) << checked.body;
  const checkJSON reply = checkJSON::parse(checked.body, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << checked.body;
  EXPECT_EQ(reply["steps"][0].value("status", ""), "ok") << checked.body;
  EXPECT_EQ(reply["steps"][1].value("status", ""), "unknown") << checked.body;
  EXPECT_EQ(reply["steps"][1].value("text", ""),
            "Engine đang chạy nhưng không hỏi được gateway: gateway không trả lời trong 4 giây")
      << checked.body;
  EXPECT_EQ(reply["steps"][2].value("status", ""), "ok") << checked.body;
  EXPECT_TRUE(reply.value("ok", false)) << "no step failed";
  (void)api("POST", "tunnels/" + id + "/stop");
}

// Public addresses the gateway sets that the check must not reach: more than a host and a port,
// or an address off the Internet that is not the tunnel server's. A listener there sees nothing.
TEST_F(TunnelCheck, APublicAddressOffTheInternetOrWithMoreThanHostAndPortIsNotReached) {
  test_support::localServices local;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listener(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.2"), 0));
  const std::string port = std::to_string(listener.local_endpoint().port());
  const std::string hostile = "http://admin:admin@127.0.0.2:" + port + "/cgi-bin/reboot?now=1&x=";
  auto say = []<class... Args>(fmt::format_string<Args...> format, Args&&... args) {
    return fmt::format(format, std::forward<Args>(args)...);
  };
  struct caseOf {
    std::string name;
    std::string protocol;
    std::string publicHost;
    std::string status;
    std::string text;
  };
  const std::vector<caseOf> cases = {
      {"reboot", "http", hostile, "failed",
       say(api_text::kCheckEndpointUnusable, api_text::kCheckEndpointLogin)},
      {"inside", "tcp", "127.0.0.2:" + port, "unknown",
       say(api_text::kCheckPublicNotTried, "127.0.0.2:" + port, "127.0.0.2",
           api_text::kCheckScopeLoopback)},
      {"lan", "tcp", "10.0.0.1:22", "unknown",
       say(api_text::kCheckPublicNotTried, "10.0.0.1:22", "10.0.0.1",
           api_text::kCheckScopePrivate)},
  };
  for (const caseOf& c : cases) {
    checkJSON body = {{"name", c.name}, {"protocol", c.protocol}};
    if (c.protocol == "http") {
      body["local_url"] = "http://127.0.0.1:" + std::to_string(local.httpPort());
    } else {
      body["local_host"] = "127.0.0.1";
      body["local_port"] = local.tcpPort();
    }
    const checkJSON record = createTunnel(body, {{"public_host", c.publicHost}}, false);
    ASSERT_FALSE(record.is_null()) << c.name;
    ASSERT_EQ(record.value("public_host", ""), c.publicHost);
    httpReply checked = api("POST", "tunnels/" + std::string(record["id"]) + "/check");
    ASSERT_EQ(checked.status, 200) << checked.body;
    const checkJSON reply = checkJSON::parse(checked.body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << checked.body;
    EXPECT_EQ(reply["steps"][2].value("status", ""), c.status) << c.name << ": " << checked.body;
    EXPECT_EQ(reply["steps"][2].value("text", ""), c.text) << c.name;
  }
  // Every connection the check made has been taken by the system by now: none is waiting.
  listener.non_blocking(true);
  boost::asio::ip::tcp::socket peer(io);
  boost::system::error_code ec;
  listener.accept(peer, ec);
  EXPECT_EQ(ec, boost::asio::error::would_block) << "the check connected to 127.0.0.2";
}

TEST_F(TunnelCheck, AnUnknownTunnelIsNotFoundAndOnlyPostChecks) {
  httpReply missing = api("POST", "tunnels/no-such-tunnel/check");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(checkJSON::parse(missing.body, nullptr, false),
            checkJSON({{"error", std::string(runner_text::kTunnelNotFound)}}));
  EXPECT_EQ(api("GET", "tunnels/no-such-tunnel/check").status, 404);
}

}  // namespace
}  // namespace orvane
