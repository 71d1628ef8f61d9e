// Sign-in, sign-out and settings through the dispatcher, against the development gateway.
#include "api/account.h"

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/messages.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "state/app.h"
#include "state/validate.h"
#include "testing/api_call.h"
#include "testing/app_test.h"
#include "testing/deep_json.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

// Runs each test on a fresh app whose configuration is already on disk. Requests go through the
// API dispatcher, while the tests read and set the app's fields directly to arrange a situation or
// check its result.
class Account : public test_support::gatewayAppTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up only returns from that function; the macro makes this one
    // stop as well instead of going on with a half-built app.
    ASSERT_NO_FATAL_FAILURE(gatewayAppTest::SetUp());
    MutexLock lock(a.mu);
    // Writes the configuration once, so that file() has something to read before any request has
    // saved.
    ASSERT_TRUE(a.saveLocked().ok());
  }
  // Takes the route without its "/api/" prefix. The method comes last and defaults to POST;
  // reading the state document passes an empty body and "GET".
  responseRecorder post(const std::string& route, const std::string& body,
                        const std::string& method = "POST") {
    return test_support::callAPI(a, method, "/api/" + route, body);
  }
  std::string file() { return test_support::readText(a.configPath()); }
};

// The 400 cases stop in the handler before the gateway is asked, while the 401 cases carry the
// gateway's own text. The password of spaces belongs to the second group, which shows that it is
// not trimmed like the user name.
TEST_F(Account, LoginRefusals) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"not JSON", "username=demo", 400, "invalid request"},
      {"empty body", "", 400, "invalid request"},
      {"remember of the wrong type",
       R"({"username":"demo","password":"demo-password","remember":"yes"})", 400,
       "invalid request"},
      {"an array", "[]", 400, "invalid request"},
      {"user name of spaces", R"({"username":"   ","password":"x"})", 400,
       "Username và mật khẩu là bắt buộc"},
      {"no password", R"({"username":"demo"})", 400, "Username và mật khẩu là bắt buộc"},
      {"password of spaces is sent as is", R"({"username":"demo","password":"   "})", 401,
       "invalid username or password"},
      {"refused password", R"({"username":"demo","password":"wrong"})", 401,
       "invalid username or password"},
  };
  for (const Case& c : cases) {
    responseRecorder w = post("login", c.body);
    EXPECT_EQ(w.status, c.status) << c.name;
    // Compares the whole body, including the line break that writeJSONText adds after the JSON.
    EXPECT_EQ(w.body, json::encode(json::errorObject(c.error)) + "\n") << c.name;
    EXPECT_EQ(a.jwt, "") << c.name;
  }
  // Sets the flag for an oversized body by hand, so no large body has to be built. The path has no
  // "/api/" prefix, which handleAPI accepts because it strips the prefix only when present.
  request big;
  big.method = "POST";
  big.path = "login";
  big.bodyTooLarge = true;
  responseRecorder w = test_support::callAPI(a, big);
  EXPECT_EQ(w.body, "{\"error\":\"invalid request\"}\n");
}

// A request body nested past the limit is a body that is not JSON.
TEST_F(Account, LoginBodyNestedPastTheLimitIsInvalid) {
  for (const test_support::depthCase& c : test_support::kDepthCases) {
    // The surrounding object is itself one level, so the arrays supply depth - 1. An accepted
    // depth ends in 401 because the password is wrong: the body was decoded, the unknown key "x"
    // did no harm, and the gateway was asked.
    responseRecorder w = post("login", R"({"username":"demo","password":"wrong","x":)" +
                                           test_support::nestedArrays(c.depth - 1) + "}");
    EXPECT_EQ(w.status, c.accepted ? 401 : 400) << c.depth;
    EXPECT_EQ(w.body, json::encode(json::errorObject(c.accepted ? "invalid username or password"
                                                                : "invalid request")) +
                          "\n")
        << c.depth;
  }
}

TEST_F(Account, MustChangePasswordPointsAtTheWebBaseWithoutItsSlash) {
  // Set directly, because handleSettings would have trimmed the slash. The expected text has a
  // single slash before "client", so the trimming must happen while the message is built.
  a.cfg.WebBase = gw.url() + "/";
  responseRecorder w = post("login", R"({"username":"must-change","password":"must-change"})");
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.body, "{\"error\":\"Tài khoản cần đổi mật khẩu tại " + gw.url() +
                        "/client trước khi đăng nhập desktop\"}\n");
  EXPECT_EQ(a.jwt, "");
  EXPECT_FALSE(a.user.has_value());
}

TEST_F(Account, LoginRememberAndLogout) {
  // The upper-case key and the spaces around the name are deliberate: keys match whatever their
  // case, and the name is trimmed before it is sent.
  responseRecorder w =
      post("login", R"({"USERNAME":"  demo ","password":"demo-password","remember":true})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.body.find("\"saved_session\":true"), std::string::npos);
  EXPECT_NE(w.body.find("\"username\":\"demo\""), std::string::npos);
  std::string token = a.jwt;
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(file().find(token), std::string::npos)
      << "the session token is stored only in protected form";
  EXPECT_NE(file().find("\"remember_token\""), std::string::npos);

  // Without remember, a previous remembered session is removed.
  w = post("login", R"({"username":"demo","password":"demo-password","remember":false})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(file().find("remember_token"), std::string::npos);

  w = post("logout", "");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"ok\":true}\n");
  // nlohmann::json keeps object keys sorted, so the expected list is alphabetical whatever the
  // order in the file. The user name outlives the logout, while the remembered token and the
  // tunnel tokens leave no key behind.
  nlohmann::json onDisk = nlohmann::json::parse(file());
  std::vector<std::string> keys;
  for (auto& [k, v] : onDisk.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"server", "username", "web_base"}));
  EXPECT_EQ(a.jwt, "");
}

TEST_F(Account, FailedSynchronisationAfterSignInKeepsTheSession) {
  // The fault hits only the synchronisation path, so the sign-in itself succeeds and loadTunnels
  // is the step that fails.
  gw.addFault({{"path", "/api/v1/tunnels/sync"},
               {"status", 500},
               {"body", R"({"success":false,"error":"busy"})"}});
  responseRecorder w = post("login", R"({"username":"demo","password":"demo-password"})");
  EXPECT_EQ(w.status, 502);
  EXPECT_EQ(w.body, "{\"error\":\"không thể đồng bộ token tunnel: busy\"}\n");
  // The session was stored before the synchronisation started and is not rolled back; the last
  // refresh works with it once the fault is gone.
  EXPECT_FALSE(a.jwt.empty());
  responseRecorder refreshed = post("refresh", "");
  EXPECT_EQ(refreshed.status, 502) << "the fault lasts";
  gw.control("DELETE", "/_dev/fault");
  refreshed = post("refresh", "");
  EXPECT_EQ(refreshed.status, 200);
}

// A remembered sign-in whose token cannot reach the file: signed in, not remembered, and the reply
// says so. The state document's "saved_session" and the file on disk agree, before and after the
// disk recovers.
TEST_F(Account, SignInThatCannotBeRememberedSaysSoAndIsNotShownAsSaved) {
  const std::string remember = R"({"username":"demo","password":"demo-password","remember":true})";
  ASSERT_EQ(post("login", remember).status, 200);
  // Holds the token of the first sign-in. The failed save further down must leave exactly this
  // content in place.
  const std::string before = file();
  ASSERT_NE(before.find("\"remember_token\""), std::string::npos);

  // Unwritable whoever runs the test: a folder where the temporary file goes.
  const std::string tmp = a.configPath() + ".tmp";
  // Creates the folder with another one inside it, so the temporary path can neither be opened as
  // a file nor be replaced like an empty folder.
  ASSERT_TRUE(platform::createDirectories(platform::joinPath(tmp, "in-the-way")).ok());
  responseRecorder w = post("login", remember);
  EXPECT_EQ(w.status, 500);
  nlohmann::json reply = nlohmann::json::parse(w.body);
  const std::string error = reply.value("error", "");
  // rfind with position 0 matches only at the start, so this checks the prefix; the cause wrapped
  // behind it is checked next.
  EXPECT_EQ(error.rfind(api_text::kSignInNotRemembered, 0), 0u) << w.body;
  EXPECT_NE(error.find(tmp), std::string::npos) << "the cause names the file: " << w.body;
  EXPECT_EQ(file(), before) << "nothing was written";

  nlohmann::json state = nlohmann::json::parse(post("state", "", "GET").body);
  EXPECT_EQ(state["user"]["username"], "demo") << "signed in";
  // The file still holds the first sign-in's token at this point, but the handler has cleared the
  // one in memory, and that is what the document reports.
  EXPECT_EQ(state["saved_session"], false);
  EXPECT_FALSE(a.jwt.empty());

  // Once the disk takes writes again, the next save leaves no remembered session behind.
  std::error_code ec;
  // The error_code form does not throw. If the folder stayed, the check on the file's content
  // below would fail instead.
  std::filesystem::remove_all(test_support::fsPath(tmp), ec);
  // Refreshing serves as the next save: it synchronises the tunnels and writes the configuration,
  // now without a remembered token.
  ASSERT_EQ(post("refresh", "").status, 200);
  EXPECT_EQ(file().find("remember_token"), std::string::npos) << file();
  EXPECT_EQ(nlohmann::json::parse(post("state", "", "GET").body)["saved_session"], false);
}

TEST_F(Account, Settings) {
  // Set by hand so that a request which wrongly resets it can be noticed.
  a.engineReady = true;
  // The added slash makes the text differ from the stored web base, yet the two are equal after
  // trimming, so this must not count as a change.
  std::string same =
      R"({"server":")" + a.cfg.Server + R"(","web_base":")" + a.cfg.WebBase + R"(/"})";
  responseRecorder w = post("settings", same);
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_TRUE(a.engineReady) << "identical settings keep the engine ready";

  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // Missing keys leave both strings empty, and the server's error is the one reported because the
  // server is validated first. The bad web base therefore comes with a good server, or its own
  // check would not be reached.
  const Case refusals[] = {
      {"missing keys", "{}", std::string(state_text::kServer)},
      {"bad server", R"({"server":"host only","web_base":"https://w.example"})",
       std::string(state_text::kServer)},
      {"bad web base", R"({"server":"h.example:1","web_base":"ftp://w.example"})",
       std::string(state_text::kWebBasePrefix) + std::string(state_text::kLocalURL)},
      {"wrong type", R"({"server":1})", "invalid request"},
  };
  for (const Case& c : refusals) {
    w = post("settings", c.body);
    EXPECT_EQ(w.status, 400) << c.name;
    EXPECT_EQ(w.body, json::encode(json::errorObject(c.error)) + "\n") << c.name;
  }

  w = post("settings", R"({"server":"  h.example:9000 ","web_base":"https://w.example///"})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_FALSE(a.engineReady);
  EXPECT_EQ(a.cfg.Server, "h.example:9000");
  EXPECT_EQ(a.cfg.WebBase, "https://w.example");
  EXPECT_NE(file().find("\"web_base\": \"https://w.example\""), std::string::npos);

  a.cfg.RememberToken = "dpapi:AAAA";  // remembered but not signed in, e.g. after a failed restore
  w = post("settings", R"({"server":"h.example:1","web_base":"https://w.example"})");
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(w.body, "{\"error\":\"Đăng xuất trước khi đổi gateway\"}\n");
  // Swaps one half of the condition for the other: first a remembered token without a session, now
  // a session without a remembered token. Each alone must block the change.
  a.cfg.RememberToken.clear();
  a.jwt = "session";
  w = post("settings", R"({"server":"bad","web_base":"https://w.example"})");
  EXPECT_EQ(w.status, 400) << "validation comes before the session check";
  w = post("settings", R"({"server":"h.example:1","web_base":"https://w.example"})");
  EXPECT_EQ(w.status, 409);
}

TEST_F(Account, SettingsSaveFailureIsReportedAfterTheValuesApply) {
  // Points the app at a folder that does not exist, so the save fails while the request itself is
  // valid.
  a.dir = data.at("missing-folder");
  responseRecorder w =
      post("settings", R"({"server":"h.example:1","web_base":"https://w.example"})");
  EXPECT_EQ(w.status, 500);
  EXPECT_NE(w.body.find("missing-folder"), std::string::npos) << w.body;
  // The new address stays in memory although the reply was 500, because the handler assigns the
  // values before it saves and does not restore the old ones.
  EXPECT_EQ(a.cfg.Server, "h.example:1");
}

}  // namespace
}  // namespace orvane
