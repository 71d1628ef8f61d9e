// The development gateway driven over real HTTP, in-process: gateway API, faults, request log,
// development controls and the engine download.
#include "http_server.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway.h"
#include "test_http/http_client.h"

namespace orvane::devgw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::httpCall;
using test_support::httpConnection;
using test_support::httpReply;

// The `last_seen` expected of a tunnel that has just been created.
constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

// Runs a real server on a free port for each test, with the default accounts. Most helpers check
// the status themselves, so a test body can go straight to the part of the reply it cares about.
class GatewayServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(GatewayConfig{defaultAccounts(), ""}); }

  void start(GatewayConfig config) {
    // The old server holds a reference to the old gateway, so it has to stop before the gateway is
    // replaced.
    server_.reset();
    gateway_ = std::make_unique<Gateway>(std::move(config));
    server_ = std::make_unique<HttpServer>(*gateway_, ServerOptions{});
    std::string error;
    // A failure here returns from this helper alone. Called through SetUp it still keeps the test
    // body from running; called from a test body, the rest of that body goes on.
    ASSERT_TRUE(server_->start(error)) << error;
  }

  std::uint16_t port() const { return server_->port(); }

  // Status 0 means no complete reply arrived.
  httpReply call(const std::string& method, const std::string& target, const std::string& body = "",
                 const std::string& bearer = "") {
    // Opens a new connection for each call, so tests about keep-alive or a held connection must
    // use httpConnection themselves.
    httpCall request;
    request.method = method;
    request.target = target;
    request.body = body;
    request.bearer = bearer;
    return httpConnection(port()).exchange(request);
  }

  std::string login(const std::string& user = "demo",
                    const std::string& password = "demo-password") {
    const httpReply reply =
        call("POST", "/api/v1/auth/login", json{{"password", password}, {"username", user}}.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    const json body = reply.json();
    // A refused sign-in gives an empty token, so the test carries on and its later calls fail,
    // instead of an exception ending it here.
    return body.contains("data") ? body["data"].value("token", "") : "";
  }

  // Sends the full set of fields and returns the created record, including `auth_token`. An "http"
  // tunnel gets port 8080 and a local URL; the other protocols keep 25565 and an empty URL.
  json create(const std::string& token, const std::string& name,
              const std::string& protocol = "tcp") {
    json request{{"local_host", "127.0.0.1"},
                 {"local_port", 25565},
                 {"local_url", ""},
                 {"name", name},
                 {"protocol", protocol}};
    if (protocol == "http") {
      request["local_port"] = 8080;
      request["local_url"] = "http://127.0.0.1:8080";
    }
    const httpReply reply = call("POST", "/api/v1/tunnels", request.dump(), token);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.json()["data"];
  }

  // Sends an empty body whatever the method, which suits reads, deletes, sync and the token calls.
  // Returns just the `data` part of the envelope.
  json data(const std::string& method, const std::string& target, const std::string& token,
            int status = 200) {
    const httpReply reply = call(method, target, "", token);
    EXPECT_EQ(reply.status, status) << method << " " << target << ": " << reply.body;
    return reply.json()["data"];
  }

  // Installs one fault and expects 201. Faults add up within a test until they are cleared, reset
  // or used up.
  void fault(const json& fields) {
    const httpReply reply = call("POST", "/_dev/fault", fields.dump());
    ASSERT_EQ(reply.status, 201) << reply.body;
  }

  static void expectFailureEnvelope(const httpReply& reply, int status) {
    EXPECT_EQ(reply.status, status) << reply.body;
    const json body = reply.json();
    // Stops before the lookups below, which would throw on a reply that is not an object.
    ASSERT_TRUE(body.is_object()) << reply.body;
    EXPECT_EQ(body["success"], false);
    ASSERT_TRUE(body["error"].is_string()) << reply.body;
    EXPECT_FALSE(body["error"].get<std::string>().empty());
  }

  // Declared before `server_` so that it is destroyed after it; the server's threads may use the
  // gateway until the server has stopped.
  std::unique_ptr<Gateway> gateway_;
  std::unique_ptr<HttpServer> server_;
};

using DevGatewayAuth = GatewayServerTest;
using DevGatewayTunnels = GatewayServerTest;
using DevGatewayFaults = GatewayServerTest;
using DevGatewayRequests = GatewayServerTest;
using DevGatewayControls = GatewayServerTest;
using DevGatewayDownload = GatewayServerTest;
using DevGatewayConnections = GatewayServerTest;

TEST_F(DevGatewayAuth, LoginGivesTheUserAndASessionThatProfileAccepts) {
  const httpReply reply =
      call("POST", "/api/v1/auth/login", R"({"password":"demo-password","username":"demo"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json body = reply.json();
  EXPECT_EQ(body["success"], true);
  const json& user = body["data"]["user"];
  EXPECT_EQ(user["username"], "demo");
  EXPECT_EQ(user["must_change_password"], false);
  EXPECT_FALSE(user["id"].get<std::string>().empty());
  const std::string token = body["data"]["token"];
  ASSERT_FALSE(token.empty());

  // The profile has to equal the user object from the sign-in in every field, not just in the
  // name.
  EXPECT_EQ(data("GET", "/api/v1/profile", token), user);
  // Each sign-in opens its own session; the earlier one stays valid.
  const std::string second = login();
  EXPECT_NE(second, token);
  EXPECT_EQ(call("GET", "/api/v1/profile", "", token).status, 200);
  EXPECT_EQ(call("GET", "/api/v1/profile", "", second).status, 200);
}

// Wrong credentials give 401, and an unknown user gets the same status as a wrong password.
// Passwords are compared with their case. Bodies that cannot be a sign-in give 400, a user name of
// nothing but spaces among them.
TEST_F(DevGatewayAuth, RefusedSignInsAnswerWithAFailureEnvelope) {
  const struct {
    const char* body;
    int status;
  } cases[] = {
      {R"({"password":"wrong","username":"demo"})", 401},
      {R"({"password":"demo-password","username":"nobody"})", 401},
      {R"({"password":"DEMO-PASSWORD","username":"demo"})", 401},
      {R"({"username":"demo"})", 400},
      {R"({"password":"demo-password","username":"   "})", 400},
      {R"({"password":1,"username":"demo"})", 400},
      {"not json", 400},
      {"[]", 400},
      {"", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    expectFailureEnvelope(call("POST", "/api/v1/auth/login", c.body), c.status);
  }
}

// The flag does not block the sign-in. The session works for the profile, which repeats the flag
// so that a client can ask for a new password.
TEST_F(DevGatewayAuth, MustChangeAccountSignsInWithTheFlagSet) {
  const httpReply reply =
      call("POST", "/api/v1/auth/login", R"({"password":"must-change","username":"must-change"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json body = reply.json();
  EXPECT_EQ(body["data"]["user"]["must_change_password"], true);
  const std::string token = body["data"]["token"];
  EXPECT_EQ(data("GET", "/api/v1/profile", token)["must_change_password"], true);
}

TEST_F(DevGatewayAuth, EveryEndpointWantsAKnownBearerToken) {
  const std::string token = login();
  // A real tunnel, so that the routes with an id would succeed with a good token. A 401 there can
  // then come only from the token check.
  const std::string id = create(token, "guarded")["id"];
  const struct {
    const char* method;
    std::string target;
  } endpoints[] = {
      {"GET", "/api/v1/profile"},
      {"GET", "/api/v1/tunnels"},
      {"POST", "/api/v1/tunnels/sync"},
      {"POST", "/api/v1/tunnels"},
      {"DELETE", "/api/v1/tunnels/" + id},
      {"POST", "/api/v1/tunnels/" + id + "/token"},
      {"POST", "/api/v1/tunnels/" + id + "/token/revoke"},
  };
  for (const auto& e : endpoints) {
    SCOPED_TRACE(std::string(e.method) + " " + e.target);
    // The body is a valid create request, so the create route has no other ground for refusal. The
    // first call sends no token and the second an unknown one.
    expectFailureEnvelope(call(e.method, e.target, R"({"name":"x","protocol":"tcp"})"), 401);
    expectFailureEnvelope(call(e.method, e.target, R"({"name":"x","protocol":"tcp"})", "dgs_nope"),
                          401);
  }
  // None of the refused requests touched the tunnel.
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", token).size(), 1u);
}

// A body with a token ends that one session, and the other stays usable. An empty object ends all
// that are left.
TEST_F(DevGatewayAuth, RevokedSessionsAreRefused) {
  const std::string first = login();
  const std::string second = login();
  ASSERT_EQ(call("POST", "/_dev/sessions/revoke", json{{"token", first}}.dump()).status, 200);
  EXPECT_EQ(call("GET", "/api/v1/profile", "", first).status, 401);
  EXPECT_EQ(call("GET", "/api/v1/profile", "", second).status, 200);

  ASSERT_EQ(call("POST", "/_dev/sessions/revoke", "{}").status, 200);
  EXPECT_EQ(call("GET", "/api/v1/profile", "", second).status, 401);
}

TEST_F(DevGatewayTunnels, CreatedTunnelIsListedAndSyncGivesItsToken) {
  const std::string token = login();
  const json created = create(token, "mc");
  const std::string id = created["id"];
  // `rfind` with position 0 can match only at the start, so a result of 0 means the id begins with
  // "tn_".
  EXPECT_EQ(id.rfind("tn_", 0), 0u) << id;
  const std::string tunnelToken = created["auth_token"];
  EXPECT_FALSE(tunnelToken.empty());
  EXPECT_EQ(created["name"], "mc");
  EXPECT_EQ(created["protocol"], "tcp");
  EXPECT_EQ(created["local_host"], "127.0.0.1");
  EXPECT_EQ(created["local_port"], 25565);
  EXPECT_EQ(created["enabled"], true);
  EXPECT_EQ(created["status"], "inactive");
  EXPECT_EQ(created["token_revoked"], false);
  // For a tcp tunnel the public host carries the port: name, domain, then the number from
  // `public_port`.
  EXPECT_EQ(created["public_host"],
            "mc.tunnels.dev.local:" + std::to_string(created["public_port"].get<int>()));
  const std::string createdAt = created["created_at"];
  // The last six characters are the zone offset, which tells a local time with an offset from one
  // that ends in "Z".
  EXPECT_EQ(createdAt.substr(createdAt.size() - 6), "+07:00") << createdAt;
  EXPECT_EQ(created["last_seen"], kZeroTime);

  const json list = data("GET", "/api/v1/tunnels", token);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 1u);
  json expected = created;
  // The list must match the created record in everything but the token, which it leaves out; sync
  // is the call that hands tokens over.
  expected.erase("auth_token");
  EXPECT_EQ(list[0], expected);
  // Sync answers with an object from tunnel id to token. The nested braces make such an object,
  // because a pair that starts with a string is read as key and value.
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", token), json({{id, tunnelToken}}));

  // A second tunnel gets its own id, port and token.
  const json other = create(token, "voice", "udp");
  EXPECT_NE(other["id"], created["id"]);
  EXPECT_NE(other["public_port"], created["public_port"]);
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", token).size(), 2u);
}

// The name becomes a host label: "My Site" turns into "my-site". Unlike a tcp tunnel, the address
// starts with https and leaves out the port, while `public_port` still reports 443.
TEST_F(DevGatewayTunnels, HttpTunnelGetsAnHttpsAddress) {
  const json created = create(login(), "My Site", "http");
  EXPECT_EQ(created["public_host"], "https://my-site.tunnels.dev.local");
  EXPECT_EQ(created["public_port"], 443);
  EXPECT_EQ(created["local_url"], "http://127.0.0.1:8080");
}

// Bad input gives 400: blank or missing names, an unknown or missing protocol, a port given as
// text, and 70000, which is above the highest port, 65535. A name already in use gives 409, even
// with another protocol.
TEST_F(DevGatewayTunnels, CreateRefusesBadBodies) {
  const std::string token = login();
  create(token, "taken");
  const struct {
    const char* body;
    int status;
  } cases[] = {
      {R"({"name":"","protocol":"tcp","local_port":1})", 400},
      {R"({"name":"  ","protocol":"tcp","local_port":1})", 400},
      {R"({"protocol":"tcp","local_port":1})", 400},
      {R"({"name":"a","protocol":"ftp","local_port":1})", 400},
      {R"({"name":"a","local_port":1})", 400},
      {R"({"name":"a","protocol":"tcp","local_port":"80"})", 400},
      {R"({"name":"a","protocol":"tcp","local_port":70000})", 400},
      {R"(["name"])", 400},
      {"{", 400},
      {R"({"name":"taken","protocol":"udp","local_port":1})", 409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    expectFailureEnvelope(call("POST", "/api/v1/tunnels", c.body, token), c.status);
  }
  // Just "taken" is left, so none of the refused bodies created a tunnel.
  EXPECT_EQ(data("GET", "/api/v1/tunnels", token).size(), 1u);
}

// Follows one tunnel through its token states: issued, replaced, withdrawn and issued again. Sync
// is checked at each stage, since that is where a client would pick up the token.
TEST_F(DevGatewayTunnels, RotateReplacesTheTokenAndRevokeWithdrawsIt) {
  const std::string token = login();
  const json created = create(token, "game");
  const std::string id = created["id"];
  const std::string base = "/api/v1/tunnels/" + id;

  const json rotated = data("POST", base + "/token", token);
  EXPECT_EQ(rotated["id"], id);
  const std::string newToken = rotated["auth_token"];
  EXPECT_FALSE(newToken.empty());
  EXPECT_NE(newToken, created["auth_token"]);
  // The id maps to the new token alone, so the old one is no longer handed out.
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", token), json({{id, newToken}}));

  const json revoked = data("POST", base + "/token/revoke", token);
  EXPECT_EQ(revoked["token_revoked"], true);
  EXPECT_FALSE(revoked.contains("auth_token"));
  // A revoked tunnel is missing from the map altogether, not listed with an empty token. With no
  // other tunnel the answer is an empty object, not null.
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", token), json::object());
  EXPECT_EQ(data("GET", "/api/v1/tunnels", token)[0]["token_revoked"], true);

  // Rotating a revoked tunnel issues a token again.
  const json again = data("POST", base + "/token", token);
  EXPECT_EQ(again["token_revoked"], false);
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", token), json({{id, again["auth_token"]}}));
}

// A second tunnel is kept as a control, to show that deletion goes by id. Further calls on the
// deleted id, a second delete included, answer 404.
TEST_F(DevGatewayTunnels, DeleteRemovesOnlyThatTunnel) {
  const std::string token = login();
  const std::string gone = create(token, "gone")["id"];
  const std::string kept = create(token, "kept")["id"];
  data("DELETE", "/api/v1/tunnels/" + gone, token);
  const json list = data("GET", "/api/v1/tunnels", token);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], kept);
  const json tokens = data("POST", "/api/v1/tunnels/sync", token);
  EXPECT_FALSE(tokens.contains(gone));
  EXPECT_TRUE(tokens.contains(kept));

  for (const auto& [method, suffix] :
       {std::pair{"DELETE", ""}, std::pair{"POST", "/token"}, std::pair{"POST", "/token/revoke"}}) {
    SCOPED_TRACE(std::string(method) + suffix);
    expectFailureEnvelope(call(method, "/api/v1/tunnels/" + gone + suffix, "", token), 404);
  }
}

TEST_F(DevGatewayTunnels, AccountsSeeOnlyTheirOwnTunnels) {
  ASSERT_EQ(call("POST", "/_dev/accounts", R"({"username":"other","password":"pw"})").status, 201);
  const std::string demo = login();
  const std::string other = login("other", "pw");
  const std::string id = create(demo, "mine")["id"];

  EXPECT_EQ(data("GET", "/api/v1/tunnels", other), json::array());
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", other), json::object());
  // Another account's tunnel answers 404 just like one that does not exist, so the reply does not
  // reveal that the id is in use.
  expectFailureEnvelope(call("POST", "/api/v1/tunnels/" + id + "/token", "", other), 404);
  expectFailureEnvelope(call("DELETE", "/api/v1/tunnels/" + id, "", other), 404);
  // A second account may reuse the name.
  create(other, "mine");
  // Still one for the first account, so the tunnel of the same name went to the other account and
  // neither refused call removed anything.
  EXPECT_EQ(data("GET", "/api/v1/tunnels", demo).size(), 1u);
}

// The token is valid throughout, so the refusals are about routing. A known route with the wrong
// method gives 405, and an unknown path gives 404, also below a tunnel id.
TEST_F(DevGatewayTunnels, UnknownRoutesAndMethodsAreRefused) {
  const std::string token = login();
  expectFailureEnvelope(call("GET", "/api/v1/nothing", "", token), 404);
  expectFailureEnvelope(call("GET", "/elsewhere", "", token), 404);
  expectFailureEnvelope(call("GET", "/api/v1/tunnels/sync", "", token), 405);
  expectFailureEnvelope(call("GET", "/api/v1/auth/login", "", token), 405);
  expectFailureEnvelope(call("POST", "/api/v1/tunnels/x/other", "", token), 404);
}

// A body without a status is sent with 200, even when it is empty or not an envelope. A status
// without a body makes the gateway write a failure envelope of its own.
TEST_F(DevGatewayFaults, ReplaceTheAnswerWithTheirStatusBodyAndContentType) {
  const std::string token = login();
  const struct {
    json fields;
    int status;
    std::string body;  // "*" when only the envelope's shape is checked
    std::string contentType;
  } cases[] = {
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}, {"content_type", "text/html"}},
       502,
       "<html>bad gateway</html>",
       "text/html"},
      {{{"body", ""}}, 200, "", "application/json"},
      {{{"body", "null"}}, 200, "null", "application/json"},
      {{{"body", R"({"ok":true})"}}, 200, R"({"ok":true})", "application/json"},
      {{{"status", 401}, {"body", R"({"success":false})"}},
       401,
       R"({"success":false})",
       "application/json"},
      {{{"status", 503}}, 503, "*", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.dump());
    // The faults here have no limit and the oldest match answers first, so the one from the round
    // before would otherwise answer this request too.
    ASSERT_EQ(call("DELETE", "/_dev/fault").status, 200);
    json fields = c.fields;
    fields["path"] = "/api/v1/tunnels";
    fault(fields);
    const httpReply reply = call("GET", "/api/v1/tunnels", "", token);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Type"), c.contentType);
    // Holds for the empty body as well, which must announce a length of 0.
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    if (c.body == "*") {
      expectFailureEnvelope(reply, c.status);
    } else {
      EXPECT_EQ(reply.body, c.body);
    }
  }
}

// The method is matched without regard to case, and "?attempt=1" does not prevent a match. The
// path is compared as a whole: a fault on the sync route leaves its parent path alone.
TEST_F(DevGatewayFaults, MatchMethodAndPathButNotTheQuery) {
  const std::string token = login();
  fault({{"method", "post"}, {"path", "/api/v1/tunnels/sync"}, {"status", 500}});
  EXPECT_EQ(call("POST", "/api/v1/tunnels/sync?attempt=1", "", token).status, 500);
  EXPECT_EQ(call("GET", "/api/v1/tunnels", "", token).status, 200);
  EXPECT_EQ(call("POST", "/api/v1/tunnels", R"({"name":"a","protocol":"tcp"})", token).status, 201);
  // Development controls are never faulted.
  fault({{"path", "/_dev/requests"}, {"status", 500}});
  EXPECT_EQ(call("GET", "/_dev/requests").status, 200);
}

// The first fault answers twice and is used up, then the second answers once, and the fourth
// request gets the normal reply: 500, 500, 502, 200.
TEST_F(DevGatewayFaults, TimesLimitsHowOftenAFaultApplies) {
  const std::string token = login();
  // Faults queue up: the oldest matching one answers first.
  fault({{"path", "/api/v1/profile"}, {"status", 500}, {"times", 2}});
  fault({{"path", "/api/v1/profile"}, {"status", 502}, {"times", 1}});
  EXPECT_EQ(call("GET", "/api/v1/profile", "", token).status, 500);
  EXPECT_EQ(call("GET", "/api/v1/profile", "", token).status, 500);
  EXPECT_EQ(call("GET", "/api/v1/profile", "", token).status, 502);
  EXPECT_EQ(call("GET", "/api/v1/profile", "", token).status, 200);
}

// A valid create request is answered with 500, and the empty list afterwards shows that the fault
// replaced the work and not just the reply.
TEST_F(DevGatewayFaults, FaultedRequestNeverReachesTheGateway) {
  const std::string token = login();
  fault({{"method", "POST"}, {"path", "/api/v1/tunnels"}, {"status", 500}, {"times", 1}});
  EXPECT_EQ(call("POST", "/api/v1/tunnels", R"({"name":"a","protocol":"tcp"})", token).status, 500);
  EXPECT_EQ(data("GET", "/api/v1/tunnels", token), json::array());
}

TEST_F(DevGatewayFaults, HangHoldsTheConnectionWhileOthersAreServed) {
  const std::string token = login();
  fault({{"path", "/api/v1/profile"}, {"hang", true}});
  // Kept in a variable so that the connection stays open after the client has given up waiting;
  // `call` would close it.
  httpConnection hung(port());
  httpCall request;
  request.target = "/api/v1/profile";
  request.bearer = token;
  request.timeout = 300ms;
  // No answer in time, yet the connection stays open.
  EXPECT_EQ(hung.exchange(request).status, 0);
  EXPECT_FALSE(hung.closedByPeer(200ms));

  EXPECT_EQ(call("GET", "/api/v1/tunnels", "", token).status, 200);

  // Stopping the server ends the held connection instead of waiting for it.
  const auto stopping = std::chrono::steady_clock::now();
  // The held connection sits in a blocking read, which ends when `stop` shuts its socket down. The
  // fixture's destructor calls `stop` again later, which returns at once.
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
  EXPECT_TRUE(hung.closedByPeer(1s));
}

// The fault names neither a status nor a body, so the request is still handled normally. The delay
// and the changed content type apply on top of the real answer.
TEST_F(DevGatewayFaults, DelayHoldsTheNormalAnswerBack) {
  const std::string token = login();
  fault({{"path", "/api/v1/tunnels"}, {"delay_ms", 300}, {"content_type", "text/plain"}});
  const auto began = std::chrono::steady_clock::now();
  const httpReply reply = call("GET", "/api/v1/tunnels", "", token);
  // Only the lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/plain");
  EXPECT_EQ(reply.json()["data"], json::array());
}

// The size counts the whole body, here 5 * 1048576 = 5242880 bytes. It must still parse as JSON,
// so the padding has to be part of the envelope.
TEST_F(DevGatewayFaults, OversizeSendsAnEnvelopeOfExactlyThatLength) {
  const std::size_t size = 5u << 20;
  fault({{"path", "/api/v1/tunnels/sync"}, {"oversize", size}});
  const httpReply reply = call("POST", "/api/v1/tunnels/sync", "", login());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), size);
  EXPECT_EQ(reply.json()["success"], true);
}

// The fault is given without a query and still matches the download with "?version=4.2.0". The
// client reports the 302 itself and does not follow it, so nothing needs to listen at the target.
TEST_F(DevGatewayFaults, RedirectIsAnEmpty302WithLocation) {
  fault({{"path", "/downloads/portwarren-orvane.exe"}, {"redirect", "http://127.0.0.1:9/x"}});
  const httpReply reply = call("GET", "/downloads/portwarren-orvane.exe?version=4.2.0");
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("Location"), "http://127.0.0.1:9/x");
  EXPECT_EQ(reply.header("Content-Length"), "0");
  EXPECT_TRUE(reply.body.empty());
}

// A fault needs a path that starts with "/" and has no query, and at least one effect. Zero
// `times`, values of the wrong type and unknown keys are refused; the misspelled "stauts" shows
// that a typing error is reported instead of being ignored.
TEST_F(DevGatewayFaults, MalformedFaultsAreRefused) {
  const char* cases[] = {
      R"({"status":500})",
      R"({"path":"api/v1/tunnels","status":500})",
      R"({"path":"/api/v1/tunnels"})",
      R"({"path":"/api/v1/tunnels?x=1","status":500})",
      R"({"path":"/api/v1/tunnels","status":500,"times":0})",
      R"({"path":"/api/v1/tunnels","stauts":500})",
      R"({"path":"/api/v1/tunnels","status":"500"})",
      R"({"path":"/api/v1/tunnels","hang":1})",
      "[]",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    expectFailureEnvelope(call("POST", "/_dev/fault", body), 400);
  }
}

TEST_F(DevGatewayFaults, DeleteAndResetClearEveryFault) {
  fault({{"path", "/api/v1/auth/login"}, {"status", 500}});
  ASSERT_EQ(call("DELETE", "/_dev/fault").status, 200);
  // The helper expects a 200, so this sign-in is the check that the fault is gone.
  login();
  fault({{"path", "/api/v1/auth/login"}, {"status", 500}});
  ASSERT_EQ(call("POST", "/_dev/reset").status, 200);
  login();
}

TEST_F(DevGatewayRequests, RecordsRequestsOldestFirstWithOriginalHeaderNames) {
  const std::string token = login();
  // Drops the sign-in from the log, so that the two requests below are the only entries.
  ASSERT_EQ(call("DELETE", "/_dev/requests").status, 200);

  httpCall first;
  first.method = "POST";
  first.target = "/api/v1/tunnels?probe=1";
  first.body = R"({"name":"a","protocol":"tcp"})";
  first.bearer = token;
  first.headers = {{"X-Odd-CASE", "yes"}, {"Content-Type", "application/json"}};
  ASSERT_NE(httpConnection(port()).exchange(first).status, 0);
  call("GET", "/api/v1/profile", "", token);

  // Calls to the development controls are not recorded: neither the clearing above nor this read
  // shows up in the two entries.
  const json log = data("GET", "/_dev/requests", "");
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["method"], "POST");
  // The log keeps the query, although faults and routes are matched without it.
  EXPECT_EQ(log[0]["path"], "/api/v1/tunnels?probe=1");
  EXPECT_EQ(log[0]["body"], first.body);
  const json& headers = log[0]["headers"];
  // Headers are logged as a list of name and value pairs, so the test searches it by exact
  // spelling, which would show a name changed to lower case.
  auto has = [&](const std::string& name, const std::string& value) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const json& h) { return h["name"] == name && h["value"] == value; });
  };
  EXPECT_TRUE(has("X-Odd-CASE", "yes")) << headers.dump();
  EXPECT_TRUE(has("Authorization", "Bearer " + token)) << headers.dump();
  EXPECT_TRUE(has("Content-Type", "application/json")) << headers.dump();
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(log[1]["path"], "/api/v1/profile");
  EXPECT_EQ(log[1]["body"], "");

  ASSERT_EQ(call("DELETE", "/_dev/requests").status, 200);
  EXPECT_EQ(data("GET", "/_dev/requests", ""), json::array());
}

// Patches fields a client cannot set through the gateway API calls in these tests, such as the
// status and the time last seen, and reads them back through the normal list.
TEST_F(DevGatewayControls, PatchedTunnelShowsTheChangesAndToken) {
  const std::string token = login();
  const std::string id = create(token, "orig")["id"];
  const std::string patch = "/_dev/tunnels/" + id;

  ASSERT_EQ(call("POST", patch,
                 R"({"name":"renamed","status":"active","public_port":31000,"enabled":false,)"
                 R"("last_seen":"2024-01-02T03:04:05.5+07:00"})")
                .status,
            200);
  json tunnel = data("GET", "/api/v1/tunnels", token)[0];
  EXPECT_EQ(tunnel["name"], "renamed");
  EXPECT_EQ(tunnel["status"], "active");
  EXPECT_EQ(tunnel["public_port"], 31000);
  EXPECT_EQ(tunnel["enabled"], false);
  EXPECT_EQ(tunnel["last_seen"], "2024-01-02T03:04:05.5+07:00");

  // A removed token leaves the tunnel out of the sync without marking it revoked.
  ASSERT_EQ(call("POST", patch, R"({"auth_token":""})").status, 200);
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", token), json::object());
  EXPECT_EQ(data("GET", "/api/v1/tunnels", token)[0]["token_revoked"], false);
  ASSERT_EQ(call("POST", patch, R"({"auth_token":"set-elsewhere"})").status, 200);
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", token), json({{id, "set-elsewhere"}}));

  // Null takes the field out of the record altogether, which lets a client be tested against a
  // reply that lacks it.
  ASSERT_EQ(call("POST", patch, R"({"enabled":null})").status, 200);
  EXPECT_FALSE(data("GET", "/api/v1/tunnels", token)[0].contains("enabled"));

  expectFailureEnvelope(call("POST", patch, R"({"colour":"red"})"), 400);
  // The name is valid but the port is text, so the whole patch has to be refused before anything
  // is stored.
  expectFailureEnvelope(call("POST", patch, R"({"local_port":"80","name":"half"})"), 400);
  EXPECT_EQ(data("GET", "/api/v1/tunnels", token)[0]["name"], "renamed");  // nothing half-applied
  expectFailureEnvelope(call("POST", "/_dev/tunnels/tn_missing", R"({"name":"x"})"), 404);
}

// An id may hold characters that a URL cannot carry as they are. It is shown unescaped in lists
// and in the sync, but has to be escaped in a path. An id already in use gives 409 and an empty
// one 400.
TEST_F(DevGatewayControls, PatchedIdIsUniqueAndRoutesByItsEscapedForm) {
  const std::string token = login();
  const std::string id = create(token, "one")["id"];
  const std::string other = create(token, "two")["id"];

  ASSERT_EQ(call("POST", "/_dev/tunnels/" + id, R"({"id":"a b%c"})").status, 200);
  EXPECT_EQ(data("GET", "/api/v1/tunnels", token)[0]["id"], "a b%c");
  EXPECT_EQ(data("POST", "/api/v1/tunnels/sync", token).count("a b%c"), 1u);
  expectFailureEnvelope(call("POST", "/_dev/tunnels/" + other, R"({"id":"a b%c"})"), 409);
  expectFailureEnvelope(call("POST", "/_dev/tunnels/" + other, R"({"id":""})"), 400);

  // "%20" decodes to a space and "%25" to a percent sign, so the path names the id "a b%c".
  // Decoding happens once: the "%c" that results is left as it is.
  data("DELETE", "/api/v1/tunnels/a%20b%25c", token);
  json left = data("GET", "/api/v1/tunnels", token);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], other);
}

TEST_F(DevGatewayControls, ResetReturnsToTheStartingAccountsAndForgetsEverythingElse) {
  ASSERT_EQ(call("POST", "/_dev/accounts",
                 R"({"username":"extra","password":"pw","must_change_password":true})")
                .status,
            201);
  const httpReply extra =
      call("POST", "/api/v1/auth/login", R"({"password":"pw","username":"extra"})");
  // Shows that the added account worked before the reset, so that the 401 further down can be put
  // down to the reset.
  EXPECT_EQ(extra.json()["data"]["user"]["must_change_password"], true);
  const std::string old = login();
  create(old, "before-reset");
  call("GET", "/api/v1/profile", "", old);

  ASSERT_EQ(call("POST", "/_dev/reset").status, 200);
  // The account added at run time is gone, and so is the old session, although its user still
  // exists.
  EXPECT_EQ(call("POST", "/api/v1/auth/login", R"({"password":"pw","username":"extra"})").status,
            401);
  EXPECT_EQ(call("GET", "/api/v1/profile", "", old).status, 401);
  // Only the two refused requests since the reset are recorded.
  const json log = data("GET", "/_dev/requests", "");
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["path"], "/api/v1/auth/login");
  EXPECT_EQ(log[1]["path"], "/api/v1/profile");
  const std::string fresh = login();
  // The starting accounts have no tunnels, so the one made before the reset must not come back
  // with the new session.
  EXPECT_EQ(data("GET", "/api/v1/tunnels", fresh), json::array());
}

// Adds a temporary engine file that is removed after the test. It holds one path, so a test should
// call writeEngine once.
class DevGatewayDownloadFile : public GatewayServerTest {
 protected:
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::string writeEngine(const std::string& bytes) {
    // A writable array, because mkstemp replaces the X characters in place with the name it
    // picked.
    char name[] = "/tmp/dev-gateway-engine-XXXXXX";
    const int fd = ::mkstemp(name);
    // EXPECT and not ASSERT, since the function returns a value.
    EXPECT_GE(fd, 0);
    ::close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << bytes;
    return path_;
  }
  std::string path_;
};

// The default configuration names no engine file, so the route answers 404 until one is supplied.
TEST_F(DevGatewayDownload, AnswersNotFoundWithoutAnEngineFile) {
  const httpReply reply = call("GET", "/downloads/portwarren-orvane.exe?version=4.2.0");
  EXPECT_EQ(reply.status, 404);
  // The route lives outside the API base.
  EXPECT_EQ(call("GET", "/api/v1/downloads/portwarren-orvane.exe").status, 404);
}

TEST_F(DevGatewayDownloadFile, ServesTheEngineFileAsRawBytes) {
  // The length is given because the text contains a zero byte, where a plain C string would end: 2
  // + 1 + 1 + 1 + 7 = 12 bytes.
  const std::string bytes("MZ\0\x01\xff engine", 12);
  // Replaces the server that SetUp started with one that has an engine file; the helpers then use
  // the new port.
  start(GatewayConfig{defaultAccounts(), writeEngine(bytes)});
  for (const char* target :
       {"/downloads/portwarren-orvane.exe?version=4.2.0", "/downloads/portwarren-orvane.exe"}) {
    SCOPED_TRACE(target);
    const httpReply reply = call("GET", target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, bytes);
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
  }
  // The file is read at each request, so tests may replace it between downloads.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << "second";
  EXPECT_EQ(call("GET", "/downloads/portwarren-orvane.exe").body, "second");

  // Removing the engine makes the route answer 404 even though the file is still on disk. An
  // upload then takes its place.
  ASSERT_EQ(call("DELETE", "/_dev/engine").status, 200);
  EXPECT_EQ(call("GET", "/downloads/portwarren-orvane.exe").status, 404);
  ASSERT_EQ(call("PUT", "/_dev/engine", "uploaded bytes").status, 200);
  EXPECT_EQ(call("GET", "/downloads/portwarren-orvane.exe").body, "uploaded bytes");
  // Reset goes back to the file given at start.
  ASSERT_EQ(call("POST", "/_dev/reset").status, 200);
  // The upload did not write to the configured file, which still holds "second".
  EXPECT_EQ(call("GET", "/downloads/portwarren-orvane.exe").body, "second");
}

// The same connection object carries three requests in turn. The fourth asks for a close: it must
// still be answered, and the server then ends the connection.
TEST_F(DevGatewayConnections, KeepAliveServesSeveralRequestsOnOneConnection) {
  const std::string token = login();
  httpConnection connection(port());
  httpCall request;
  request.target = "/api/v1/tunnels";
  request.bearer = token;
  for (int i = 0; i < 3; ++i) {
    const httpReply reply = connection.exchange(request);
    ASSERT_NE(reply.status, 0) << reply.error;
    EXPECT_EQ(reply.status, 200);
  }
  request.headers = {{"Connection", "close"}};
  ASSERT_NE(connection.exchange(request).status, 0);
  EXPECT_TRUE(connection.closedByPeer(2s));
}

TEST_F(DevGatewayConnections, ServesManyConnectionsAtOnce) {
  // Idle keep-alive connections must not hold up the others.
  std::vector<std::unique_ptr<httpConnection>> idle;
  // Each of these takes a server thread that waits for a header that does not come.
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<httpConnection>(port()));
  // Atomic because the client threads add to it at the same time.
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) {
    // `i` is captured by value, since the loop changes it while the threads are running.
    clients.emplace_back([&, i] {
      httpCall request;
      request.method = "POST";
      request.target = "/api/v1/auth/login";
      request.body = R"({"password":"demo-password","username":"demo"})";
      const httpReply signedIn = httpConnection(port()).exchange(request);
      // A client that fails to sign in is not counted, and the total below shows it.
      if (signedIn.status != 200) return;
      httpCall create;
      create.method = "POST";
      create.target = "/api/v1/tunnels";
      // The clients share one account, where names must differ, so each uses its own, from "t0" to
      // "t15"; a repeated name would get 409.
      create.body = json{{"name", "t" + std::to_string(i)}, {"protocol", "tcp"}}.dump();
      create.bearer = signedIn.json()["data"]["token"];
      const httpReply created = httpConnection(port()).exchange(create);
      if (created.status == 201) ++served;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(served.load(), 16);
  // Counts on the gateway's side too, so a tunnel lost between concurrent creates would show even
  // if all 16 replies were 201.
  EXPECT_EQ(data("GET", "/api/v1/tunnels", login()).size(), 16u);
}

}  // namespace
}  // namespace orvane::devgw
