/*
 * Drives a real client process through its HTTP control API. SetUp comes first and has the gateway
 * serve the development engine. startClient then fills `client` and `port`, and the member api()
 * sends to that `port`, so it is of use only after startClient has succeeded. Signing in waits for
 * the engine, which the client reports in its state reply.
 */
#include "testing/client_test.h"

#include <nlohmann/json.hpp>

#include "testing/dev_engine.h"
#include "testing/eventually.h"
#include "testing/text_files.h"

namespace orvane::test_support {

void headlessClientTest::SetUp() {
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  serveDevEngine(gw);
}

headlessClientTest::envEntries headlessClientTest::env(const envEntries& extra) const {
  envEntries out = {{"PORTWARRENORVANE_DATA_DIR", dir.path()},
                    {"PORTWARRENORVANE_CONTROL_KEY", kClientKey},
                    {"HTTPS_PROXY", "http://127.0.0.1:1"},
                    {"HTTP_PROXY", "http://127.0.0.1:1"},
                    {"XDG_DATA_HOME", keys.path()}};
  // Appended, not merged: a name already listed above is then present twice, the extra entry last.
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

void headlessClientTest::writeConfig(const std::string& server, const std::string& webBase) const {
  writeText(dir.at("config.json"),
            nlohmann::json{{"server", server}, {"web_base", webBase}}.dump());
}

std::string headlessClientTest::tunnelServer() {
  const nlohmann::json relay = gw.control("GET", "/_dev/server");
  // EXPECT, because gtest's fatal ASSERT returns without a value and cannot be used in a function
  // returning a string.
  EXPECT_TRUE(relay.is_object()) << "the development gateway has no tunnel server";
  return relay.is_object() ? relay.value("server", "") : "";
}

void headlessClientTest::startClient(const envEntries& extra) {
  // On a second call the new process starts before the assignment destroys, and so kills, the old
  // one.
  client = std::make_unique<desktopProcess>(std::vector<std::string>{"-no-window", "-port", "0"},
                                            env(extra));
  // A failed ASSERT leaves only this function; the calling test runs on unless it checks for fatal
  // failures.
  ASSERT_TRUE(client->started()) << client->startError();
  port = client->waitForReady();
  ASSERT_NE(port, 0) << client->output();
}

void headlessClientTest::waitForEngineAndSignIn(std::chrono::seconds limit) {
  ASSERT_TRUE(eventually(
      [&] { return api("GET", "state").body.find("\"engine_ready\":true") != std::string::npos; },
      limit))
      << api("GET", "state").body;
  ASSERT_EQ(api("POST", "login", R"({"username":"demo","password":"demo-password"})").status, 200);
}

httpReply headlessClientTest::api(uint16_t port, const std::string& method,
                                  const std::string& route, const std::string& body) {
  httpCall c;
  c.method = method;
  c.target = "/api/" + route;
  c.headers = {{"Host", "127.0.0.1:" + std::to_string(port)}, {"X-Desktop-Key", kClientKey}};
  c.body = body;
  c.timeout = std::chrono::seconds(60);
  return sendHTTP(port, c);
}

}  // namespace orvane::test_support
