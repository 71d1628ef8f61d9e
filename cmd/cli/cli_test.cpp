// The command line's own rules: its arguments, how it names tunnels, what it shows and how it
// ends, against a fake client (the real one: cli_end_to_end_test.cpp).
#include "cli.h"

#include <deque>

#include <gtest/gtest.h>

namespace orvane::cli {
namespace {

TEST(CLIArgs, CommandsAndMistakes) {
  struct testCase {
    std::vector<std::string> args;
    bool ok;
    std::string error;  // part of the error when not ok
  } cases[] = {
      {{"status"}, true, ""},
      {{"status", "--json"}, true, ""},
      {{"login", "--username", "demo", "--remember", "--password-stdin"}, true, ""},
      {{"login", "--username=demo"}, true, ""},
      {{"start", "game"}, true, ""},
      {{"autostart", "game", "off"}, true, ""},
      {{"quit"}, true, ""},
      {{}, false, "no command"},
      {{"launch"}, false, "unknown command \"launch\""},
      {{"start"}, false, "start needs a tunnel"},
      {{"start", "a", "b"}, false, "unexpected argument \"b\""},
      {{"status", "--verbose"}, false, "unexpected argument \"--verbose\""},
      {{"logs", "--json", "game"}, false, "unexpected argument \"--json\""},
      {{"login"}, false, "--username"},
      {{"login", "--username"}, false, "--username"},
      {{"login", "--username", "  "}, false, "--username"},
      {{"login", "--username", "demo", "--password", "x"}, false, "\"--password\""},
      {{"autostart", "game"}, false, "on or off"},
      {{"autostart", "game", "yes"}, false, "on or off"},
  };
  for (const testCase& c : cases) {
    parsedArgs p = parseArgs(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(p.cmd.has_value(), c.ok) << shown << ": " << p.error;
    if (!c.ok) {
      EXPECT_NE(p.error.find(c.error), std::string::npos) << shown << ": " << p.error;
    }
  }
  parsedArgs login = parseArgs({"login", "--username", "demo", "--remember", "--password-stdin"});
  ASSERT_TRUE(login.cmd);
  EXPECT_EQ(login.cmd->username, "demo");
  EXPECT_TRUE(login.cmd->remember && login.cmd->passwordStdin);
  EXPECT_TRUE(parseArgs({"autostart", "game", "on"}).cmd->enable);
  EXPECT_TRUE(parseArgs({"--help"}).help);
  EXPECT_TRUE(parseArgs({"stop", "-h"}).help);
}

::orvane::json::Value twoGames() {
  return ::orvane::json::parse(R"({"tunnels":[
    {"id":"tn_1","name":"game","protocol":"tcp","local_host":"127.0.0.1","local_port":25565,
     "public_host":"127.0.0.1:40001","token_saved":true,"auto_start":true,
     "run_state":{"status":"running","pid":7,"restarts":0}},
    {"id":"tn_2","name":"Game","protocol":"udp","local_host":"::1","local_port":9987,
     "public_host":"","token_saved":true,
     "run_state":{"status":"error","last_error":"engine exited with status 1"}},
    {"id":"tn_3","name":"site","protocol":"http","local_url":"http://127.0.0.1:8080",
     "public_host":"http://site.example","token_saved":true},
    {"id":"site","name":"other","protocol":"tcp","local_host":"127.0.0.1","local_port":1}],
    "user":{"username":"demo"},"saved_session":false,"engine_error":""})")
      .value();
}

TEST(CLITunnels, NameOrID) {
  const ::orvane::json::Value state = twoGames();
  struct testCase {
    std::string given;
    std::string id;     // expected id, or empty for an error
    std::string error;  // part of the error
  } cases[] = {
      {"tn_3", "tn_3", ""},
      {"SITE", "tn_3", ""},  // a name, letter case aside
      {"site", "site", ""},  // an exact id comes before a name
      {"game", "", "2 tunnels are named \"game\"; give one of their ids: tn_1, tn_2"},
      {"tn_9", "", "no tunnel has the name or id \"tn_9\""},
  };
  for (const testCase& c : cases) {
    Result<std::string> id = findTunnel(state, c.given);
    if (c.id.empty()) {
      ASSERT_FALSE(id.ok()) << c.given;
      EXPECT_EQ(id.error().text(), c.error);
    } else {
      ASSERT_TRUE(id.ok()) << c.given << ": " << id.error().text();
      EXPECT_EQ(id.value(), c.id);
    }
  }
}

TEST(CLIStatus, OneAlignedLinePerTunnel) {
  EXPECT_EQ(statusText(twoGames()),
            "Signed in as demo\n"
            "game   tcp   127.0.0.1:25565 \u2192 127.0.0.1:40001            running  auto\n"
            "Game   udp   [::1]:9987 \u2192 -                               "
            "error: engine exited with status 1\n"
            "site   http  http://127.0.0.1:8080 \u2192 http://site.example  stopped\n"
            "other  tcp   127.0.0.1:1 \u2192 -                              stopped\n");
  EXPECT_EQ(statusText(::orvane::json::parse(R"({"user":null,"tunnels":[],"saved_session":true,
                                       "engine_error":"download failed"})")
                           .value()),
            "Not signed in yet: the remembered session is being restored\n"
            "Engine: download failed\n");
  EXPECT_EQ(
      statusText(::orvane::json::parse(R"({"user":{"username":"demo"},"tunnels":[]})").value()),
      "Signed in as demo\nNo tunnels.\n");
}

// Answers each request with the next scripted reply and keeps what was asked.
class fakeClient final : public connection {
 public:
  std::deque<apiReply> replies;
  std::vector<std::string> asked;  // "METHOD path body"

  Result<apiReply> call(std::string_view method, std::string_view path,
                        std::string_view body) override {
    asked.push_back(std::string(method) + " " + std::string(path) + " " + std::string(body));
    if (replies.empty()) return Error("no reply scripted");
    apiReply r = replies.front();
    replies.pop_front();
    return r;
  }
};

const std::string kState = twoGames().dump();

TEST(CLIRun, StatusesAndWhatIsSent) {
  auto noPassword = [] { return Result<std::string>(Error("not asked")); };
  struct testCase {
    std::vector<std::string> args;
    std::vector<apiReply> replies;
    int status;
    std::string out, err;  // parts expected; empty: nothing is written there
    std::vector<std::string> asked;
  } cases[] = {
      {{"status", "--json"}, {{200, "{\"a\":1}\n"}}, kDone, "{\"a\":1}\n", "", {"GET state "}},
      {{"start", "tn_3"},
       {{200, kState}, {400, R"({"error":"không tìm thấy tunnel"})"}},
       kRefused,
       "",
       "không tìm thấy tunnel\n",
       {"GET state ", "POST tunnels/tn_3/start "}},
      {{"stop", "game"}, {{200, kState}}, kRefused, "", "give one of their ids", {"GET state "}},
      {{"autostart", "SITE", "on"},
       {{200, kState}, {200, kState}},
       kDone,
       "site: starts with the client",
       "",
       {"GET state ", "POST tunnels/tn_3/autostart {\"enabled\":true}"}},
      {{"logs", "tn_1"},
       {{200, kState}, {200, R"({"lines":["one","two"],"status":"running"})"}},
       kDone,
       "one\ntwo\n",
       "",
       {"GET state ", "GET tunnels/tn_1/logs "}},
      {{"check", "tn_1"},
       {{200, kState},
        {200, R"({"ok":false,"steps":[{"name":"engine","status":"ok","text":"running"},
                  {"name":"public side","status":"failed","text":"refused"}]})"}},
       kRefused,
       "failed   public side: refused\n",
       "",
       {"GET state ", "POST tunnels/tn_1/check "}},
      {{"check", "tn_1"},
       {{200, kState},
        {200, R"({"ok":true,"steps":[{"name":"engine","status":"ok","text":"x"}]})"}},
       kDone,
       "ok       engine: x\n",
       "",
       {"GET state ", "POST tunnels/tn_1/check "}},
      {{"check", "tn_1"},
       {{200, kState}, {404, R"({"error":"not found"})"}},
       kRefused,
       "",
       "not found\n",
       {"GET state ", "POST tunnels/tn_1/check "}},
      {{"quit"}, {{200, R"({"ok":true})"}}, kDone, "ending", "", {"POST quit "}},
      {{"logout"}, {{500, "garbage"}}, kRefused, "", "status 500", {"POST logout "}},
  };
  for (const testCase& c : cases) {
    fakeClient client;
    client.replies.assign(c.replies.begin(), c.replies.end());
    parsedArgs p = parseArgs(c.args);
    ASSERT_TRUE(p.cmd) << p.error;
    outcome o = runCommand(*p.cmd, client, noPassword);
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    const struct {
      const char* stream;
      const std::string &written, &expected;
    } streams[] = {{"stdout", o.out, c.out}, {"stderr", o.err, c.err}};
    for (const auto& s : streams) {
      if (s.expected.empty()) {
        EXPECT_EQ(s.written, "") << s.stream;
      } else {
        EXPECT_NE(s.written.find(s.expected), std::string::npos) << s.stream << ": " << s.written;
      }
    }
    EXPECT_EQ(client.asked, c.asked);
  }
}

// A gateway (or whoever serves as one) sets tunnel names, addresses and error texts: printed raw,
// a line feed forged a line, ESC and C1 sequences set the title, cleared the screen or wrote the
// clipboard (OSC 52), and a right-to-left override turned the rest of the line around.
TEST(CLIOutput, TheGatewaysTextIsPrintedEscaped) {
  const std::string hostile =
      "game\n[desktop] forged\x1b]0;title\x07\x1b[2J\xc2\x9b"
      "31m\u202etxt.exe";
  const std::string shown =
      R"(game\x0a[desktop] forged\x1b]0;title\x07\x1b[2J\xc2\x9b31m\xe2\x80\xaetxt.exe)";
  ::orvane::json::Value state = twoGames();
  state["user"]["username"] = "demo\x1b[8m";
  state["engine_error"] =
      "\xc2\x9b"
      "2J";
  ::orvane::json::Value& t = state["tunnels"][0];
  t["name"] = hostile;
  t["public_host"] = "h\x1b]52;c;ZWNobyBwd25lZA==\x07:1";
  t["run_state"]["last_error"] = "bad\r\nline";
  const std::string stateText = state.dump();
  const std::string refusal =
      ::orvane::json::Value{{"error", "refused\n\x1b[2J\u202e" + hostile + "\n"}}.dump();
  const std::string checked =
      ::orvane::json::Value{
          {"ok", false},
          {"steps", {{{"name", "public\x1b[1A"}, {"status", "failed"}, {"text", hostile}}}}}
          .dump();

  // The columns are as wide as their widest escaped cell (in characters) and two spaces.
  const std::string publicRoute = "127.0.0.1:25565 → h\\x1b]52;c;ZWNobyBwd25lZA==\\x07:1";
  auto row = [&](std::string name, std::string protocol, std::string route, std::string run) {
    auto pad = [](std::string cell, size_t width) {
      const size_t arrow = cell.find("→") == std::string::npos ? 0 : 2;  // 3 bytes, 1 character
      return cell + std::string(width - (cell.size() - arrow) + 2, ' ');
    };
    return pad(name, shown.size()) + pad(protocol, 4) + pad(route, publicRoute.size() - 2) + run +
           "\n";
  };
  auto noPassword = [] { return Result<std::string>(Error("not asked")); };
  struct testCase {
    std::vector<std::string> args;
    std::vector<apiReply> replies;
    std::string out, err;  // exactly
  } cases[] = {
      {{"status"},
       {{200, stateText}},
       "Signed in as demo\\x1b[8m\nEngine: \\xc2\\x9b2J\n" +
           row(shown, "tcp", publicRoute, "running: bad\\x0d\\x0aline  auto") +
           row("Game", "udp", "[::1]:9987 → -", "error: engine exited with status 1") +
           row("site", "http", "http://127.0.0.1:8080 → http://site.example", "stopped") +
           row("other", "tcp", "127.0.0.1:1 → -", "stopped"),
       ""},
      {{"start", "tn_1"},
       {{200, stateText}, {200, stateText}},
       shown + R"(: running: bad\x0d\x0aline
)",
       ""},
      {{"autostart", "tn_1", "off"},
       {{200, stateText}, {200, stateText}},
       shown + ": no longer starts with the client\n",
       ""},
      {{"stop", "tn_1"},
       {{200, stateText}, {400, refusal}},
       "",
       R"(refused\x0a\x1b[2J\xe2\x80\xae)" + shown + "\n"},
      {{"check", "tn_1"},
       {{200, stateText}, {200, checked}},
       R"(failed   public\x1b[1A: )" + shown + "\n",
       ""},
      {{"logs", "tn_1"},
       {{200, stateText}, {200, ::orvane::json::Value{{"lines", {hostile}}}.dump()}},
       shown + "\n",
       ""},
      // What the user typed is echoed escaped too.
      {{"start", "nothing\n\x1b[2J"},
       {{200, stateText}},
       "",
       R"(no tunnel has the name or id "nothing\x0a\x1b[2J")"
       "\n"},
  };
  for (const testCase& c : cases) {
    fakeClient client;
    client.replies.assign(c.replies.begin(), c.replies.end());
    parsedArgs p = parseArgs(c.args);
    ASSERT_TRUE(p.cmd) << p.error;
    outcome o = runCommand(*p.cmd, client, noPassword);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_TRUE(client.replies.empty());
  }

  // The state document of --json is the one text that stays as the client wrote it.
  fakeClient client;
  client.replies.push_back({200, stateText});
  outcome o = runCommand(*parseArgs({"status", "--json"}).cmd, client, noPassword);
  EXPECT_EQ(o.out, stateText);
}

TEST(CLIRun, LoginSendsThePasswordOnlyInTheBody) {
  fakeClient client;
  client.replies.push_back({200, kState});
  parsedArgs p = parseArgs({"login", "--username", "demo", "--remember"});
  ASSERT_TRUE(p.cmd);
  outcome o = runCommand(*p.cmd, client, [] { return Result<std::string>("p\"w d"); });
  EXPECT_EQ(o.status, kDone) << o.err;
  EXPECT_EQ(o.out, "Signed in as demo; 4 tunnel(s).\n");
  EXPECT_EQ(client.asked,
            std::vector<std::string>{
                R"(POST login {"password":"p\"w d","remember":true,"username":"demo"})"});

  fakeClient untouched;
  o = runCommand(*p.cmd, untouched, [] { return Result<std::string>(std::string()); });
  EXPECT_EQ(o.status, kRefused);
  EXPECT_EQ(o.err, "no password given\n");
  EXPECT_TRUE(untouched.asked.empty());
}

}  // namespace
}  // namespace orvane::cli
