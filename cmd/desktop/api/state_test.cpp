/*
 * Compares the state document with exact JSON text, decodes it with decodeNativeState, and tests
 * formatUptime by itself. Tests change the app's fields directly, then ask for /api/state through
 * handleAPI. Building the document locks a.mu, so a test that takes the lock for a change must
 * release it before the request. The text kept for each tunnel between requests is tested by
 * comparing it with a document written from nothing.
 */
#include "api/state.h"

#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "api/api.h"
#include "platform/secrets.h"
#include "runner/run.h"
#include "state/app.h"
#include "state/secrets.h"
#include "testing/app_test.h"

namespace orvane {
namespace {

// Half a second is added before the division, so 499 ms gives 999 ms and "0s", while 500 ms gives
// "1s". Rounding comes before the split into units, so 59500 ms becomes 60 s and reads "1m0s", not
// "60s". Once there are hours the minutes are written even when zero: 360005 s is "100h0m5s".
TEST(Uptime, RoundsToWholeSecondsAndCountsHoursPastADay) {
  using namespace std::chrono;
  struct Case {
    nanoseconds elapsed;
    const char* want;
  };
  const Case cases[] = {
      {milliseconds(0), "0s"},
      {milliseconds(400), "0s"},
      {milliseconds(499), "0s"},
      {milliseconds(500), "1s"},
      {milliseconds(1500), "2s"},
      {seconds(59), "59s"},
      {milliseconds(59500), "1m0s"},
      {seconds(61), "1m1s"},
      {milliseconds(3599500), "1h0m0s"},
      {seconds(3600), "1h0m0s"},
      {hours(26) + minutes(3) + seconds(7), "26h3m7s"},
      {hours(100) + seconds(5), "100h0m5s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatUptime(c.elapsed), c.want) << c.elapsed.count();
}

class StateDocument : public test_support::appTest {
 protected:
  // The clock starts with the fixture, so the exact texts below can expect an uptime of "0s" while
  // the request comes within half a second.
  StateDocument() {
    a.cfg.Server = "gw.example:8882";
    a.cfg.WebBase = "https://gw.example";
    a.startedClock = std::chrono::steady_clock::now();
  }
  responseRecorder get() {
    request r;
    r.method = "GET";
    r.path = "/api/state";
    responseRecorder w;
    handleAPI(a, w, r);
    return w;
  }
};

TEST_F(StateDocument, SignedOut) {
  a.cfg.RememberToken = "";
  responseRecorder w = get();
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.header("Content-Type"), "application/json; charset=utf-8");
  // The whole text is compared, which fixes the key order and shows that "restore_retrying",
  // "session_refused" and "update" are left out while "user" is written as null.
  EXPECT_EQ(
      w.body,
      "{\"engine_error\":\"\",\"engine_ready\":false,\"saved_session\":false,\"server\":\"gw."
      "example:8882\","
      "\"tunnels\":[],\"uptime\":\"0s\",\"user\":null,\"web_base\":\"https://gw.example\"}\n");
  // "saved_session" asks only whether the remembered token is non-empty, so this value need not
  // decrypt to anything.
  a.cfg.RememberToken = "dpapi:AAAA";
  EXPECT_NE(get().body.find("\"saved_session\":true"), std::string::npos)
      << "restore not finished yet";
}

TEST_F(StateDocument, AnOfferedUpdateShowsItsVersionAndIsAbsentOtherwise) {
  a.update =
      releaseManifest{"2.4.0", "portwarren-orvane-desktop-2.4.0.exe", 10, std::string(64, 'a')};
  EXPECT_EQ(get().body,
            "{\"engine_error\":\"\",\"engine_ready\":false,\"saved_session\":false,\"server\":\"gw."
            "example:8882\",\"tunnels\":[],\"update\":{\"version\":\"2.4.0\"},\"uptime\":\"0s\","
            "\"user\":null,\"web_base\":\"https://gw.example\"}\n");
  // The same text must also pass the typed decoder, so that writer and reader agree on the shape
  // of "update".
  Result<nativeState> decoded = decodeNativeState(get().body);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().Update, std::optional<nativeUpdate>(nativeUpdate{"2.4.0"}));
  a.update.reset();
  EXPECT_EQ(get().body.find("update"), std::string::npos);
}

// The three tunnels cover the combinations: tn_a has neither token nor run, tn_b has both, and
// tn_c has a stored token that cannot be decrypted.
TEST_F(StateDocument, TunnelsWithTokensRunsAndTheirAbsence) {
  a.user = remoteUser{"u1", "an", "an@example.com", "user", false};
  remoteTunnel plain;
  plain.ID = "tn_a";
  plain.Name = "web";
  plain.Protocol = tunnelProtocol::http;
  plain.LocalHost = "127.0.0.1";
  plain.LocalPort = 8080;
  plain.LocalURL = "http://127.0.0.1:8080";
  plain.CreatedAt = parseRFC3339("2026-01-02T03:04:05.25+07:00").value();
  remoteTunnel running = plain;
  running.ID = "tn_b";
  running.Enabled = true;
  remoteTunnel unreadable = plain;
  unreadable.ID = "tn_c";
  unreadable.Enabled = false;
  a.tunnels = {plain, running, unreadable};
  {
    // The block ends the lock before get(), which locks a.mu again while the document is built.
    MutexLock lock(a.mu);
    storeTunnelToken(a, "tn_b", "token-b");
  }
  a.cfg.TunnelTokens["tn_c"] = std::string(platform::secretPrefix()) + "QUJD";
  a.cache.reset();  // as after a restart: tokens are decrypted on first use
  remoteTunnel runningTunnel;
  runningTunnel.ID = "tn_b";
  // The run is put in the table without being started, so its snapshot still reads "starting" with
  // pid 0 and no restarts.
  auto r = std::make_shared<run>(a, runningTunnel, "");
  a.runs["tn_b"] = r;

  responseRecorder w = get();
  Result<nativeState> s = decodeNativeState(w.body);
  ASSERT_TRUE(s.ok()) << s.error().text();
  ASSERT_EQ(s.value().Tunnels.size(), 3u);
  const nativeTunnel& ta = s.value().Tunnels[0];
  const nativeTunnel& tb = s.value().Tunnels[1];
  const nativeTunnel& tc = s.value().Tunnels[2];
  EXPECT_FALSE(ta.TokenSaved);
  EXPECT_FALSE(ta.RunState.has_value());
  EXPECT_TRUE(tb.TokenSaved);
  ASSERT_TRUE(tb.RunState.has_value());
  EXPECT_EQ(tb.RunState->Status, runState::starting);
  EXPECT_FALSE(tc.TokenSaved) << "a token that cannot be decrypted shows as not saved";
  // Showing the token as not saved does not remove it from the configuration.
  EXPECT_EQ(a.cfg.TunnelTokens.count("tn_c"), 1u);
  // The cast compares only the gateway's part of the tunnel, leaving the local flags out.
  EXPECT_EQ(static_cast<const remoteTunnel&>(tc), unreadable)
      << "every gateway field survives the round trip";
  EXPECT_EQ(s.value().User, a.user);
  EXPECT_EQ(s.value().Server, "gw.example:8882");

  // Key order of a tunnel: the gateway record, then the local flags; "enabled" only when sent.
  size_t first = w.body.find("{\"id\":\"tn_a\"");
  size_t second = w.body.find("{\"id\":\"tn_b\"");
  // The cut runs up to the start of tn_b and so takes in the comma between the two objects, which
  // is why the expected text ends in "},".
  std::string tunnelA = w.body.substr(first, second - first);
  EXPECT_EQ(tunnelA,
            "{\"id\":\"tn_a\",\"name\":\"web\",\"protocol\":\"http\",\"local_host\":\"127.0.0.1\","
            "\"local_port\":8080,"
            "\"local_url\":\"http://"
            "127.0.0.1:8080\",\"public_port\":0,\"public_host\":\"\",\"token_revoked\":false,"
            "\"status\":\"\",\"created_at\":\"2026-01-02T03:04:05.25+07:00\",\"last_seen\":\"0001-"
            "01-01T00:00:00Z\","
            "\"token_saved\":false},");
  // "since" varies from run to run, so a pattern stands for it. The two closing braces show that
  // "run_state" is the last key of the tunnel.
  EXPECT_TRUE(std::regex_search(
      w.body, std::regex(R"("token_saved":true,"run_state":\{"status":"starting",)"
                         R"("since":"[0-9T:.Z+-]+","pid":0,"restarts":0\}\})")))
      << w.body;
}

// Each tunnel's object is kept between requests and written again only when its local flags or
// its run change: after every kind of change the document is the one written from nothing.
TEST_F(StateDocument, TheKeptTunnelObjectsFollowEveryChange) {
  remoteTunnel t;
  t.Name = "game";
  t.Protocol = tunnelProtocol::tcp;
  t.LocalHost = "127.0.0.1";
  t.LocalPort = 25565;
  std::vector<remoteTunnel> list;
  // Out of ID order, with one ID twice (the gateway's list may do both).
  for (const char* id : {"tn_c", "tn_a", "tn_b", "tn_a"}) {
    t.ID = id;
    list.push_back(t);
  }
  a.tunnels = list;
  remoteTunnel runTunnel = t;
  runTunnel.ID = "tn_b";
  auto r = std::make_shared<run>(a, runTunnel, "");

  // The uptime may move on by a second between two requests, so it is blanked before documents are
  // compared.
  auto withoutUptime = [](const std::string& doc) {
    return std::regex_replace(doc, std::regex(R"("uptime":"[^"]*")"), "\"uptime\":\"\"");
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    const char* expect;  // text the document then holds
  };
  // The changes add up, each step starting from what the one before left. Some expected texts are
  // weak on purpose: after "unmarked" tn_c still has its mark, so "auto_start" is found either
  // way, and the comparison with the fresh document is what shows that tn_a lost its own.
  const Step steps[] = {
      {"first request", [] {}, R"("id":"tn_a")"},
      {"a token stored",
       [&] {
         MutexLock lock(a.mu);
         storeTunnelToken(a, "tn_a", "token-a");
       },
       R"("token_saved":true)"},
      {"the token forgotten",
       [&] {
         MutexLock lock(a.mu);
         forgetTunnelToken(a, "tn_a");
       },
       R"("token_saved":false)"},
      {"marked to start",
       [&] {
         a.cfg.AutoStart = {"tn_c", "tn_a"};
       },
       R"("auto_start":true)"},
      {"unmarked", [&] { a.cfg.AutoStart = {"tn_c"}; }, R"("auto_start":true)"},
      {"a run", [&] { a.runs["tn_b"] = r; }, R"("status":"starting")"},
      {"the run failed", [&] { r->markError(Error("engine gone")); },
       R"("last_error":"engine gone")"},
      {"the run gone", [&] { a.runs.clear(); }, R"("tunnels":[)"},
      {"a new list", [&] { a.tunnels = std::vector<remoteTunnel>{list[2]}; }, R"("id":"tn_b")"},
  };
  for (const Step& step : steps) {
    step.change();
    // This request must come before the list is rebuilt, as it is the one that can reuse text from
    // the previous step.
    std::string kept = get().body;
    a.tunnels = tunnelList(a.tunnels.records());  // the same list without what was kept
    std::string fresh = get().body;
    EXPECT_EQ(withoutUptime(kept), withoutUptime(fresh)) << step.name;
    EXPECT_NE(kept.find(step.expect), std::string::npos) << step.name << ": " << kept;
  }
}

// An explicit null counts as absent for both optional records, and a tunnel object may lack most
// of its keys. Text that is not JSON is an error and not an empty state.
TEST(NativeState, MissingRunStateAndNullUserDecodeAsAbsent) {
  Result<nativeState> s = decodeNativeState(
      R"({"engine_error":"x","engine_ready":true,"saved_session":true,"server":"s","tunnels":[{"id":"t","run_state":null}],"uptime":"5s","user":null,"web_base":"w"})");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s.value().User.has_value());
  ASSERT_EQ(s.value().Tunnels.size(), 1u);
  EXPECT_FALSE(s.value().Tunnels[0].RunState.has_value());
  EXPECT_TRUE(s.value().EngineReady);
  EXPECT_TRUE(s.value().SavedSession);
  EXPECT_EQ(s.value().EngineError, "x");
  EXPECT_FALSE(decodeNativeState("<html>").ok());
}

}  // namespace
}  // namespace orvane
