// Session restore and the tunnel synchronisation against the development gateway.
#include "gateway/session.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/remote_json.h"
#include "platform/secrets.h"
#include "runner/run.h"
#include "state/app.h"
#include "state/secrets.h"
#include "testing/app_test.h"
#include "testing/eventually.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

class Sync : public test_support::gatewayAppTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(gatewayAppTest::SetUp());
    session = gw.login("demo", "demo-password");
    ASSERT_FALSE(session.empty());
  }

  // Sets the session fields directly, without a sign-in request or a synchronisation, so the first
  // loadTunnels is the test's own.
  void signIn() {
    MutexLock lock(a.mu);
    a.jwt = session;
    a.user = remoteUser{"", "demo", "", "", false};
  }

  // Creates a tunnel at the gateway and returns its id.
  std::string create(const std::string& name, int port = 25565) {
    // Borrows the session for this one request and puts the previous token back, so a tunnel can
    // be created while the app counts as signed out.
    std::string saved = a.jwt;
    a.jwt = session;
    tokenTunnel t;
    json::Value body = {{"name", name},
                        {"protocol", "tcp"},
                        {"local_host", "127.0.0.1"},
                        {"local_port", port},
                        {"local_url", ""}};
    EXPECT_TRUE(remoteJSON(sessionAccess(a), "POST", "/tunnels", body, &t).ok());
    a.jwt = saved;
    return t.ID;
  }

  // Changes the tunnel at the gateway only; the client learns of it at its next loadTunnels.
  void patch(const std::string& id, const nlohmann::json& fields) {
    gw.control("POST", "/_dev/tunnels/" + id, fields);
  }

  std::shared_ptr<run> addRun(const std::string& id) {
    remoteTunnel t;
    t.ID = id;
    auto r = std::make_shared<run>(a, t, "");
    MutexLock lock(a.mu);
    a.runs[id] = r;
    return r;
  }
  bool hasRun(const std::string& id) {
    MutexLock lock(a.mu);
    return a.runs.count(id) != 0;
  }
  const remoteTunnel* find(const std::string& id) { return a.tunnels.find(id); }
  // Whether the gateway has received a request for the path (it logs one as it arrives, before
  // a fault's delay).
  bool received(const std::string& path) {
    for (const auto& r : gw.requests()) {
      if (r.value("path", "") == path) return true;
    }
    return false;
  }

  std::string session;
};

TEST_F(Sync, SignedOutMakesNoRequest) {
  // SetUp has already logged in over HTTP, so the log is emptied to make any later entry come from
  // loadTunnels.
  gw.control("DELETE", "/_dev/requests");
  EXPECT_TRUE(loadTunnels(a).ok());
  EXPECT_TRUE(gw.requests().empty());
}

TEST_F(Sync, FirstSyncStoresEveryTokenProtectedAndStopsNothing) {
  std::string web = create("web"), game = create("game");
  signIn();
  auto r = addRun(web);
  ASSERT_TRUE(loadTunnels(a).ok());
  ASSERT_EQ(a.tunnels.size(), 2u);
  EXPECT_TRUE(hasRun(web)) << "no token was stored before, so no run stops for token reasons";
  std::string file = test_support::readText(a.configPath());
  nlohmann::json tokens = gw.control("GET", "/_dev/tunnels");
  for (const auto& t : tokens) {
    EXPECT_EQ(file.find(t["auth_token"].get<std::string>()), std::string::npos)
        << "never a plain token on disk";
    EXPECT_EQ(tunnelToken(a, t["id"]), t["auth_token"].get<std::string>());
  }
  // Looks for the id followed by the protection prefix exactly as the saved JSON spaces them,
  // which shows that the stored value is the protected form.
  EXPECT_NE(file.find("\"" + game + "\": \"" + std::string(platform::secretPrefix())),
            std::string::npos)
      << file;
}

TEST_F(Sync, EmptyListOrNullDataForgetsEverything) {
  int n = 0;
  for (const char* body : {R"({"success":true,"data":[]})", R"({"success":true,"data":null})"}) {
    std::string id = create("t" + std::to_string(n++));
    signIn();
    ASSERT_TRUE(loadTunnels(a).ok());
    a.cfg.AutoStart = {id};
    a.cfg.LastSelected = id;
    auto r = addRun(id);
    gw.addFault({{"path", "/api/v1/tunnels"},
                 {"method", "GET"},
                 {"status", 200},
                 {"body", body},
                 {"times", 1}});
    ASSERT_TRUE(loadTunnels(a).ok()) << body;
    EXPECT_TRUE(a.tunnels.empty()) << body;
    EXPECT_TRUE(a.cfg.TunnelTokens.empty()) << body;
    EXPECT_TRUE(a.cache->empty()) << body;
    EXPECT_TRUE(a.cfg.AutoStart.empty()) << body;
    EXPECT_EQ(a.cfg.LastSelected, "") << body;
    EXPECT_FALSE(hasRun(id)) << body;
    EXPECT_EQ(r->snapshot().Status, runState::stopped) << body;
  }
}

TEST_F(Sync, StopRulesByWhatChanged) {
  struct Case {
    const char* name;
    nlohmann::json change;
    bool stopped;
  };
  const Case cases[] = {
      {"renamed", {{"name", "renamed"}}, true},
      {"other protocol", {{"protocol", "udp"}}, true},
      {"other local host", {{"local_host", "10.0.0.2"}}, true},
      {"other local port", {{"local_port", 25566}}, true},
      {"other local URL", {{"local_url", "http://127.0.0.1:1"}}, true},
      {"disabled", {{"enabled", false}}, true},
      {"enabled explicitly", {{"enabled", true}}, false},
      {"new public endpoint",
       {{"public_host", "elsewhere.example:4000"}, {"public_port", 4000}},
       false},
      {"gateway status", {{"status", "active"}}, false},
      {"token missing", {{"auth_token", ""}}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = create("c" + std::to_string(n++));
    signIn();
    ASSERT_TRUE(loadTunnels(a).ok()) << c.name;
    auto r = addRun(id);
    patch(id, c.change);
    ASSERT_TRUE(loadTunnels(a).ok()) << c.name;
    EXPECT_EQ(!hasRun(id), c.stopped) << c.name;
    EXPECT_EQ(r->snapshot().Status == runState::stopped, c.stopped) << c.name;
    ASSERT_NE(find(id), nullptr) << c.name;
    if (c.change.contains("auth_token")) {
      EXPECT_TRUE(find(id)->TokenRevoked) << c.name;
      EXPECT_EQ(a.cfg.TunnelTokens.count(id), 0u) << c.name;
      EXPECT_EQ(tunnelToken(a, id), "") << c.name;
    }
    MutexLock lock(a.mu);
    a.runs.clear();
  }
}

TEST_F(Sync, ChangedTokenStopsTheRunOnceThenIsKnown) {
  std::string id = create("rotating");
  signIn();
  ASSERT_TRUE(loadTunnels(a).ok());
  std::string before = tunnelToken(a, id);
  patch(id, {{"auth_token", "brand-new-token"}});
  // The run is added after the token change but before the client knows of it, so the next merge
  // finds a stored token that differs and stops the run.
  auto first = addRun(id);
  ASSERT_TRUE(loadTunnels(a).ok());
  EXPECT_FALSE(hasRun(id));
  EXPECT_EQ(tunnelToken(a, id), "brand-new-token");
  EXPECT_NE(before, "brand-new-token");
  auto second = addRun(id);
  // Stored and received token are now equal, so the merge skips this tunnel and the second run
  // goes on.
  ASSERT_TRUE(loadTunnels(a).ok());
  EXPECT_TRUE(hasRun(id)) << "the new token is already stored";
}

TEST_F(Sync, AutoStartKeepsKnownIdsInOrderAndDuplicateIdsTakeTheLater) {
  std::string one = create("one"), two = create("two");
  signIn();
  // The order is the reverse of creation and includes an unknown id, so the result {two, one}
  // shows both that the user's order is kept and that "gone" is filtered out.
  a.cfg.AutoStart = {two, "gone", one};
  a.cfg.LastSelected = one;
  ASSERT_TRUE(loadTunnels(a).ok());
  EXPECT_EQ(a.cfg.AutoStart, (std::vector<std::string>{two, one}));
  EXPECT_EQ(a.cfg.LastSelected, one);

  // A list that names one id twice: the later record is the one compared and kept in the index.
  auto r = addRun(one);
  nlohmann::json list = gw.control("GET", "/_dev/tunnels");
  nlohmann::json first, renamed;
  for (auto& t : list) {
    if (t["id"] == one) first = t;
  }
  renamed = first;
  renamed["name"] = "other-name";
  // The first entry equals the record the client already has and the token is unchanged, so only a
  // comparison with the later, renamed entry can stop the run.
  gw.addFault({{"path", "/api/v1/tunnels"},
               {"method", "GET"},
               {"status", 200},
               {"times", 1},
               {"body", nlohmann::json{{"success", true}, {"data", {first, renamed}}}.dump()}});
  ASSERT_TRUE(loadTunnels(a).ok());
  EXPECT_FALSE(hasRun(one)) << "the later duplicate is renamed";
  // Both entries carry the id of `one`; `two` is missing from this reply and does not count
  // towards the 2.
  EXPECT_EQ(a.tunnels.size(), 2u) << "the list itself keeps both entries";
}

TEST_F(Sync, FailuresChangeNothing) {
  std::string id = create("kept");
  signIn();
  ASSERT_TRUE(loadTunnels(a).ok());
  auto tunnelsBefore = a.tunnels;
  auto tokensBefore = a.cfg.TunnelTokens;
  struct Case {
    const char* name;
    nlohmann::json fault;
    std::string want;
  };
  // The first row fails before the tokens are requested. The second fails after the list has
  // arrived, and its text joins the sync prefix with the invalid-reply text for 502.
  const Case cases[] = {
      {"list refused",
       {{"path", "/api/v1/tunnels"},
        {"method", "GET"},
        {"status", 500},
        {"body", R"({"success":false,"error":"db down"})"}},
       "db down"},
      {"tokens refused",
       {{"path", "/api/v1/tunnels/sync"}, {"status", 502}, {"body", "<html>"}},
       "không thể đồng bộ token tunnel: gateway trả về dữ liệu không hợp lệ (HTTP 502)"},
  };
  for (const Case& c : cases) {
    gw.control("DELETE", "/_dev/fault");
    gw.addFault(c.fault);
    // Makes a merge visible: had the fetched list been applied in spite of the failure, the rename
    // would alter a.tunnels and stop the run.
    patch(id, {{"name", "changed-meanwhile"}});
    auto r = addRun(id);
    Status s = loadTunnels(a);
    EXPECT_EQ(s.text(), c.want) << c.name;
    EXPECT_EQ(a.tunnels, tunnelsBefore) << c.name;
    EXPECT_EQ(a.cfg.TunnelTokens, tokensBefore) << c.name;
    EXPECT_TRUE(hasRun(id)) << c.name;
  }
}

TEST_F(Sync, SignOutDuringTheRequestsWins) {
  create("x");
  signIn();
  gw.addFault({{"path", "/api/v1/tunnels/sync"}, {"delay_ms", 600}});
  auto pending = std::async(std::launch::async, [&] { return loadTunnels(a); });
  ASSERT_TRUE(test_support::eventually([&] { return received("/api/v1/tunnels/sync"); }));
  {
    MutexLock lock(a.mu);  // what signing out does to the session
    a.jwt.clear();
    a.user.reset();
    a.cfg.TunnelTokens.clear();
    a.cache.emplace();
    a.tunnels.clear();
  }
  Status s = pending.get();
  EXPECT_EQ(s.text(), "phiên đăng nhập đã thay đổi");
  MutexLock lock(a.mu);
  EXPECT_TRUE(a.tunnels.empty());
  EXPECT_TRUE(a.cfg.TunnelTokens.empty());
  EXPECT_EQ(a.jwt, "");
}

TEST_F(Sync, ProtectionFailureEndsTheMergeWithItsPartialEffect) {
  if (platform::secretPrefix() != "sodium:")
    GTEST_SKIP() << "only the key-file protection can be made to fail here";
  std::string gone = create("gone");
  signIn();
  ASSERT_TRUE(loadTunnels(a).ok());
  // One tunnel vanishes and one appears, so the merge first drops the old token and only then
  // reaches the new one, whose protection fails.
  gw.control("DELETE", "/_dev/tunnels/" + gone);
  std::string fresh = create("fresh");
  auto goneRun = addRun(gone);
  // A regular file takes the place of the data home, so no key file can be reached or created
  // below it.
  test_support::writeText(keyHome.at("blocker"), "x");
  test_support::ScopedEnv broken("XDG_DATA_HOME", keyHome.at("blocker"));
  // Read after the set-up is complete, so a difference later could only come from the failing
  // merge.
  std::string fileBefore = test_support::readText(a.configPath());
  Status s = loadTunnels(a);
  EXPECT_EQ(s.text().rfind("không thể bảo vệ token: ", 0), 0u) << s.text();
  EXPECT_EQ(a.cfg.TunnelTokens.count(gone), 0u) << "removals made before the failure stay";
  EXPECT_EQ(a.tunnels.size(), 1u) << "the list stays the previous one";
  EXPECT_EQ(a.tunnels[0].ID, gone);
  EXPECT_FALSE(hasRun(gone)) << "runs collected so far are stopped";
  EXPECT_EQ(test_support::readText(a.configPath()), fileBefore) << "not rewritten";
}

class Restore : public Sync {
 protected:
  void remember(const std::string& token) {
    a.cfg.RememberToken = protectSecret(token).value();
    ASSERT_TRUE(a.saveLocked().ok());
  }
};

TEST_F(Restore, RememberedSessionSignsInAndSynchronises) {
  std::string id = create("restored");
  remember(session);
  restoreSession(a);
  EXPECT_EQ(a.jwt, session);
  ASSERT_TRUE(a.user.has_value());
  EXPECT_EQ(a.user->Username, "demo");
  // The profile's name is copied into the configuration only when no user name was stored there.
  EXPECT_EQ(a.cfg.Username, "demo");
  ASSERT_EQ(a.tunnels.size(), 1u);
  EXPECT_FALSE(tunnelToken(a, id).empty());
}

// A sign-in that completes while the restore waits for the gateway keeps its own session.
TEST_F(Restore, ASignInDuringTheRestoreWins) {
  remember(session);
  gw.addFault({{"path", "/api/v1/profile"}, {"delay_ms", 600}, {"times", 1}});
  auto pending = std::async(std::launch::async, [&] { restoreSession(a); });
  ASSERT_TRUE(test_support::eventually([&] { return received("/api/v1/profile"); }));
  std::string fresh = gw.login("demo", "demo-password");
  {
    MutexLock lock(a.mu);  // what signing in does to the session
    a.jwt = fresh;
    a.user = remoteUser{"", "demo", "", "", false};
  }
  pending.get();
  MutexLock lock(a.mu);
  EXPECT_EQ(a.jwt, fresh);
}

TEST_F(Restore, RefusedOrUnusableTokensLeaveTheClientSignedOut) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  // The first two rows fail at the profile request and the third on MustChangePassword, although
  // its token is accepted. The last fails in unprotectSecret, before any request is made.
  const Case cases[] = {
      {"revoked at the gateway",
       [&] {
         remember(gw.login("demo", "demo-password"));
         gw.control("POST", "/_dev/sessions/revoke", nlohmann::json::object());
       }},
      {"gateway down",
       [&] {
         remember(gw.login("demo", "demo-password"));
         gw.addFault({{"path", "/api/v1/profile"}, {"status", 503}});
       }},
      {"must change password", [&] { remember(gw.login("must-change", "must-change")); }},
      {"undecryptable", [&] { a.cfg.RememberToken = "dpapi:AAAA"; }},
  };
  for (const Case& c : cases) {
    // The reset comes before prepare, so that it cannot undo the session or fault the row sets up.
    gw.control("POST", "/_dev/reset");
    c.prepare();
    // Taken after prepare, since each row stores its own token; a failed restore must keep it so
    // that a later attempt can use it.
    std::string stored = a.cfg.RememberToken;
    restoreSession(a);
    EXPECT_EQ(a.jwt, "") << c.name;
    EXPECT_FALSE(a.user.has_value()) << c.name;
    EXPECT_EQ(a.cfg.RememberToken, stored) << c.name << ": the remembered token stays";
  }
}

}  // namespace
}  // namespace orvane
