// Seed files and the gateway called directly, without the HTTP server.
#include "gateway.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::devgw {
namespace {

using nlohmann::json;

// Follows the same order as the HTTP server: begin first, and handle when the plan carries no
// reply. A planned delay or hang has no effect here.
Reply call(Gateway& gateway, const std::string& method, const std::string& target,
           const std::string& body = "", const std::string& bearer = "") {
  Request request{method, target, {}, body};
  // Header name and scheme are in lower case, so the signed-in calls below also depend on the
  // gateway accepting that spelling.
  if (!bearer.empty()) request.headers.push_back({"authorization", "bearer " + bearer});
  const Plan plan = gateway.begin(request);
  return plan.reply ? *plan.reply : gateway.handle(request);
}

TEST(DevGatewaySeed, ReadsAccountsWithTheirTunnels) {
  std::vector<Account> accounts;
  std::string error;
  ASSERT_TRUE(parseSeed(R"({"accounts":[
      {"username":"alice","password":"a-pass","role":"admin","tunnels":[
        {"name":"web","protocol":"HTTP","local_url":"http://127.0.0.1:3000","local_port":3000},
        {"name":"mc","protocol":"tcp","local_port":25565}]},
      {"username":"bob","password":"b-pass","must_change_password":true,"extra":1}]})",
                        accounts, error))
      << error;
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].username, "alice");
  EXPECT_EQ(accounts[0].role, "admin");
  EXPECT_EQ(accounts[0].email, "alice@dev.local");
  ASSERT_EQ(accounts[0].tunnels.size(), 2u);
  EXPECT_EQ(accounts[0].tunnels[0].protocol, "http");
  EXPECT_EQ(accounts[0].tunnels[1].local_host, "127.0.0.1");
  EXPECT_TRUE(accounts[1].must_change_password);
  EXPECT_EQ(accounts[1].role, "user");

  // A bare array is accepted too. The same vector is reused, so a size of 1 shows that parsing
  // replaces the earlier two accounts instead of adding to them.
  ASSERT_TRUE(parseSeed(R"([{"username":"solo","password":"x"}])", accounts, error)) << error;
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].username, "solo");
}

// Covers text that is not JSON, wrong containers, missing or empty fields, wrong types and an
// unknown protocol.
TEST(DevGatewaySeed, RefusesMalformedSeedsAndKeepsTheAccounts) {
  const char* cases[] = {
      "not json",
      R"({"users":[]})",
      R"({"accounts":{}})",
      R"([{"username":"","password":"x"}])",
      R"([{"username":"a"}])",
      R"([{"username":"a","password":5}])",
      R"([{"username":"a","password":"x","must_change_password":"yes"}])",
      R"([{"username":"a","password":"x","tunnels":[{"name":"t","protocol":"ftp"}]}])",
      R"([{"username":"a","password":"x","tunnels":{}}])",
      R"([42])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Starts from the two default accounts, so that the size check after the failed parse can tell
    // an untouched list from a cleared or partly filled one.
    std::vector<Account> accounts = defaultAccounts();
    std::string error;
    EXPECT_FALSE(parseSeed(text, accounts, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(accounts.size(), 2u);
  }
}

TEST(DevGatewaySeed, AnnouncedAccountIsTheFirstThatNeedNotChangeItsPassword) {
  // The second account's flag stays at its default, which has to be false for that account to be
  // picked.
  std::vector<Account> accounts(2);
  accounts[0].username = "first";
  accounts[0].must_change_password = true;
  accounts[1].username = "second";
  ASSERT_NE(demoAccount(accounts), nullptr);
  EXPECT_EQ(demoAccount(accounts)->username, "second");
  // When every account must change its password, the choice falls back to the first one; an empty
  // list gives null.
  accounts[1].must_change_password = true;
  EXPECT_EQ(demoAccount(accounts)->username, "first");
  EXPECT_EQ(demoAccount({}), nullptr);
  EXPECT_EQ(demoAccount(defaultAccounts())->password, "demo-password");
}

TEST(DevGatewaySeed, SeededTunnelsExistFromTheStartAndAgainAfterReset) {
  std::vector<Account> accounts;
  std::string error;
  ASSERT_TRUE(parseSeed(R"([{"username":"a","password":"p","tunnels":[
      {"name":"one","protocol":"tcp","local_port":1},
      {"name":"two","protocol":"udp","local_port":2}]}])",
                        accounts, error));
  Gateway gateway(GatewayConfig{accounts, ""});
  // Uses EXPECT because the ASSERT macros return void and cannot stand in a lambda that returns a
  // string.
  auto login = [&] {
    const Reply reply =
        call(gateway, "POST", "/api/v1/auth/login", R"({"username":"a","password":"p"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body)["data"]["token"].get<std::string>();
  };
  auto names = [&](const std::string& token) {
    std::vector<std::string> out;
    const Reply reply = call(gateway, "GET", "/api/v1/tunnels", "", token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const json body = json::parse(reply.body);
    for (const json& t : body["data"]) {
      out.push_back(t["name"]);
    }
    return out;
  };
  const std::string token = login();
  EXPECT_EQ(names(token), (std::vector<std::string>{"one", "two"}));
  const Reply tokens = call(gateway, "POST", "/api/v1/tunnels/sync", "", token);
  EXPECT_EQ(json::parse(tokens.body)["data"].size(), 2u);
  // The third tunnel is there to be lost: after the reset the list must be back to the two seeded
  // names.
  ASSERT_EQ(call(gateway, "POST", "/api/v1/tunnels", R"({"name":"three","protocol":"tcp"})", token)
                .status,
            201);
  ASSERT_EQ(call(gateway, "POST", "/_dev/reset").status, 200);
  // Signs in again instead of using `token`, because a reset also ends the sessions opened before
  // it.
  EXPECT_EQ(names(login()), (std::vector<std::string>{"one", "two"}));
}

// The token itself is valid, so the tunnel list answers 403 and not 401: the account is known but
// may not go on before its password is changed.
TEST(DevGatewayAccess, MustChangeAccountMayReadItsProfileButNotTunnels) {
  Gateway gateway(GatewayConfig{defaultAccounts(), ""});
  const Reply signedIn = call(gateway, "POST", "/api/v1/auth/login",
                              R"({"username":"must-change","password":"must-change"})");
  ASSERT_EQ(signedIn.status, 200);
  const std::string token = json::parse(signedIn.body)["data"]["token"];
  EXPECT_EQ(call(gateway, "GET", "/api/v1/profile", "", token).status, 200);
  EXPECT_EQ(call(gateway, "GET", "/api/v1/tunnels", "", token).status, 403);
}

}  // namespace
}  // namespace orvane::devgw
