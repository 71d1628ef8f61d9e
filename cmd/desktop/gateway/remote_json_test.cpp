// The gateway client against the development gateway, over real HTTP.
#include "gateway/remote_json.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "state/app.h"
#include "test_http/http_client.h"
#include "testing/app_test.h"
#include "testing/deep_json.h"

namespace orvane {
namespace {

// Reads back what the gateway recorded, so the tests judge the request as it arrived and not as
// the client built it.
class RemoteJSON : public test_support::gatewayAppTest {
 protected:
  // The headers of the last request the gateway received, by lower-case name.
  std::map<std::string, std::string> lastHeaders() {
    std::map<std::string, std::string> out;
    nlohmann::json reqs = gw.requests();
    // With nothing recorded the map stays empty, and the caller's comparison fails instead of a
    // JSON access.
    if (!reqs.is_array() || reqs.empty()) return out;
    for (const auto& h : reqs.back()["headers"])
      out[toLowerASCII(h["name"].get<std::string>())] = h["value"];
    return out;
  }
  std::string lastPath() {
    nlohmann::json reqs = gw.requests();
    return reqs.is_array() && !reqs.empty() ? reqs.back()["path"].get<std::string>() : "";
  }
};

TEST_F(RemoteJSON, BuildsTheURLBelowTheWebBaseWhateverItsTrailingSlashes) {
  // All three slashes have to go: removing just one would leave "//" in front of "/api/v1" and
  // change the recorded path.
  a.cfg.WebBase = gw.url() + "///";
  remoteUser u;
  // The made-up token is refused by the gateway itself, which shows that the request arrived and
  // that the gateway's own message comes back unchanged.
  Status s = remoteJSON(sessionAccess(a, "nope"), "GET", "/profile", std::nullopt, &u);
  EXPECT_EQ(s.text(), "invalid or expired session");
  EXPECT_EQ(lastPath(), "/api/v1/profile");
}

TEST_F(RemoteJSON, HeadersAndBearerRules) {
  std::string session = gw.login("demo", "demo-password");
  ASSERT_FALSE(session.empty());
  struct Case {
    const char* name;
    std::string jwt;
    std::string token;
    std::string wantAuthorization;  // empty: no header at all
  };
  const Case cases[] = {
      {"no token, no session", "", "", ""},
      {"session token when none is given", session, "", "Bearer " + session},
      {"given token wins over the session", "other-session", session, "Bearer " + session},
  };
  for (const Case& c : cases) {
    // Only the recorded headers matter in this loop, so the result of the call is dropped; a
    // refused session still leaves a request to inspect.
    a.jwt = c.jwt;
    (void)remoteJSON(sessionAccess(a, c.token), "GET", "/profile", std::nullopt,
                     static_cast<remoteUser*>(nullptr));
    auto h = lastHeaders();
    EXPECT_EQ(h.count("authorization") ? h["authorization"] : "", c.wantAuthorization) << c.name;
    EXPECT_EQ(h["accept"], "application/json") << c.name;
    EXPECT_EQ(h.count("content-type"), 0u) << c.name << ": no body, no Content-Type";
  }
  // The last case left "other-session" in a.jwt. The create call passes no token and relies on
  // this one, so the real session has to be put back first.
  a.jwt = session;
  tokenTunnel created;
  json::Value body = {{"name", "<web>"},
                      {"protocol", "tcp"},
                      {"local_host", "127.0.0.1"},
                      {"local_port", 25565},
                      {"local_url", ""}};
  ASSERT_TRUE(remoteJSON(sessionAccess(a), "POST", "/tunnels", body, &created).ok());
  // ID comes from the base record and AuthToken from the derived one, so the two checks together
  // cover the joined field list of tokenTunnel.
  EXPECT_FALSE(created.ID.empty());
  EXPECT_FALSE(created.AuthToken.empty());
  EXPECT_EQ(lastHeaders()["content-type"], "application/json");
  nlohmann::json reqs = gw.requests();
  EXPECT_EQ(
      reqs.back()["body"],
      R"({"local_host":"127.0.0.1","local_port":25565,"local_url":"","name":"\u003cweb\u003e","protocol":"tcp"})");
}

TEST_F(RemoteJSON, RepliesAndTheirErrors) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    std::string want;  // empty: success
  };
  // A path the gateway really serves, so a client that followed the redirect would get some other
  // reply than the 302 expected below.
  const std::string redirect = gw.url() + "/api/v1/tunnels";
  // The rows follow the order of decisions in remoteCall. A "null" body decodes to an envelope
  // without success, so it reports the status, while "[true]" fails to decode and reports invalid
  // data. "Success" with a capital must match the field "success". The 5 MiB body exceeds
  // kGatewayMaxReply, yet it must count as an invalid reply with its status, not as an unreachable
  // gateway.
  const Case cases[] = {
      {"success with null data",
       {{"status", 200}, {"body", R"({"success":true,"data":null})"}},
       ""},
      {"success without data", {{"status", 200}, {"body", R"({"Success":true})"}}, ""},
      {"empty body", {{"status", 200}, {"body", ""}}, "gateway trả về HTTP 200"},
      {"null body", {{"status", 200}, {"body", "null"}}, "gateway trả về HTTP 200"},
      {"refused with a message",
       {{"status", 200}, {"body", R"({"success":false,"error":"Sai mật khẩu"})"}},
       "Sai mật khẩu"},
      {"401 without a message",
       {{"status", 401}, {"body", R"({"success":false})"}},
       "gateway trả về HTTP 401"},
      {"success flag on an error status",
       {{"status", 500}, {"body", R"({"success":true})"}},
       "gateway trả về HTTP 500"},
      {"HTML 502",
       {{"status", 502}, {"body", "<html><body>Bad Gateway</body></html>"}},
       "gateway trả về dữ liệu không hợp lệ (HTTP 502)"},
      {"JSON of another shape",
       {{"status", 200}, {"body", "[true]"}},
       "gateway trả về dữ liệu không hợp lệ (HTTP 200)"},
      {"redirect not followed", {{"redirect", redirect}}, "gateway trả về HTTP 302"},
      {"body over 4 MiB",
       {{"oversize", 5 << 20}},
       "gateway trả về dữ liệu không hợp lệ (HTTP 200)"},
  };
  for (const Case& c : cases) {
    // Removes the previous row's fault, so that it cannot answer in place of this one.
    gw.control("DELETE", "/_dev/fault");
    nlohmann::json fault = c.fault;
    fault["path"] = "/api/v1/profile";
    gw.addFault(fault);
    remoteUser u;
    // A marker: both success rows carry no payload, and decoding must then leave the target as it
    // was.
    u.Username = "unchanged";
    Status s = remoteJSON(sessionAccess(a, "t"), "GET", "/profile", std::nullopt, &u);
    EXPECT_EQ(s.text(), c.want) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(u.Username, "unchanged") << c.name;
    }
  }
}

// The envelope keeps its data undecoded, so this reply passes remoteCall and fails only when
// remoteJSON decodes the payload into the record. The error is therefore the decoder's own and not
// the "invalid reply" text.
TEST_F(RemoteJSON, DataThatDoesNotFitTheRecordIsTheDecoderMessage) {
  gw.addFault({{"path", "/api/v1/profile"},
               {"status", 200},
               {"body", R"({"success":true,"data":{"must_change_password":"yes"}})"}});
  remoteUser u;
  Status s = remoteJSON(sessionAccess(a, "t"), "GET", "/profile", std::nullopt, &u);
  ASSERT_FALSE(s.ok());
  // Only the field's name is looked for, which leaves the decoder free to word the rest.
  EXPECT_NE(s.text().find("must_change_password"), std::string::npos) << s.text();
}

// The restore's "/profile" with a payload nested past the limit: refused like any reply that is not
// JSON, where it once ended the client at every start.
TEST_F(RemoteJSON, RepliesNestedPastTheLimitAreInvalid) {
  for (const test_support::depthCase& c : test_support::kDepthCases) {
    gw.control("DELETE", "/_dev/fault");
    // The envelope and the account are two of the levels.
    const std::string body = R"({"success":true,"data":{"username":"deep","x":)" +
                             test_support::nestedArrays(c.depth - 2) + "}}";
    gw.addFault({{"path", "/api/v1/profile"}, {"status", 200}, {"body", body}});
    remoteUser u;
    Status s = remoteJSON(sessionAccess(a, "t"), "GET", "/profile", std::nullopt, &u);
    // A body that is too deep already fails as an envelope, so the error names the HTTP status
    // although the payload is what is nested.
    EXPECT_EQ(s.text(), c.accepted ? "" : "gateway trả về dữ liệu không hợp lệ (HTTP 200)")
        << c.depth;
    // The refused payload also holds a username; an empty one here shows that nothing of it
    // reached the record.
    EXPECT_EQ(u.Username, c.accepted ? "deep" : "") << c.depth;
  }
}

TEST_F(RemoteJSON, TransportFailuresAreWrapped) {
  // A port nobody listens on.
  uint16_t closed;
  {
    test_support::portHolder holder;
    closed = holder.port();
  }
  a.cfg.WebBase = "http://127.0.0.1:" + std::to_string(closed);
  Status refused = remoteJSON(sessionAccess(a), "GET", "/profile");
  ASSERT_FALSE(refused.ok());
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(refused.text().rfind("không kết nối được gateway: ", 0), 0u) << refused.text();
  ASSERT_NE(refused.error().cause(), nullptr);
  // The text has to be exactly the prefix plus the cause's text, with nothing added between or
  // after them.
  EXPECT_EQ("không kết nối được gateway: " + refused.error().cause()->text(), refused.text());

  // The space makes the address unparsable, so remoteCall returns before it sends anything and the
  // "unreachable" prefix must be absent.
  a.cfg.WebBase = "http://bad host";
  Status unparsable = remoteJSON(sessionAccess(a), "GET", "/profile");
  ASSERT_FALSE(unparsable.ok());
  EXPECT_EQ(unparsable.text().find("không kết nối"), std::string::npos) << unparsable.text();
}

TEST_F(RemoteJSON, HangingGatewayEndsWithTheTimeLimit) {
  gw.addFault({{"path", "/api/v1/profile"}, {"hang", true}});
  auto start = std::chrono::steady_clock::now();
  // Calls remoteCall directly because remoteJSON has no parameter for the time limit.
  Result<json::Value> r = remoteCall(sessionAccess(a, "t"), "GET", "/profile", std::nullopt,
                                     std::chrono::milliseconds(1500));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("không kết nối được gateway: ", 0), 0u) << r.error().text();
  // The lower bound rules out a failure that came at once, such as a refused connection, which
  // would carry the same prefix. The upper bound shows that the 1.5 s given here was used and not
  // the default of 25 s.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// The real limit, once: a gateway that never answers is given up after 25 seconds.
TEST_F(RemoteJSON, RealTimeLimitIsTwentyFiveSeconds) {
  gw.addFault({{"path", "/api/v1/tunnels"}, {"hang", true}});
  auto start = std::chrono::steady_clock::now();
  // Goes through remoteJSON so that the default kGatewayTimeout applies, which makes this test run
  // for about 25 seconds.
  Status s = remoteJSON(sessionAccess(a), "GET", "/tunnels");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.text().rfind("không kết nối được gateway: ", 0), 0u) << s.text();
  EXPECT_GE(took, std::chrono::milliseconds(24500));
  EXPECT_LT(took, std::chrono::seconds(40));
}

}  // namespace
}  // namespace orvane
