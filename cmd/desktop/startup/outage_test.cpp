// End-to-end tests of a client that starts while its gateway is away: the real executable,
// headless, with a remembered sign-in and a marked tunnel, against the development gateway seen
// through a port that is closed for a while (testing/gateway_outage.h), or the gateway answering
// 503, or refusing the session.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gateway/reconnect.h"
#include "platform/env.h"
#include "test_http/http_client.h"
#include "testing/client_test.h"
#include "testing/desktop_process.h"
#include "testing/eventually.h"
#include "testing/gateway_outage.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test_support::desktopProcess;
using test_support::eventually;
using test_support::httpReply;

constexpr const char* kRunning = R"("auto_start":true,"run_state":{"status":"running")";
constexpr const char* kNotRestored = "[desktop] remembered sign-in not restored: ";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A data directory with a remembered sign-in of "demo", one marked tcp tunnel and the engine
// installed, made by a first client against the gateway; then the web base is set to `webBase`.
class Outage : public test_support::headlessClientTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(headlessClientTest::SetUp());
    writeConfig("127.0.0.1:8882", gw.url());
    desktopProcess p({"-no-window"}, env());
    uint16_t port = p.waitForReady();
    ASSERT_NE(port, 0) << p.output();
    ASSERT_TRUE(eventually(
        [&] {
          return api(port, "GET", "state").body.find("\"engine_ready\":true") != std::string::npos;
        },
        60s))
        << p.output();
    ASSERT_EQ(api(port, "POST", "login",
                  R"({"username":"demo","password":"demo-password","remember":true})")
                  .status,
              200);
    httpReply created =
        api(port, "POST", "tunnels", R"({"name":"game","protocol":"tcp","local_port":25565})");
    ASSERT_EQ(created.status, 200) << created.body;
    id = nlohmann::json::parse(created.body)["tunnels"][0]["id"];
    ASSERT_EQ(api(port, "POST", "tunnels/" + id + "/autostart", R"({"enabled":true})").status, 200);
    ASSERT_EQ(api(port, "POST", "quit").status, 200);
    ASSERT_EQ(p.waitForExit(), std::optional<int>(0));
  }

  void useWebBase(const std::string& webBase) {
    nlohmann::json cfg = nlohmann::json::parse(test_support::readText(dir.at("config.json")));
    cfg["web_base"] = webBase;
    test_support::writeText(dir.at("config.json"), cfg.dump());
  }

  size_t profileRequests() {
    size_t n = 0;
    for (const auto& r : gw.requests()) n += r.value("path", "") == "/api/v1/profile";
    return n;
  }

  std::string id;
};

// The gateway cannot be reached when the client starts (a PC that boots before its network) and
// comes back on the same port 12 seconds later: the client signs in and the marked tunnel runs
// at the next try, with no one asking. The tries follow the back-off (about 2, 4, 8, 16 s, each
// within a fifth either way), so the gateway's return falls within a wait of up to 16 s + 20 %:
// the bound is that wait and the start of the tunnel, not a figure to meet (bench/all measures
// it).
TEST_F(Outage, MarkedTunnelRunsSoonAfterTheGatewayReturns) {
  test_support::gatewayOutage outage(gw.port());
  useWebBase(outage.url());
  desktopProcess p({"-no-window"}, env());
  uint16_t port = p.waitForReady();
  ASSERT_NE(port, 0) << p.output();

  ASSERT_TRUE(p.waitForLine(kNotRestored, 30s)) << p.output();
  std::string body = api(port, "GET", "state").body;
  EXPECT_NE(body.find("\"user\":null"), std::string::npos) << body;
  EXPECT_NE(body.find("\"restore_retrying\":\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"saved_session\":true"), std::string::npos) << body;
  std::this_thread::sleep_for(12s);
  EXPECT_EQ(count(p.output(), kNotRestored), 1u) << "one line for the whole outage\n" << p.output();
  EXPECT_NE(p.output().find("; trying again"), std::string::npos) << p.output();

  ASSERT_TRUE(outage.up());
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually(
      [&] {
        body = api(port, "GET", "state").body;
        return body.find(kRunning) != std::string::npos;
      },
      60s))
      << body << p.output();
  const auto took = std::chrono::steady_clock::now() - back;
  std::cout << "[ MEASURED ] gateway back to tunnel running: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LT(took, 25s);
  EXPECT_NE(p.output().find("[desktop] remembered sign-in restored for demo"), std::string::npos);
  EXPECT_EQ(body.find("restore_retrying"), std::string::npos) << body;
  ASSERT_EQ(api(port, "POST", "quit").status, 200);
  EXPECT_EQ(p.waitForExit(), std::optional<int>(0));
}

// How many attempts the schedule makes within `outage` (the first one at its start): at least
// as many as with every delay at its longest, at most as with every delay at its shortest.
std::pair<size_t, size_t> attemptsWithin(std::chrono::milliseconds outage) {
  auto attempts = [&](double unit) {
    size_t n = 1;
    std::chrono::milliseconds at{0};
    for (int failures = 1;; ++failures) {
      at += retryDelay(failures, unit);
      if (at > outage) return n;
      ++n;
    }
  };
  return {attempts(0.9999), attempts(0.0)};
}

// A gateway answering 503 for a while (12 s, or ORVANE_OUTAGE_SECONDS) is asked again on the
// growing schedule, not once and not in a loop; the engine it could not serve meanwhile is
// fetched once it answers. Prints how often "/profile" was asked and how long the tunnel took to
// run once the gateway answered.
TEST_F(Outage, GatewayAnswering503IsAskedAgainUntilItAnswers) {
  const std::chrono::seconds outageLength(
      std::stoi(platform::getEnv("ORVANE_OUTAGE_SECONDS").value_or("12")));
  useWebBase(gw.url());
  // The engine is fetched again at start, and fails while the gateway is away too.
  std::filesystem::remove(std::filesystem::u8path(dir.at("engine/portwarrenorvane-engine-v3.exe")));
  gw.control("DELETE", "/_dev/requests");
  gw.addFault({{"path", "/api/v1/profile"}, {"status", 503}});
  gw.addFault({{"path", "/downloads/portwarren-orvane.exe"}, {"status", 503}});
  desktopProcess p({"-no-window"}, env());
  uint16_t port = p.waitForReady();
  ASSERT_NE(port, 0) << p.output();
  ASSERT_TRUE(p.waitForLine(kNotRestored, 30s)) << p.output();
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(outageLength);
  // With 12 s: attempts at about 0, 2, 6 and perhaps 14 s (each delay strays by a fifth).
  const size_t asked = profileRequests();
  const auto [fewest, most] = attemptsWithin(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began));
  std::cout << "[ MEASURED ] \"/profile\" asked " << asked << " times in a " << outageLength.count()
            << " s outage\n";
  EXPECT_GE(asked, fewest);
  EXPECT_LE(asked, most + 1);  // the first attempt may come just before `began`
  std::string body = api(port, "GET", "state").body;
  EXPECT_NE(body.find("\"engine_ready\":false"), std::string::npos) << body;
  EXPECT_EQ(count(p.output(), kNotRestored), 1u) << p.output();

  gw.control("DELETE", "/_dev/fault");
  const auto back = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually(
      [&] {
        body = api(port, "GET", "state").body;
        return body.find(kRunning) != std::string::npos &&
               body.find("\"engine_ready\":true") != std::string::npos;
      },
      90s))
      << body << p.output();
  std::cout << "[ MEASURED ] gateway answering again to tunnel running: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - back)
                   .count()
            << " ms\n";
  ASSERT_EQ(api(port, "POST", "quit").status, 200);
  EXPECT_EQ(p.waitForExit(), std::optional<int>(0));
}

// A session the gateway refuses is asked for once, said once, and left for a person: the
// remembered token stays, nothing runs.
TEST_F(Outage, RefusedSessionIsSaidOnceAndNotAskedAgain) {
  useWebBase(gw.url());
  gw.control("POST", "/_dev/sessions/revoke", nlohmann::json::object());
  gw.control("DELETE", "/_dev/requests");
  desktopProcess p({"-no-window"}, env());
  uint16_t port = p.waitForReady();
  ASSERT_NE(port, 0) << p.output();
  std::optional<std::string> line = p.waitForLine(kNotRestored, 30s);
  ASSERT_TRUE(line) << p.output();
  EXPECT_EQ(line->find("trying again"), std::string::npos) << *line;
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(profileRequests(), 1u);
  EXPECT_EQ(count(p.output(), kNotRestored), 1u) << p.output();
  std::string body = api(port, "GET", "state").body;
  EXPECT_NE(body.find("\"saved_session\":true"), std::string::npos) << body;
  EXPECT_NE(body.find("\"session_refused\":true"), std::string::npos) << body;
  EXPECT_EQ(body.find("run_state"), std::string::npos) << body;
  ASSERT_EQ(api(port, "POST", "quit").status, 200);
  EXPECT_EQ(p.waitForExit(), std::optional<int>(0));
}

}  // namespace
}  // namespace orvane
