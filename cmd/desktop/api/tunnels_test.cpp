// The tunnel endpoints through the dispatcher, against the development gateway, with the
// development engine as the real engine process. The runs themselves are tested beside the runner
// (runner/run_test.cpp, runner/supervisor_test.cpp).
#include "api/tunnels.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/state.h"
#include "engine/engine.h"
#include "gateway/messages.h"
#include "gateway/session.h"
#include "platform/files.h"
#include "runner/run.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/secrets.h"
#include "testing/app_test.h"
#include "testing/dev_engine.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/text_files.h"
#include "testing/traffic.h"

namespace orvane {
namespace {

using test_support::eventually;
using njson = nlohmann::json;

// Signs in to the development gateway before each test and sends requests through handleAPI, as a
// real caller's would go. Tests read results back from the state document, the configuration file
// or the gateway's own list of requests. Runs are real processes, so those a test starts are noted
// in started for TearDown to wait on.
class Tunnels : public test_support::gatewayAppTest {
 protected:
  // A fatal assertion in the base SetUp only leaves that function, so ASSERT_NO_FATAL_FAILURE is
  // needed to stop here too. Directories and engine come before the login, so a test can start a
  // tunnel at once.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(gatewayAppTest::SetUp());
    ASSERT_TRUE(platform::createDirectories(data.at("engine")).ok());
    ASSERT_TRUE(platform::createDirectories(data.at("logs")).ok());
    ASSERT_TRUE(test_support::installSignedDevEngine(gw, enginePath(data.path())));
    {
      MutexLock lock(a.mu);
      a.cfg.Server = "localhost:8882";
      a.engineReady = true;
    }
    responseRecorder w = call("POST", "login", R"({"username":"demo","password":"demo-password"})");
    ASSERT_EQ(w.status, 200) << w.body;
  }
  // Waiting tasks hold their run (and through it this fixture's app) until they end: stop every
  // run and wait for them before the fixture goes away.
  void TearDown() override {
    // Every client is stopped before the waiting begins, because started mixes the runs of this
    // app with those of the restarted ones.
    stopAll(a);
    for (const std::unique_ptr<app>& b : restarts) stopAll(*b);
    // A weak pointer expires once the last owner lets go of the run, so this waits for the tasks
    // without keeping a run alive itself.
    for (const std::weak_ptr<run>& r : started) {
      EXPECT_TRUE(eventually([&] { return r.expired(); })) << "a waiting task outlived its stop";
    }
  }

  responseRecorder startTunnel(const std::string& id) {
    responseRecorder w = call("POST", "tunnels/" + id + "/start");
    // After a refused start there is no run to find and nothing is noted.
    if (std::shared_ptr<run> r = findRun(a, id)) started.push_back(r);
    return w;
  }

  responseRecorder call(const std::string& method, const std::string& route,
                        const std::string& body = "") {
    request r;
    r.method = method;
    // Routes are given without "/api/", for example "tunnels/<id>/start".
    r.path = "/api/" + route;
    r.body = body;
    responseRecorder w;
    handleAPI(a, w, r);
    return w;
  }
  // Creates a tunnel and returns its id.
  std::string create(const std::string& body) {
    responseRecorder w = call("POST", "tunnels", body);
    EXPECT_EQ(w.status, 200) << w.body;
    std::string id;
    njson doc = njson::parse(w.body);
    // The loop leaves the id of the last tunnel in the reply, so this relies on the gateway
    // listing the newest tunnel last.
    for (const auto& t : doc["tunnels"]) id = t["id"].get<std::string>();
    return id;
  }
  std::string createTCP(const std::string& name = "mc") {
    // The name is pasted into the JSON as it is, so it must not hold quotes or backslashes.
    return create(R"({"name":")" + name + R"(","protocol":"tcp","local_port":25565})");
  }
  // Looks a tunnel up by id in a fresh state document. A tunnel that is not listed gives JSON
  // null, which tests check with is_null() to see that it is gone.
  njson tunnelState(const std::string& id) {
    njson doc = njson::parse(call("GET", "state").body);
    for (const auto& t : doc["tunnels"]) {
      if (t["id"] == id) return t;
    }
    return nullptr;
  }
  njson logs(const std::string& id) {
    return njson::parse(call("GET", "tunnels/" + id + "/logs").body);
  }
  bool logsContain(const std::string& id, const std::string& text) {
    njson reply = logs(id);
    for (const auto& line : reply["lines"]) {
      if (line.get<std::string>().find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The last gateway request with this method to a path that begins with prefix.
  njson lastRequest(const std::string& method, const std::string& prefix, bool exact = false) {
    // Later matches overwrite earlier ones, and the result stays null when nothing matches. With
    // exact set, "/api/v1/tunnels" does not also match the paths of single tunnels below it.
    njson found;
    njson all = gw.requests();
    for (const auto& r : all) {
      std::string path = r.value("path", "");
      if (r.value("method", "") == method && (exact ? path == prefix : path.rfind(prefix, 0) == 0))
        found = r;
    }
    return found;
  }

  // A new client on the same data directory, as after a restart: loaded, its remembered session
  // restored and its marked tunnels started. Returns what the auto-start logged.
  std::string restart(const std::vector<std::string>& ids) {
    // Older clients stay in restarts until the fixture ends, since a run is built with a reference
    // to its app. They are not stopped here; a test that needs their runs gone calls stopAll
    // first.
    restarts.push_back(std::make_unique<app>());
    app& b = *restarts.back();
    b.dir = data.path();
    // ASSERT macros need a function that returns void, so a failed load is reported with
    // ADD_FAILURE.
    if (Status s = b.load(); !s.ok()) ADD_FAILURE() << s.text();
    {
      MutexLock lock(b.mu);
      // The engine file is already in the shared data directory; the new app object is told so by
      // hand, before the auto-start needs it.
      b.engineReady = true;
    }
    EXPECT_TRUE(restoreSession(b));
    ::testing::internal::CaptureStderr();
    // Only this call is captured, so lines logged while loading or restoring the session cannot
    // mix with the result.
    autoStartTunnels(b);
    std::string logged = ::testing::internal::GetCapturedStderr();
    for (const std::string& id : ids) {
      if (std::shared_ptr<run> r = findRun(b, id)) started.push_back(r);
    }
    return logged;
  }
  app& latest() { return *restarts.back(); }
  njson onDisk() { return njson::parse(test_support::readText(data.at("config.json"))); }

  test_support::ScopedEnv engineMode{"ORVANE_DEV_ENGINE", std::nullopt};
  std::vector<std::unique_ptr<app>> restarts;  // declared after a: destroyed first
  std::vector<std::weak_ptr<run>> started;
};

// Each accepted case is checked at the gateway, where the normalised values arrive, and in the
// reply, where the new token must show as saved. Refused cases must stop before the gateway hears
// of them.
TEST_F(Tunnels, CreateNormalisesAndRefuses) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;      // when refused
    njson wantGatewayBody;  // when created
  };
  const Case cases[] = {
      {"name and protocol trimmed and lowered",
       R"({"name":"  MyServer ","protocol":" TCP ","local_port":25565})", 200, "",
       njson{{"local_host", "127.0.0.1"},
             {"local_port", 25565},
             {"local_url", ""},
             {"name", "myserver"},
             {"protocol", "tcp"}}},
      {"every letter lowered, not only ASCII",
       R"({"name":" MÁY CHỦ Đông ","protocol":"udp","local_port":9987})", 200, "",
       njson{{"local_host", "127.0.0.1"},
             {"local_port", 9987},
             {"local_url", ""},
             {"name", "máy chủ đông"},
             {"protocol", "udp"}}},
      {"http on ::1 is bracketed",
       R"({"name":"web","protocol":"http","local_host":"::1","local_port":8080})", 200, "",
       njson{{"local_host", "::1"},
             {"local_port", 8080},
             {"local_url", "http://[::1]:8080"},
             {"name", "web"},
             {"protocol", "http"}}},
      {"http takes host and port from its URL",
       R"({"name":"s","protocol":"http","local_url":"https://Site.example"})", 200, "",
       njson{{"local_host", "site.example"},
             {"local_port", 443},
             {"local_url", "https://site.example"},
             {"name", "s"},
             {"protocol", "http"}}},
      {"not JSON", "name=x", 400, "invalid request", nullptr},
      {"unknown protocol", R"({"name":"x","protocol":"ftp"})", 400,
       "Protocol phải là tcp, udp hoặc http", nullptr},
      {"tcp port 0", R"({"name":"x","protocol":"tcp","local_port":0})", 400,
       "TCP/UDP cần local host/port hợp lệ và không dùng Local URL", nullptr},
      {"udp port 65536", R"({"name":"x","protocol":"udp","local_port":65536})", 400,
       "TCP/UDP cần local host/port hợp lệ và không dùng Local URL", nullptr},
      {"tcp with a URL", R"({"name":"x","protocol":"tcp","local_port":1,"local_url":"http://a:1"})",
       400, "TCP/UDP cần local host/port hợp lệ và không dùng Local URL", nullptr},
      {"http with a path", R"({"name":"x","protocol":"http","local_url":"http://a:1/p"})", 400,
       "Local URL phải là http://host:port hoặc https://host:port, không có thông tin đăng nhập, "
       "query, fragment hay "
       "đường dẫn",
       nullptr},
  };
  for (const Case& c : cases) {
    // The count is taken before the call, so a refused case can show that it added no request.
    size_t before = gw.requests().size();
    responseRecorder w = call("POST", "tunnels", c.body);
    EXPECT_EQ(w.status, c.status) << c.name << ": " << w.body;
    if (c.status != 200) {
      EXPECT_EQ(njson::parse(w.body)["error"], c.error) << c.name;
      EXPECT_EQ(gw.requests().size(), before) << c.name << ": refused before any gateway request";
      continue;
    }
    // The recorded body is compared as text. njson keeps object keys sorted, so dump() yields
    // local_host, local_port, local_url, name, protocol, the order in which the handler has to
    // send them.
    std::string sent = lastRequest("POST", "/api/v1/tunnels", true)["body"];
    EXPECT_EQ(sent, c.wantGatewayBody.dump()) << c.name << ": values and key order";
    bool saved = false;
    njson doc = njson::parse(w.body);
    // Tunnels of earlier cases are still listed, so this one is picked out by its name, which no
    // other accepted case uses.
    for (const auto& t : doc["tunnels"]) {
      if (t["name"] == c.wantGatewayBody["name"]) saved = t["token_saved"].get<bool>();
    }
    EXPECT_TRUE(saved) << c.name;
  }
}

TEST_F(Tunnels, SubRoutesAndLogsWithoutARun) {
  std::string id = createTCP();
  struct Case {
    std::string method, route;
    int status;
    std::string body;
  };
  // An empty rest is refused before any lookup, and a known id without an action is only good for
  // DELETE. The action ends at the next slash, so "logs/and/more" is still "logs". Logs of an
  // unknown id give the empty "stopped" reply, because no run is found, while a start of the same
  // id is an error.
  const Case cases[] = {
      {"GET", "tunnels/", 404, R"({"error":"not found"})"},
      {"GET", "tunnels/" + id, 404, R"({"error":"not found"})"},
      {"POST", "tunnels/" + id + "/launch", 404, R"({"error":"not found"})"},
      {"GET", "tunnels/" + id + "/start", 404, R"({"error":"not found"})"},
      {"GET", "tunnels/" + id + "/logs", 200, R"({"lines":[],"status":"stopped"})"},
      {"GET", "tunnels/" + id + "/logs/and/more", 200, R"({"lines":[],"status":"stopped"})"},
      {"GET", "tunnels/no-such-id/logs", 200, R"({"lines":[],"status":"stopped"})"},
      {"POST", "tunnels/no-such-id/start", 400, R"({"error":"không tìm thấy tunnel"})"},
  };
  for (const Case& c : cases) {
    responseRecorder w = call(c.method, c.route);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.route;
    // The dispatcher's replies end in a newline that the table leaves out.
    EXPECT_EQ(w.body, c.body + "\n") << c.method << " " << c.route;
  }
}

// A route takes a tunnel's name where its id stands: an id first, then the one tunnel of that name
// (letter case and surrounding white space aside, Vietnamese letters too); a name two tunnels
// share is refused with both ids, before anything is done.
TEST_F(Tunnels, RoutesTakeANameOrAnId) {
  const std::string tung =
      create(R"({"name":"Máy chủ Minecraft của Tùng","protocol":"tcp","local_port":25565})");
  const std::string first = createTCP("đôi");
  const std::string second = createTCP("đôi-2");
  // A tunnel whose name is another's id: the id wins.
  const std::string byID = createTCP("id-name");
  ASSERT_FALSE(tung.empty() || first.empty() || second.empty() || byID.empty());
  // The gateway refuses a second tunnel of one name; one renamed at its side still comes.
  ASSERT_FALSE(gw.control("POST", "/_dev/tunnels/" + second, {{"name", "đôi"}}).is_null());
  ASSERT_FALSE(gw.control("POST", "/_dev/tunnels/" + byID, {{"name", tung}}).is_null());
  // Names are matched against the client's own list, so the renames made at the gateway count only
  // after a refresh.
  ASSERT_EQ(call("POST", "refresh").status, 200);

  // The id in tung is also the name of byID, and the id match comes first. The segment with spaces
  // matches once it is trimmed and lowered. A segment that matches nothing is passed on as an id,
  // so the 404 comes from the autostart action itself, while the 409 is given before any action
  // runs.
  struct testCase {
    std::string segment;
    int status;
    std::string tunnel;  // the one whose autostart mark is set, or empty
  } cases[] = {
      {"máy chủ minecraft của tùng", 200, tung},
      {" MÁY CHỦ MINECRAFT CỦA TÙNG ", 200, tung},
      {tung, 200, tung},
      {"đôi", 409, ""},
      {second, 200, second},
      {"no such tunnel", 404, ""},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.segment);
    responseRecorder w = call("POST", "tunnels/" + c.segment + "/autostart", R"({"enabled":true})");
    EXPECT_EQ(w.status, c.status) << w.body;
    // The message repeats the segment as it was sent and gives the ids in list order, so first
    // stands before second.
    if (c.status == 409) {
      EXPECT_EQ(w.body, R"({"error":"Có 2 tunnel cùng tên \"đôi\"; hãy dùng ID của một tunnel: )" +
                            first + ", " + second + "\"}\n");
    }
    // The mark is removed again so that the next case can only see the one set by its own request.
    if (!c.tunnel.empty()) {
      EXPECT_EQ(tunnelState(c.tunnel).value("auto_start", false), true);
      ASSERT_EQ(call("POST", "tunnels/" + c.tunnel + "/autostart", R"({"enabled":false})").status,
                200);
    }
  }
  // Neither tunnel was marked along the way: byID lost to the tunnel whose id it has as a name,
  // and the shared name was refused without touching either owner.
  EXPECT_EQ(tunnelState(byID).value("auto_start", false), false);
  EXPECT_EQ(tunnelState(first).value("auto_start", false), false);

  // Every action, a start and a delete among them.
  ASSERT_EQ(startTunnel("máy chủ minecraft của tùng").status, 200);
  EXPECT_EQ(tunnelState(tung)["run_state"]["status"], "running");
  ASSERT_EQ(call("POST", "tunnels/MÁY CHỦ MINECRAFT CỦA TÙNG/stop").status, 200);
  EXPECT_FALSE(tunnelState(tung).contains("run_state"));
  // A shared name must not delete either tunnel, so the 409 holds for DELETE as well.
  EXPECT_EQ(call("DELETE", "tunnels/đôi").status, 409);
  ASSERT_EQ(call("DELETE", "tunnels/máy chủ minecraft của tùng").status, 200);
  EXPECT_TRUE(tunnelState(tung).is_null());
  // Its name is the id of the tunnel just deleted, and it is still there.
  EXPECT_FALSE(tunnelState(byID).is_null());
}

// The start and stop routes: their replies, the run in the state document and its lines in the
// logs route. What the run does is tested beside the runner.
TEST_F(Tunnels, StartAndStopRoutesShowTheRun) {
  std::string id = createTCP();
  responseRecorder w = startTunnel(id);
  ASSERT_EQ(w.status, 200) << w.body;
  njson state = tunnelState(id);
  ASSERT_EQ(state["run_state"]["status"], "running") << state.dump();
  // Kept to show later that a second start does not replace the process.
  int64_t pid = state["run_state"]["pid"];
  EXPECT_GT(pid, 0);
  // The engine's output reaches the log some time after the start has been answered, so this has
  // to poll.
  ASSERT_TRUE(eventually([&] { return logsContain(id, "serving tcp 127.0.0.1:25565"); }))
      << logs(id).dump();
  EXPECT_TRUE(logsContain(id, "[supervisor] started pid=" + std::to_string(pid) + " at "));

  // Starting a tunnel that already runs succeeds and leaves the run alone: the pid stays the same.
  ASSERT_EQ(startTunnel(id).status, 200);
  EXPECT_EQ(tunnelState(id)["run_state"]["pid"], pid);

  ASSERT_EQ(call("POST", "tunnels/" + id + "/stop").status, 200);
  // A stopped tunnel has no "run_state" key at all, rather than one with a stopped status.
  EXPECT_FALSE(tunnelState(id).contains("run_state"));
}

// While a tunnel runs, the refresh looks at its local service, at most every kLocalLookSpacing,
// and the run state says whether it answered: a game server that stops shows as "local_ok"
// false without a check being asked for.
TEST_F(Tunnels, TheRefreshLooksAtTheLocalServiceOfARunningTunnel) {
  // Held by pointer so that the service can be shut down in the middle of the test.
  auto services = std::make_unique<test_support::localServices>();
  const std::string id = create(R"({"name":"game","protocol":"tcp","local_port":)" +
                                std::to_string(services->tcpPort()) + "}");
  ASSERT_EQ(startTunnel(id).status, 200);
  EXPECT_FALSE(tunnelState(id)["run_state"].contains("local_ok")) << "not looked at yet";
  // Asks for a refresh on each call, because the refresh is what triggers the look. A missing key
  // becomes an empty optional, which equals neither true nor false, so "not looked at yet" cannot
  // pass for "did not answer".
  const auto localOK = [&] {
    call("POST", "refresh");
    const njson run = tunnelState(id)["run_state"];
    return run.contains("local_ok") ? std::optional<bool>(run["local_ok"].get<bool>())
                                    : std::optional<bool>();
  };
  ASSERT_TRUE(eventually([&] { return localOK() == true; }));
  services.reset();  // the game server stops
  // The looks are spaced apart, so the change to false may need many refreshes; hence the longer
  // limit.
  ASSERT_TRUE(eventually([&] { return localOK() == false; }, std::chrono::seconds(30)));
  EXPECT_EQ(tunnelState(id)["run_state"]["status"], "running") << "the run itself goes on";
  ASSERT_EQ(call("POST", "tunnels/" + id + "/stop").status, 200);
  EXPECT_FALSE(tunnelState(id).contains("run_state"));
}

TEST_F(Tunnels, StartRefusalsLeaveNoRun) {
  std::string id = createTCP();
  {
    MutexLock lock(a.mu);
    a.cfg.Server = "wss://edge.example/connect";
  }
  responseRecorder w = startTunnel(id);
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(njson::parse(w.body)["error"],
            "WSS connector chỉ hỗ trợ tunnel HTTP; TCP/UDP cần server raw TLS DNS-only");
  EXPECT_FALSE(tunnelState(id).contains("run_state"));

  {
    MutexLock lock(a.mu);
    // The usable server is put back so that the next refusal can only come from the revoked token.
    a.cfg.Server = "localhost:8882";
  }
  ASSERT_EQ(call("POST", "tunnels/" + id + "/revoke").status, 200);
  w = startTunnel(id);
  EXPECT_EQ(njson::parse(w.body)["error"], "token đã bị thu hồi; cần cấp token mới trước khi chạy");
  EXPECT_FALSE(tunnelState(id).contains("run_state"));
}

// A name from the gateway with a line feed and terminal escapes once forged a "[desktop] control
// plane ready" line on standard error; with a NUL it cut the Windows command line short. Such a
// tunnel does not start, says why, and its name reaches the log escaped.
TEST_F(Tunnels, ANameWithControlCharactersDoesNotStartNorForgeLogLines) {
  const std::string id = createTCP("game");
  // Marked while the name is still harmless, so that the auto-start further down has a tunnel to
  // try.
  ASSERT_EQ(call("POST", "tunnels/" + id + "/autostart", R"({"enabled":true})").status, 200);
  const std::string refusal = "tên tunnel không được chứa ký tự điều khiển";
  // The second name is built with an explicit length because a plain C string would end at its
  // first NUL. Sixteen covers the fifteen characters written and the closing NUL.
  for (const std::string& name :
       {std::string("game\n[desktop] control plane ready on http://127.0.0.1:1\x1b[2J"),
        std::string("game\0 --ui=true", 16)}) {
    gw.control("POST", "/_dev/tunnels/" + id, {{"name", name}});
    ASSERT_EQ(call("POST", "refresh").status, 200);
    responseRecorder w = startTunnel(id);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(njson::parse(w.body)["error"], refusal);
    EXPECT_FALSE(tunnelState(id).contains("run_state"));
  }

  gw.control("POST", "/_dev/tunnels/" + id,
             {{"name", "game\n[desktop] control plane ready on http://127.0.0.1:1\x1b[2J"}});
  ASSERT_EQ(call("POST", "refresh").status, 200);
  ::testing::internal::CaptureStderr();
  autoStartTunnels(a);
  std::string logged = ::testing::internal::GetCapturedStderr();
  // One newline in all means that the line feed inside the name was escaped and the refusal stayed
  // on a single line.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
  // In the raw string \x0a and \x1b are ordinary characters, the escaped form in which the name is
  // logged. The name also differs from the one stored with the mark, yet the reason given is the
  // control characters.
  EXPECT_NE(logged.find(R"([desktop] auto-start game\x0a[desktop] control plane ready on )"
                        R"(http://127.0.0.1:1\x1b[2J: )" +
                        refusal + "\n"),
            std::string::npos)
      << logged;
  EXPECT_FALSE(tunnelState(id).contains("run_state"));
}

TEST_F(Tunnels, RotateStopsTheRunAndRevokeAndDeleteForgetTheToken) {
  std::string id = createTCP();
  ASSERT_EQ(startTunnel(id).status, 200);
  // The fault applies once, so the first rotation fails at the gateway and the second goes
  // through.
  gw.addFault({{"path", "/api/v1/tunnels/" + id + "/token"},
               {"status", 500},
               {"body", R"({"success":false,"error":"rotation refused"})"},
               {"times", 1}});
  responseRecorder w = call("POST", "tunnels/" + id + "/rotate");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(njson::parse(w.body)["error"], "rotation refused");
  EXPECT_FALSE(tunnelState(id).contains("run_state"))
      << "the run stopped before the gateway was asked";

  w = call("POST", "tunnels/" + id + "/rotate");
  ASSERT_EQ(w.status, 200) << w.body;
  // The new token from the gateway has taken the old one's place in the client's store.
  EXPECT_TRUE(tunnelState(id)["token_saved"]);

  ASSERT_EQ(call("POST", "tunnels/" + id + "/revoke").status, 200);
  // Two effects show here: the client forgot its token, and the synchronisation brought the
  // gateway's own mark of the revocation.
  njson revoked = tunnelState(id);
  EXPECT_FALSE(revoked["token_saved"]);
  EXPECT_TRUE(revoked["token_revoked"]);

  // The trailing slash leaves the action empty, so this is the same route as a DELETE without it.
  ASSERT_EQ(call("DELETE", "tunnels/" + id + "/").status, 200);
  EXPECT_TRUE(tunnelState(id).is_null());
  // The tunnel has left the state document, so its token has to be looked for in the configuration
  // itself, under the lock.
  MutexLock lock(a.mu);
  EXPECT_EQ(a.cfg.TunnelTokens.count(id), 0u);
}

// The segment matches no tunnel and is passed on as an id. Escaping turns the space into %20 and
// the percent sign into %25, so "%2F" arrives as "%252F" and cannot act as a slash that splits the
// path; the ".." stays inside the same segment.
TEST_F(Tunnels, IdsTravelAsOnePathSegment) {
  responseRecorder w = call("DELETE", "tunnels/a b%2F..");
  EXPECT_EQ(w.status, 400) << w.body;
  EXPECT_EQ(lastRequest("DELETE", "/api/v1/tunnels/")["path"], "/api/v1/tunnels/a%20b%252F..");
}

// Returns a copy taken under a.mu, so that a test can compare it after the lock is released.
std::vector<std::string> markedIn(app& a) {
  MutexLock lock(a.mu);
  return a.cfg.AutoStart;
}

TEST_F(Tunnels, AutoStartMarksAndUnmarksWithoutStartingOrStoppingAnything) {
  std::string game = createTCP("game"), web = createTCP("web");
  ASSERT_EQ(startTunnel(web).status, 200);
  int64_t pid = tunnelState(web)["run_state"]["pid"];
  // The off body spells its key "Enabled": the letter case of a key does not matter.
  const std::string on = R"({"enabled":true})", off = R"({"Enabled":false})";
  struct Step {
    std::string id, body;
    std::vector<std::string> marked;  // cfg.AutoStart afterwards
  };
  // The steps build on each other. Marking twice keeps one entry, unmarking twice is harmless, and
  // a tunnel marked again goes to the end, so {game, web} becomes {web} and then {web, game}.
  const Step steps[] = {
      {game, on, {game}},     {game, on, {game}},  // once
      {web, on, {game, web}}, {game, off, {web}},
      {game, off, {web}},     {game, on, {web, game}},  // at the end
  };
  for (const Step& s : steps) {
    responseRecorder w = call("POST", "tunnels/" + s.id + "/autostart", s.body);
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(markedIn(a), s.marked) << s.body;
    // The file is read after each step because the mark must be saved by the time the reply
    // arrives.
    njson onDisk = njson::parse(test_support::readText(data.at("config.json")));
    EXPECT_EQ(onDisk["auto_start"], njson(s.marked)) << onDisk.dump();
  }
  // Marking starts nothing and stops nothing.
  EXPECT_FALSE(tunnelState(game).contains("run_state"));
  EXPECT_EQ(tunnelState(web)["run_state"]["pid"], pid);
  EXPECT_EQ(tunnelState(web)["run_state"]["status"], "running");

  // The key sits between "token_saved" and "run_state", and only on marked tunnels.
  ASSERT_EQ(call("POST", "tunnels/" + game + "/autostart", off).status, 200);
  std::string doc = call("GET", "state").body;
  // Searched in the raw text, since a parsed object would no longer show the order of its keys.
  EXPECT_NE(doc.find(R"("token_saved":true,"auto_start":true,"run_state":{"status":"running")"),
            std::string::npos)
      << doc;
  // The first and the last occurrence are the same one, so a single tunnel carries the key.
  EXPECT_EQ(doc.find("auto_start"), doc.rfind("auto_start"))
      << "the unmarked tunnel has no key: " << doc;
}

TEST_F(Tunnels, AutoStartRefusesUnknownTunnelsAndBadBodies) {
  std::string id = createTCP();
  ASSERT_EQ(call("POST", "tunnels/" + id + "/autostart", R"({"enabled":true})").status, 200);
  struct Case {
    std::string method, route, body;
    int status;
    std::string reply;
  };
  const std::string route = "tunnels/" + id + "/autostart";
  // The tunnel is looked up before the body is judged, so an unknown id gives 404 even with "not
  // json". A null leaves the required value unset and counts as missing.
  const Case cases[] = {
      {"POST", "tunnels/no-such-id/autostart", R"({"enabled":false})", 404,
       R"({"error":"không tìm thấy tunnel"})"},
      {"POST", "tunnels/no-such-id/autostart", "not json", 404,
       R"({"error":"không tìm thấy tunnel"})"},
      {"GET", route, "", 404, R"({"error":"not found"})"},
      {"POST", route, "", 400, R"({"error":"invalid request"})"},
      {"POST", route, "{}", 400, R"({"error":"invalid request"})"},
      {"POST", route, "[]", 400, R"({"error":"invalid request"})"},
      {"POST", route, "false", 400, R"({"error":"invalid request"})"},
      {"POST", route, R"({"enabled":null})", 400, R"({"error":"invalid request"})"},
      {"POST", route, R"({"enabled":"false"})", 400, R"({"error":"invalid request"})"},
      {"POST", route, R"({"enabled":0})", 400, R"({"error":"invalid request"})"},
      {"POST", route, R"({"enabled":false)", 400, R"({"error":"invalid request"})"},
  };
  for (const Case& c : cases) {
    responseRecorder w = call(c.method, c.route, c.body);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.route << " " << c.body;
    EXPECT_EQ(w.body, c.reply + "\n") << c.method << " " << c.route << " " << c.body;
  }
  // The tunnel was marked at the start and several refused bodies carry false, so one of them
  // taking effect would empty this list.
  EXPECT_EQ(markedIn(a), std::vector<std::string>{id}) << "a refused request changes nothing";
}

// The restore's auto-start, in list order, through the start route's checks: a tunnel the gateway
// disabled is refused as its start would be, with one more line; the next one still starts. A
// sign-in at the keyboard starts nothing.
TEST_F(Tunnels, AutoStartStartsTheMarkedTunnelsAndLogsTheOnesThatCannotStart) {
  // The tunnel that will be refused is marked first, so the start of the second one shows that a
  // refusal does not end the pass. The third is left unmarked.
  std::string off = createTCP("off"), game = createTCP("game"), plain = createTCP("plain");
  for (const std::string& id : {off, game}) {
    ASSERT_EQ(call("POST", "tunnels/" + id + "/autostart", R"({"enabled":true})").status, 200);
  }
  // Signing out and in again keeps the marks but must not start any of them.
  ASSERT_EQ(call("POST", "logout").status, 200);
  ASSERT_EQ(call("POST", "login", R"({"username":"demo","password":"demo-password"})").status, 200);
  for (const std::string& id : {off, game, plain})
    EXPECT_FALSE(tunnelState(id).contains("run_state")) << id;

  // Disabled only after it was marked, and refreshed so that the client's own list knows of it.
  gw.control("POST", "/_dev/tunnels/" + off, {{"enabled", false}});
  ASSERT_EQ(call("POST", "refresh").status, 200);
  ::testing::internal::CaptureStderr();
  autoStartTunnels(a);
  std::string logged = ::testing::internal::GetCapturedStderr();
  for (const std::string& id : {off, game, plain}) {
    if (std::shared_ptr<run> r = findRun(a, id)) started.push_back(r);
  }
  EXPECT_NE(logged.find("[desktop] auto-start off: tunnel đã bị vô hiệu hóa\n"), std::string::npos)
      << logged;
  // A tunnel that starts leaves no auto-start line; only refusals are logged here.
  EXPECT_EQ(logged.find("auto-start game"), std::string::npos) << logged;
  EXPECT_FALSE(tunnelState(off).contains("run_state")) << "refused like a start from the route";
  EXPECT_EQ(tunnelState(game)["run_state"]["status"], "running");
  EXPECT_FALSE(tunnelState(plain).contains("run_state"));
  EXPECT_EQ(markedIn(a), (std::vector<std::string>{off, game})) << "a refused tunnel stays marked";
}

// The gateway points a marked tunnel at another machine: the restarted client does not start it,
// keeps the mark and says why. One start by hand confirms the new address, and the next restart
// starts it again.
TEST_F(Tunnels, AutoStartLeavesATunnelWhoseLocalAddressChangedUntilAStartByHand) {
  // The sign-in of SetUp did not ask to be remembered. Without this second one restart() would
  // have no session to restore.
  ASSERT_EQ(
      call("POST", "login", R"({"username":"demo","password":"demo-password","remember":true})")
          .status,
      200);
  std::string game = createTCP("game"), web = createTCP("web");
  for (const std::string& id : {game, web})
    ASSERT_EQ(call("POST", "tunnels/" + id + "/autostart", R"({"enabled":true})").status, 200);
  // Marking also writes the fields the tunnel had at that moment. They are what the next client
  // compares the gateway's record with.
  njson stored = onDisk()["auto_start_fields"];
  EXPECT_EQ(stored[game]["local_host"], "127.0.0.1") << stored.dump();
  EXPECT_EQ(stored[game]["local_port"], 25565) << stored.dump();
  EXPECT_EQ(stored[web]["name"], "web") << stored.dump();

  gw.control("POST", "/_dev/tunnels/" + game, {{"local_host", "192.168.1.20"}});
  // The new client gets the changed host from the gateway and the old one from the file, and the
  // difference holds the tunnel back.
  std::string logged = restart({game, web});
  EXPECT_NE(logged.find("[desktop] auto-start game: " +
                        std::string(gateway_text::kAutoStartChanged) + "\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(findRun(latest(), game), nullptr) << "no engine for the changed tunnel";
  ASSERT_NE(findRun(latest(), web), nullptr) << logged;
  EXPECT_TRUE(findRun(latest(), web)->isActive()) << "the others start as before";
  EXPECT_EQ(markedIn(latest()), (std::vector<std::string>{game, web})) << "the mark stays";
  // The refused auto-start must not overwrite the stored address, or the next restart would take
  // the new one as confirmed.
  EXPECT_EQ(onDisk()["auto_start_fields"][game]["local_host"], "127.0.0.1");

  // A restart again changes nothing while nobody has confirmed.
  logged = restart({game, web});
  EXPECT_NE(logged.find("[desktop] auto-start game: "), std::string::npos) << logged;
  EXPECT_EQ(findRun(latest(), game), nullptr);

  // The user starts it by hand: that is the confirmation.
  {
    request r;
    r.method = "POST";
    r.path = "/api/tunnels/" + game + "/start";
    responseRecorder w;
    // Sent by hand because call() speaks to the fixture's first app, while the confirmation has to
    // come from the restarted one.
    handleAPI(latest(), w, r);
    ASSERT_EQ(w.status, 200) << w.body;
    if (std::shared_ptr<run> startedRun = findRun(latest(), game)) started.push_back(startedRun);
  }
  // The successful start stored the fields it started with, which now hold the new address.
  EXPECT_EQ(onDisk()["auto_start_fields"][game]["local_host"], "192.168.1.20");
  stopAll(latest());

  // With the stored fields equal to the gateway's record again, both tunnels start and nothing is
  // logged.
  logged = restart({game, web});
  EXPECT_EQ(logged.find("auto-start"), std::string::npos) << logged;
  ASSERT_NE(findRun(latest(), game), nullptr);
  EXPECT_TRUE(findRun(latest(), game)->isActive());
}

// A mark written by an older client has no fields: it starts as it always did, and its fields are
// stored then. Unmarking drops them; a tunnel's fields go with the tunnel.
TEST_F(Tunnels, AutoStartMarksWithoutFieldsStartAndGetThem) {
  ASSERT_EQ(
      call("POST", "login", R"({"username":"demo","password":"demo-password","remember":true})")
          .status,
      200);
  std::string game = createTCP("game"), gone = createTCP("gone");
  for (const std::string& id : {game, gone})
    ASSERT_EQ(call("POST", "tunnels/" + id + "/autostart", R"({"enabled":true})").status, 200);
  {
    MutexLock lock(a.mu);
    a.cfg.AutoStartFields.clear();  // as the older client writes the file
    ASSERT_TRUE(a.save().ok());
  }
  // An empty map is left out of the file altogether, so it now looks like one that never had the
  // fields.
  ASSERT_FALSE(onDisk().contains("auto_start_fields"));
  // The port changes after the mark was made, but with no stored fields there is nothing to
  // compare it with.
  gw.control("POST", "/_dev/tunnels/" + game, {{"local_port", 25570}});

  std::string logged = restart({game, gone});
  EXPECT_EQ(logged.find("auto-start"), std::string::npos) << logged;
  ASSERT_NE(findRun(latest(), game), nullptr);
  EXPECT_TRUE(findRun(latest(), game)->isActive());
  // The stored port is the new one, so from here on a further change would be noticed.
  EXPECT_EQ(onDisk()["auto_start_fields"][game]["local_port"], 25570) << onDisk().dump();
  stopAll(latest());

  // Removed at the gateway only, so the client learns of it at its next synchronisation.
  gw.control("DELETE", "/_dev/tunnels/" + gone);
  {
    request r;
    r.method = "POST";
    r.path = "/api/tunnels/" + game + "/autostart";
    r.body = R"({"enabled":false})";
    responseRecorder w;
    handleAPI(latest(), w, r);
    ASSERT_EQ(w.status, 200) << w.body;
  }
  // The synchronisation drops the mark and the fields of the tunnel that is gone. The other one
  // was unmarked just before, so both keys end up empty and disappear from the file.
  ASSERT_EQ(loadTunnels(latest()).ok(), true);
  EXPECT_FALSE(onDisk().contains("auto_start_fields")) << onDisk().dump();
  EXPECT_FALSE(onDisk().contains("auto_start")) << onDisk().dump();
}

}  // namespace
}  // namespace orvane
