// The command line's own rules: its arguments, what it sends, what it shows and how it ends,
// against a fake client (the real one: cli_end_to_end_test.cpp).
#include "cli.h"

#include <chrono>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "messages.h"
#include "platform/local_channel.h"
#include "state/messages.h"
#include "testing/temp_dir.h"

namespace orvane::cli {
namespace {

// Each row goes through parseArgs alone, with no client involved. A row that must fail names only
// a part of the error, so the wording around it can change. Options pass in three spellings:
// "--username demo", "--username=demo" and "-username demo".
TEST(CLIArgs, VerbsAndMistakes) {
  struct testCase {
    std::vector<std::string> args;
    bool ok;
    std::string error;  // part of the error when not ok
  } cases[] = {
      {{"status"}, true, ""},
      {{"status", "--json"}, true, ""},
      {{"login", "--username", "demo", "--remember", "--password-stdin"}, true, ""},
      {{"login", "--username=demo"}, true, ""},
      {{"login", "-username", "demo"}, true, ""},
      {{"start", "game"}, true, ""},
      {{"start", "máy chủ minecraft của tùng", "--json"}, true, ""},
      {{"autostart", "game", "off"}, true, ""},
      {{"create", "game", "--tcp", "25565"}, true, ""},
      {{"create", "voice", "--udp=24454", "--host", "::1"}, true, ""},
      {{"create", "site", "--http", "http://127.0.0.1:3000"}, true, ""},
      {{"delete", "game", "--yes"}, true, ""},
      {{"rotate", "game"}, true, ""},
      {{"logs", "game", "--follow"}, true, ""},
      {{"engine"}, true, ""},
      {{"engine", "install"}, true, ""},
      {{"update", "apply"}, true, ""},
      {{"startup", "on"}, true, ""},
      {{"startup"}, true, ""},
      {{"version"}, true, ""},
      {{"completion", "powershell"}, true, ""},
      {{"quit"}, true, ""},
      {{}, false, "Chưa có lệnh"},
      {{"launch"}, false, "Không có lệnh \"launch\""},
      {{"statsu"}, false, "có phải ý bạn là \"status\"?"},
      {{"delet", "game"}, false, "\"delete\"?"},
      {{"start"}, false, "start cần TUNNEL"},
      {{"start", "a", "b"}, false, "Thừa tham số \"b\""},
      {{"status", "--verbose"}, false, "status không có tùy chọn \"--verbose\""},
      {{"logs", "game", "--folow"}, false, "\"--follow\"?"},
      {{"delete", "game", "--yes=1"}, false, "\"--yes=1\""},
      {{"create", "game", "--tcp"}, false, "--tcp cần một giá trị"},
      {{"login"}, false, "--username"},
      {{"login", "--username"}, false, "--username"},
      {{"login", "--username", "  "}, false, "--username"},
      {{"login", "--username", "demo", "--password", "x"}, false, "\"--password\""},
      {{"autostart", "game"}, false, "on|off"},
      {{"autostart", "game", "yes"}, false, "on|off"},
      {{"engine", "instal"}, false, "\"install\"?"},
      {{"completion"}, false, "bash|powershell"},
      {{"completion", "zsh"}, false, "bash|powershell"},
      {{"help", "strat"}, false, "\"start\"?"},
  };
  for (const testCase& c : cases) {
    parsedArgs p = parseArgs(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(p.call.has_value(), c.ok) << shown << ": " << p.error;
    if (!c.ok) {
      EXPECT_NE(p.error.find(c.error), std::string::npos) << shown << ": " << p.error;
    }
  }
  // The table only proves that these arguments are accepted. Parsing them again shows where each
  // part ends up: values by option name, flags through has().
  parsedArgs login = parseArgs({"login", "--username", "demo", "--remember", "--password-stdin"});
  ASSERT_TRUE(login.call);
  EXPECT_EQ(login.call->value("--username"), "demo");
  EXPECT_TRUE(login.call->has("--remember") && login.call->has("--password-stdin"));
  parsedArgs create = parseArgs({"create", "voice", "--udp=24454", "--host", "::1"});
  ASSERT_TRUE(create.call);
  // "--udp=24454" and "--host ::1" store their values alike, and the colons of the IPv6 address
  // are kept. The operands hold neither the verb nor an option's value, which leaves just "voice".
  EXPECT_EQ(create.call->value("--udp"), "24454");
  EXPECT_EQ(create.call->value("--host"), "::1");
  EXPECT_EQ(create.call->operands, std::vector<std::string>{"voice"});

  // Help comes from the same table.
  EXPECT_TRUE(parseArgs({"--help"}).help);
  // "stop" alone would fail for its missing TUNNEL, so -h has to be recognised before the operands
  // are counted.
  parsedArgs stopHelp = parseArgs({"stop", "-h"});
  EXPECT_TRUE(stopHelp.help);
  EXPECT_EQ(stopHelp.helpVerb, findVerb("stop"));
  parsedArgs helpCreate = parseArgs({"help", "create"});
  ASSERT_TRUE(helpCreate.help);
  const std::string createUsage = usageText("portwarren-orvane", helpCreate.helpVerb);
  EXPECT_NE(createUsage.find("create NAME --tcp PORT | --udp PORT | --http URL [--host HOST]"),
            std::string::npos)
      << createUsage;
  EXPECT_NE(createUsage.find("--host HOST"), std::string::npos) << createUsage;
  // Without a verb, usageText lists the whole table. The check runs both ways: a visible verb's
  // usage must appear, and a hidden verb's must not, not even inside another verb's line.
  const std::string all = usageText("portwarren-orvane");
  for (const verbSpec& v : verbs()) {
    EXPECT_EQ(all.find(std::string(v.usage)) != std::string::npos, !v.hidden) << v.name;
  }
}

// A word that begins a known one beats a closer spelling: "stat" is one inserted letter from
// "start" and two from "status", yet "status" wins. Swapped letters still find their word, as
// "stpo" does "stop". An empty result means no suggestion, and the empty word needs that result
// although it is a prefix of all the known words.
TEST(CLIArgs, NearestWord) {
  const std::vector<std::string_view> known = {"status", "start", "stop", "startup", "logs"};
  struct {
    std::string given, nearest;
  } cases[] = {
      {"stat", "status"},  // a prefix: the first of those it begins
      {"strat", "start"}, {"stpo", "stop"}, {"log", "logs"}, {"startpu", "startup"},
      {"x", ""},          {"quit", ""},     {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nearestWord(c.given, known), c.nearest) << c.given;
}

// Decodes a state of four tunnels chosen for their differences: one running with auto start, one
// on IPv6 in error with an empty public host, one over HTTP with no run_state, and one whose ID
// equals another tunnel's name.
nativeState twoGames() {
  Result<nativeState> s = decodeNativeState(R"({"tunnels":[
    {"id":"tn_1","name":"game","protocol":"tcp","local_host":"127.0.0.1","local_port":25565,
     "public_host":"127.0.0.1:40001","token_saved":true,"auto_start":true,
     "run_state":{"status":"running","pid":7,"restarts":0}},
    {"id":"tn_2","name":"máy chủ của tùng","protocol":"udp","local_host":"::1","local_port":9987,
     "public_host":"","token_saved":true,
     "run_state":{"status":"error","last_error":"engine exited with status 1"}},
    {"id":"tn_3","name":"site","protocol":"http","local_url":"http://127.0.0.1:8080",
     "public_host":"http://site.example","token_saved":true},
    {"id":"site","name":"other","protocol":"tcp","local_host":"127.0.0.1","local_port":1}],
    "user":{"username":"demo"},"saved_session":false,"engine_error":""})");
  // ASSERT_TRUE cannot be used here because the function returns a value. The streamed message is
  // evaluated only when the expectation fails, so error() is not called on a good result.
  EXPECT_TRUE(s.ok()) << s.error().text();
  return s.value();
}

// Columns are padded by characters, not bytes. "máy chủ của tùng" is 16 characters but 22 bytes in
// UTF-8, so "game" gets 14 spaces: 12 to reach that width and 2 as the gap. An IPv6 host is
// bracketed before its port, an empty or absent public host shows as "-", and a tunnel without a
// run_state counts as stopped.
TEST(CLIStatus, OneAlignedLinePerTunnel) {
  EXPECT_EQ(statusText(twoGames()),
            "Đã đăng nhập: demo\n"
            "game              tcp   127.0.0.1:25565 \u2192 127.0.0.1:40001            running  "
            "auto\n"
            "máy chủ của tùng  udp   [::1]:9987 \u2192 -                               "
            "error: engine exited with status 1\n"
            "site              http  http://127.0.0.1:8080 \u2192 http://site.example  stopped\n"
            "other             tcp   127.0.0.1:1 \u2192 -                              stopped\n");
  // With no user but a saved session, the text speaks of restoring the sign-in. The tunnel list is
  // empty here too, but the line about having no tunnels is left out while nobody is signed in.
  nativeState restoring;
  restoring.SavedSession = true;
  restoring.EngineError = "download failed";
  EXPECT_EQ(statusText(restoring),
            "Chưa đăng nhập: đang khôi phục phiên đăng nhập đã ghi nhớ\n"
            "Engine: download failed\n");
  // The user is optional, so emplace() must create it before Username can be set. Signed in with
  // an empty list, the text says so instead of ending after the first line.
  nativeState empty;
  empty.User.emplace();
  empty.User->Username = "demo";
  EXPECT_EQ(statusText(empty), "Đã đăng nhập: demo\nChưa có tunnel nào.\n");
}

// Answers each request with the next scripted reply and keeps what was asked.
class fakeClient final : public connection {
 public:
  // Taken from the front, one for each call. Tests check that the queue is empty afterwards to
  // prove that the scripted replies were all used.
  std::deque<apiReply> replies;
  std::vector<std::string> asked;  // "METHOD path body"

  // The request is recorded before the queue is looked at, so one that nobody scripted still shows
  // up in asked. An empty body leaves a trailing space, which is why the expected requests read
  // "GET state " and the like.
  Result<apiReply> call(std::string_view method, std::string_view path,
                        std::string_view body) override {
    asked.push_back(std::string(method) + " " + std::string(path) + " " + std::string(body));
    // An error here, unlike an apiReply with a failing status, stands for a call that brought no
    // reply at all. The log following test runs out of replies on purpose to get it.
    if (replies.empty()) return Error("no reply scripted");
    apiReply r = replies.front();
    replies.pop_front();
    return r;
  }
  channelHello client() const override {
    return {kChannelProtocol, kOldestChannelProtocol, "portwarren-orvane-desktop", "9.8.7.6"};
  }
};

// What one command left behind. The status stays -1 when the arguments did not parse and
// runCommand was not reached.
struct outcome {
  int status = -1;
  std::string out, err;
  std::vector<std::string> questions;
};

// Runs the arguments against the client; answers are the terminal's answers to questions in turn
// (none: no terminal), follows how many more looks logs --follow takes.
outcome run(const std::vector<std::string>& args, connection* client,
            std::optional<std::string> password = std::nullopt,
            std::vector<std::string> answers = {}, bool terminal = false, int follows = 0) {
  outcome o;
  parsedArgs p = parseArgs(args);
  // The helper returns an outcome, so it cannot use ASSERT_TRUE. It records the failure and then
  // returns early, because p.call must not be dereferenced when empty.
  EXPECT_TRUE(p.call) << p.error;
  if (!p.call) return o;
  terminalIO io;
  io.out = [&](std::string_view s) { o.out += s; };
  io.err = [&](std::string_view s) { o.err += s; };
  // No password and an empty password are different cases: nullopt makes the prompt itself fail,
  // while "" is handed over as what the user entered.
  io.password = [&]() -> Result<std::string> {
    if (!password) return Error("not asked");
    return *password;
  };
  // The question is noted before the terminal is considered, so tests see it even when nobody
  // could answer. The terminal flag, not an empty answers list, decides between nullopt (no
  // terminal) and an answer. Once the answers run out, an empty string is returned, like a bare
  // Enter.
  io.ask = [&](std::string_view q) -> std::optional<std::string> {
    o.questions.emplace_back(q);
    if (!terminal) return std::nullopt;
    if (answers.empty()) return std::string();
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  // The count is compared before it is lowered, so 3 gives three times true and then false. With
  // the first look, which needs no permission, that makes four looks.
  io.keepFollowing = [&] { return follows-- > 0; };
  io.dataDir = "/data";
  o.status = runCommand(*p.call, client, io);
  return o;
}

// The usual good reply: two tunnels, a signed-in user and a ready engine. The site tunnel has
// neither a run_state nor a public host. Tests depend on its contents, for example the login
// message that counts 2 tunnels.
const std::string kState = R"({"tunnels":[
    {"id":"tn_1","name":"game","protocol":"tcp","local_host":"127.0.0.1","local_port":25565,
     "public_host":"127.0.0.1:40001","run_state":{"status":"running"}},
    {"id":"tn_3","name":"site","protocol":"http","local_url":"http://127.0.0.1:8080"}],
    "user":{"username":"demo"},"engine_ready":true})";

// The words shown come from the reply where it has them: "start GAME" sends GAME in the path but
// prints the name "game" found in the returned state. A failing reply prints its error field on
// standard error. When the body holds no such field, as with "garbage", the message falls back to
// the status number. The version rows send nothing, since the hello already carries what they
// print.
TEST(CLIRun, EachVerbSendsOneRequestAndSaysWhatCameOfIt) {
  struct testCase {
    std::vector<std::string> args;
    std::vector<apiReply> replies;
    int status;
    std::string out, err;  // parts expected; empty: nothing is written there
    std::vector<std::string> asked;
  } cases[] = {
      {{"status", "--json"}, {{200, "{\"a\":1}\n"}}, kDone, "{\"a\":1}\n", "", {"GET state "}},
      // A tunnel by name: the route takes the name, in one round trip.
      {{"start", "GAME"},
       {{200, kState}},
       kDone,
       "game: running\n",
       "",
       {"POST tunnels/GAME/start "}},
      {{"start", "tn_3"},
       {{400, R"({"error":"không tìm thấy tunnel"})"}},
       kRefused,
       "",
       "không tìm thấy tunnel\n",
       {"POST tunnels/tn_3/start "}},
      {{"stop", "game"},
       {{409, R"({"error":"Có 2 tunnel cùng tên \"game\"; hãy dùng ID của một tunnel: a, b"})"}},
       kRefused,
       "",
       "hãy dùng ID của một tunnel: a, b\n",
       {"POST tunnels/game/stop "}},
      {{"stop", "game", "--json"},
       {{200, kState}},
       kDone,
       "\"tn_1\"",
       "",
       {"POST tunnels/game/stop "}},
      {{"autostart", "SITE", "on"},
       {{200, kState}},
       kDone,
       "site: tự chạy sau mỗi lần đăng nhập\n",
       "",
       {"POST tunnels/SITE/autostart {\"enabled\":true}"}},
      {{"logs", "tn_1"},
       {{200, R"({"lines":["one","two"],"status":"running"})"}},
       kDone,
       "one\ntwo\n",
       "",
       {"GET tunnels/tn_1/logs "}},
      {{"logs", "tn_1"},
       {{200, R"({"lines":[],"status":"stopped"})"}},
       kDone,
       "",
       "Chưa có log (stopped).\n",
       {"GET tunnels/tn_1/logs "}},
      {{"check", "tn_1"},
       {{200, R"({"ok":false,"steps":[{"name":"engine","status":"ok","text":"running"},
                  {"name":"public side","status":"failed","text":"refused"}]})"}},
       kRefused,
       "failed   public side: refused\n",
       "",
       {"POST tunnels/tn_1/check "}},
      {{"check", "tn_1", "--json"},
       {{200, R"({"ok":false,"steps":[{"name":"public","status":"failed","text":"x"}]})"}},
       kRefused,
       R"({"ok":false,"steps":[{"name":"public","status":"failed","text":"x"}]})",
       "",
       {"POST tunnels/tn_1/check "}},
      {{"check", "tn_1"},
       {{404, R"({"error":"not found"})"}},
       kRefused,
       "",
       "not found\n",
       {"POST tunnels/tn_1/check "}},
      {{"rotate", "game"},
       {{200, kState}},
       kDone,
       "Đã cấp token mới cho game. Token cũ không còn hiệu lực.\n",
       "",
       {"POST tunnels/game/rotate "}},
      {{"delete", "game", "--yes"},
       {{200, kState}},
       kDone,
       "Đã xóa tunnel game khỏi tài khoản.\n",
       "",
       {"DELETE tunnels/game "}},
      {{"engine"}, {{200, kState}}, kDone, "Engine: Sẵn sàng kết nối\n", "", {"GET state "}},
      {{"engine"},
       {{200, R"({"engine_error":"tải engine thất bại"})"}},
       kRefused,
       "Engine: Cần kiểm tra: tải engine thất bại\n",
       "",
       {"GET state "}},
      {{"engine", "install"},
       {{200, kState}},
       kDone,
       "Engine: Sẵn sàng kết nối\n",
       "",
       {"POST engine/install "}},
      {{"engine", "install"},
       {{502, R"({"error":"chữ ký engine không hợp lệ"})"}},
       kRefused,
       "",
       "chữ ký engine không hợp lệ\n",
       {"POST engine/install "}},
      {{"update"}, {{200, kState}}, kDone, "Không có bản cập nhật nào\n", "", {"GET state "}},
      {{"update"},
       {{200, R"({"update":{"version":"2.4.0"}})"}},
       kDone,
       "Có phiên bản mới 2.4.0: cập nhật bằng portwarren-orvane update apply\n",
       "",
       {"GET state "}},
      {{"update", "apply"},
       {{400, R"({"error":"Không có bản cập nhật nào"})"}},
       kRefused,
       "",
       "Không có bản cập nhật nào\n",
       {"POST update "}},
      {{"startup"},
       {{200, R"({"enabled":false})"}},
       kDone,
       "Client khởi động cùng hệ thống: tắt\n",
       "",
       {"GET startup "}},
      {{"startup", "on"},
       {{200, R"({"enabled":true})"}},
       kDone,
       "Client khởi động cùng hệ thống: bật\n",
       "",
       {"POST startup {\"enabled\":true}"}},
      {{"version"}, {}, kDone, "portwarren-orvane-desktop 9.8.7.6 (giao thức 2)\n", "", {}},
      {{"version", "--json"}, {}, kDone, R"("client":{"protocol":2,"oldest":1,)", "", {}},
      {{"quit"}, {{200, R"({"ok":true})"}}, kDone, "Client đang tắt.", "", {"POST quit "}},
      {{"logout"}, {{500, "garbage"}}, kRefused, "", "status 500", {"POST logout "}},
  };
  for (const testCase& c : cases) {
    // A new client for each row keeps one row's requests and unused replies from being counted in
    // the next.
    fakeClient client;
    client.replies.assign(c.replies.begin(), c.replies.end());
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    outcome o = run(c.args, &client);
    // The result does not follow from the reply's status alone. A check answered with 200 but
    // "ok":false ends in kRefused, with its steps still on standard output, and --json does not
    // change that. The engine row with an engine_error behaves the same way.
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // The members are references into o and c, which both outlive this array within the loop body.
    // Pairing the streams lets one rule cover both: text in the wrong stream fails, because an
    // empty expectation demands that nothing was written.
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
    // The whole list is compared, so an extra lookup before the action would fail the row as
    // surely as a wrong path or body.
    EXPECT_EQ(client.asked, c.asked);
    EXPECT_TRUE(client.replies.empty());
  }
}

// Requests are compared as text, so the order of the JSON keys matters as well as their values.
// Spaces around a port or URL are trimmed, and " 24454 " is sent as a number. A bad value, such as
// port 65536 or a URL with a user name in it, ends in kRefused. A wrong set of options or a blank
// name ends in kUsage.
TEST(CLIRun, CreateFollowsTheWindowsRules) {
  // All rows get this one reply. The first row finds tn_9 in it although the typed name differs in
  // case, and prints the name and ID from the reply. For "voice" and "site" the reply has no
  // match, and the message uses the name as typed.
  const std::string made = R"({"tunnels":[{"id":"tn_9","name":"máy chủ minecraft của tùng",
    "protocol":"tcp","local_host":"127.0.0.1","local_port":25565,"public_host":"gw:40001"}]})";
  struct testCase {
    std::vector<std::string> args;
    int status;
    std::string sent;  // the request, or empty when nothing may be sent
    std::string said;  // part of what is written
  } cases[] = {
      {{"create", "Máy chủ Minecraft của Tùng", "--tcp", "25565"},
       kDone,
       R"(POST tunnels {"local_host":"127.0.0.1","local_port":25565,"name":"Máy chủ Minecraft của Tùng","protocol":"tcp"})",
       "Đã tạo tunnel máy chủ minecraft của tùng (tn_9)"},
      {{"create", "voice", "--udp", " 24454 ", "--host", "::1"},
       kDone,
       R"(POST tunnels {"local_host":"::1","local_port":24454,"name":"voice","protocol":"udp"})",
       "Đã tạo tunnel voice"},
      // The URL goes in its normal form, with the host and port the window sends beside it.
      {{"create", "site", "--http", " HTTP://LocalHost:3000/ "},
       kDone,
       R"(POST tunnels {"local_host":"localhost","local_port":3000,"local_url":"http://localhost:3000","name":"site","protocol":"http"})",
       "Đã tạo tunnel site"},
      {{"create", "site", "--http", "ftp://x"}, kRefused, "", std::string(state_text::kLocalURL)},
      {{"create", "site", "--http", "http://u:p@x:1"},
       kRefused,
       "",
       std::string(state_text::kLocalURL)},
      {{"create", "game", "--tcp", "0"}, kRefused, "", "Local port phải từ 1 đến 65535."},
      {{"create", "game", "--tcp", "65536"}, kRefused, "", "Local port phải từ 1 đến 65535."},
      {{"create", "game", "--udp", "port"}, kRefused, "", "Local port phải từ 1 đến 65535."},
      {{"create", "game"}, kUsage, "", "đúng một trong --tcp PORT"},
      {{"create", "game", "--tcp", "1", "--http", "http://x"}, kUsage, "", "đúng một trong"},
      {{"create", "site", "--http", "http://x", "--host", "h"}, kUsage, "", "--host chỉ dùng"},
      {{"create", " ", "--tcp", "1"}, kUsage, "", "Tên tunnel không được để trống."},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 3 ? c.args[3] : ""));
    fakeClient client;
    // The reply is scripted even for rows that must send nothing. A request sent by mistake would
    // then succeed and be caught by the comparison of asked, not hidden behind a missing reply.
    client.replies.push_back({200, made});
    outcome o = run(c.args, &client);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // An empty sent stands for no request at all, so it becomes an empty list and not a list
    // holding one empty string.
    EXPECT_EQ(client.asked,
              c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent});
    EXPECT_NE((o.out + o.err).find(c.said), std::string::npos) << o.out << o.err;
  }
}

// Only a clear yes deletes: "y" and the Vietnamese "Có" do, while "n" and a bare Enter do not, in
// line with the capital N in the prompt. Without a terminal the command refuses and points to
// --yes, so a script cannot delete by accident.
TEST(CLIRun, DeleteAsksOnATerminalAndNeedsYesWithoutOne) {
  struct testCase {
    std::vector<std::string> args;
    bool terminal;
    std::string answer;
    int status;
    bool sent;
    std::string said;
  } cases[] = {
      {{"delete", "game"}, true, "y", kDone, true, "Đã xóa tunnel game"},
      {{"delete", "game"}, true, "Có", kDone, true, "Đã xóa tunnel game"},
      {{"delete", "game"}, true, "n", kRefused, false, "Không xóa tunnel game."},
      {{"delete", "game"}, true, "", kRefused, false, "Không xóa tunnel game."},
      {{"delete", "game"}, false, "", kRefused, false, "dùng delete TUNNEL --yes"},
      {{"delete", "game", "--yes"}, false, "", kDone, true, "Đã xóa tunnel game"},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.answer + (c.terminal ? " on a terminal" : " without one"));
    fakeClient client;
    client.replies.push_back({200, kState});
    outcome o = run(c.args, &client, std::nullopt, {c.answer}, c.terminal);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // One request when the deletion goes ahead and none otherwise: the name is not looked up at
    // the client before the question.
    EXPECT_EQ(client.asked.size(), c.sent ? 1u : 0u);
    EXPECT_NE((o.out + o.err).find(c.said), std::string::npos) << o.out << o.err;
    // The question is expected without a terminal too, because run() records it before it reports
    // that there is nobody to ask. With --yes it must not be put at all.
    if (!c.args.back().starts_with("--yes")) {
      EXPECT_EQ(o.questions, std::vector<std::string>{"Xóa tunnel game? [y/N] "});
    } else {
      EXPECT_TRUE(o.questions.empty());
    }
  }
}

TEST(CLIRun, LogsFollowPrintsEachLineOnce) {
  fakeClient client;
  // Four looks in turn. The first prints a and b, and the second adds nothing. The third overlaps
  // in "b" and adds c and d. The fourth shares nothing with what was shown, so it is printed
  // whole.
  client.replies = {
      {200, R"({"lines":["a","b"],"status":"running"})"},
      {200, R"({"lines":["a","b"],"status":"running"})"},
      {200, R"({"lines":["b","c","d"],"status":"running"})"},  // "a" dropped, two new
      {200, R"({"lines":["new run"],"status":"starting"})"},   // another run's log
  };
  // Three further looks after the first use up exactly the four replies; a fifth would end in an
  // error.
  outcome o = run({"logs", "game", "--follow"}, &client, std::nullopt, {}, false, 3);
  EXPECT_EQ(o.status, kDone) << o.err;
  EXPECT_EQ(o.out, "a\nb\nc\nd\nnew run\n");
  EXPECT_EQ(client.asked.size(), 4u);

  // The same client is used again, so asked goes on growing from here and is no longer compared.
  // With --json each look gives a document of its own on one line, and its lines field holds just
  // the new ones: the second has "b", not "a" and "b".
  client.replies = {{200, R"({"lines":["a"],"status":"running"})"},
                    {200, R"({"lines":["a","b"],"status":"running"})"}};
  o = run({"logs", "game", "--follow", "--json"}, &client, std::nullopt, {}, false, 1);
  EXPECT_EQ(o.out,
            "{\"lines\":[\"a\"],\"status\":\"running\"}\n"
            "{\"lines\":[\"b\"],\"status\":\"running\"}\n");

  // A failed look ends the following with its error.
  client.replies = {{200, R"({"lines":["a"],"status":"running"})"}};
  // Five more looks are allowed but one reply is scripted, so the second look fails. The command
  // must stop there with kRefused and not go on trying until its looks are used up.
  o = run({"logs", "game", "--follow"}, &client, std::nullopt, {}, false, 5);
  EXPECT_EQ(o.status, kRefused);
  EXPECT_NE(o.err.find("no reply scripted"), std::string::npos) << o.err;
}

TEST(CLIRun, NewLogLines) {
  using lines = std::vector<std::string>;
  // The new lines are what follows the longest end of shown that is also a beginning of now. For
  // a, b, c and then c, d the overlap is "c", which leaves "d". For x, x and then x, x, x an
  // overlap of one line would print two, but the longest, two lines, leaves one.
  struct {
    lines shown, now, fresh;
  } cases[] = {
      {{}, {"a"}, {"a"}},
      {{"a"}, {"a"}, {}},
      {{"a", "b"}, {"a", "b", "c"}, {"c"}},
      {{"a", "b", "c"}, {"c", "d"}, {"d"}},
      {{"x", "x"}, {"x", "x", "x"}, {"x"}},  // repeated lines: the longest overlap
      {{"a", "b"}, {"c"}, {"c"}},            // nothing in common: all of it
  };
  for (const auto& c : cases) EXPECT_EQ(newLogLines(c.shown, c.now), c.fresh);
}

// A gateway (or whoever serves as one) sets tunnel names, addresses and error texts: printed raw,
// a line feed forged a line, ESC and C1 sequences set the title, cleared the screen or wrote the
// clipboard (OSC 52), and a right-to-left override turned the rest of the line around.
TEST(CLIOutput, TheGatewaysTextIsPrintedEscaped) {
  // The literal is split after \x9b because a hex escape takes in all the hex digits that follow
  // it: joined, the 3 and 1 of "31m" would become part of the escape. The string mixes a line
  // feed, ESC, BEL, a C1 control in its two UTF-8 bytes and the right-to-left override U+202E.
  const std::string hostile =
      "game\n[desktop] forged\x1b]0;title\x07\x1b[2J\xc2\x9b"
      "31m\u202etxt.exe";
  // A raw string, so these are real backslashes. Each byte of a harmful character is written as \x
  // and two hex digits: the line feed becomes \x0a, and U+202E becomes three groups, \xe2\x80\xae.
  // Printable text such as "[desktop]" stays as it is.
  const std::string shown =
      R"(game\x0a[desktop] forged\x1b]0;title\x07\x1b[2J\xc2\x9b31m\xe2\x80\xaetxt.exe)";
  json::Value state = json::parse(kState).value();
  state["user"]["username"] = "demo\x1b[8m";
  // Split for the same reason as above: the 2 of "2J" is a hex digit and would be read into the
  // escape.
  state["engine_error"] =
      "\xc2\x9b"
      "2J";
  // A reference into state, so the assignments below change the document itself. They have to come
  // before the dump, which takes the text as it is at that moment.
  json::Value& t = state["tunnels"][0];
  t["name"] = hostile;
  t["public_host"] = "h\x1b]52;c;ZWNobyBwd25lZA==\x07:1";
  t["run_state"]["last_error"] = "bad\r\nline";
  const std::string stateText = state.dump();
  // The line feed inside the message must come out as \x0a, but the one at its very end is
  // dropped: the expected error line ends with shown and a single real line end.
  const std::string refusal =
      json::Value{{"error", "refused\n\x1b[2J\u202e" + hostile + "\n"}}.dump();
  // The outer braces after "steps" make the array and the pair inside them its one object, the
  // shape that check expects.
  const std::string checked =
      json::Value{{"ok", false},
                  {"steps", {{{"name", "public\x1b[1A"}, {"status", "failed"}, {"text", hostile}}}}}
          .dump();

  const std::string publicRoute = "127.0.0.1:25565 → h\\x1b]52;c;ZWNobyBwd25lZA==\\x07:1";
  struct testCase {
    std::vector<std::string> args;
    std::vector<apiReply> replies;
    std::string out, err;  // out: a part; err: exactly
  } cases[] = {
      {{"status"},
       {{200, stateText}},
       "Đã đăng nhập: demo\\x1b[8m\nEngine: \\xc2\\x9b2J\n" + shown + "  tcp   " + publicRoute +
           "  running: bad\\x0d\\x0aline\n",
       ""},
      {{"start", "tn_1"},
       {{200, stateText}},
       shown + R"(: running: bad\x0d\x0aline)"
               "\n",
       ""},
      {{"autostart", "tn_1", "off"}, {{200, stateText}}, shown + ": không tự chạy nữa\n", ""},
      {{"stop", "tn_1"}, {{400, refusal}}, "", R"(refused\x0a\x1b[2J\xe2\x80\xae)" + shown + "\n"},
      {{"check", "tn_1"}, {{200, checked}}, R"(failed   public\x1b[1A: )" + shown + "\n", ""},
      {{"logs", "tn_1"}, {{200, json::Value{{"lines", {hostile}}}.dump()}}, shown + "\n", ""},
      // What the user typed is echoed escaped too.
      {{"delete", "nothing\n\x1b[2J", "--yes"},
       {{200, stateText}},
       R"(Đã xóa tunnel nothing\x0a\x1b[2J khỏi tài khoản.)"
       "\n",
       ""},
  };
  for (const testCase& c : cases) {
    fakeClient client;
    client.replies.assign(c.replies.begin(), c.replies.end());
    SCOPED_TRACE(c.args[0]);
    outcome o = run(c.args, &client);
    // Searching for an empty string succeeds in any text, so an empty expectation needs its own
    // comparison to prove that nothing was written.
    if (c.out.empty()) {
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    }
    EXPECT_EQ(o.err, c.err);
    EXPECT_TRUE(client.replies.empty());
  }

  // The documents of --json are the one text that stays as the client wrote it.
  fakeClient client;
  client.replies.push_back({200, stateText});
  // The reply has no line end of its own, and the output is expected to add one. Nothing else may
  // differ, since programs parse this text.
  EXPECT_EQ(run({"status", "--json"}, &client).out, stateText + "\n");
}

TEST(CLIRun, LoginSendsThePasswordOnlyInTheBody) {
  fakeClient client;
  client.replies.push_back({200, kState});
  // The quote in the password shows that the body is built as JSON and not pasted together: it
  // must arrive as \" while "đ" stays plain UTF-8. The arguments do not hold the password; it
  // comes through io.password.
  outcome o = run({"login", "--username", "demo", "--remember"}, &client, "p\"w đ");
  EXPECT_EQ(o.status, kDone) << o.err;
  EXPECT_EQ(o.out, "Đã đăng nhập: demo; 2 tunnel.\n");
  EXPECT_EQ(client.asked,
            std::vector<std::string>{
                R"(POST login {"password":"p\"w đ","remember":true,"username":"demo"})"});

  // An empty password is refused before anything is sent. This client has no replies, and asked
  // must stay empty.
  fakeClient untouched;
  o = run({"login", "--username", "demo"}, &untouched, "");
  EXPECT_EQ(o.status, kRefused);
  EXPECT_EQ(o.err, "Chưa nhập mật khẩu\n");
  EXPECT_TRUE(untouched.asked.empty());
}

// The client's answer to the hello decides whether the command line goes on, and when not, the
// error names both sides' versions and which one to update.
TEST(CLIHello, ProtocolsMeetOrTheErrorSaysWhatToUpdate) {
  // Builds the reply to a hello from the newest and the oldest protocol that a client speaks,
  // wrapped in an optional because no reply is also a possible answer.
  auto answer = [](int64_t protocol, int64_t oldest) {
    channelReply r;
    r.Hello = channelHello{protocol, oldest, "portwarren-orvane-desktop", "5.0.0.0"};
    return std::optional<channelReply>(r);
  };
  // The command line's own kChannelProtocol must lie between the client's oldest and newest. The
  // version rows show it as 2, so a client speaking 1 to 2 passes, and so does one speaking 2 to
  // 5.
  EXPECT_TRUE(acceptClientHello(answer(kChannelProtocol, 1)).ok());
  EXPECT_TRUE(acceptClientHello(answer(kChannelProtocol + 3, kChannelProtocol)).ok());

  // With kChannelProtocol at 2 this client speaks just 1. It is refused, and the client is the
  // side to update. The closing bracket in the second check ties that number to the command line's
  // own version, not the client's.
  Status older = acceptClientHello(answer(kChannelProtocol - 1, 1));
  ASSERT_FALSE(older.ok());
  EXPECT_NE(older.text().find("portwarren-orvane-desktop 5.0.0.0, giao thức " +
                              std::to_string(kChannelProtocol - 1)),
            std::string::npos)
      << older.text();
  EXPECT_NE(older.text().find("giao thức " + std::to_string(kChannelProtocol) + ")"),
            std::string::npos)
      << older.text();
  EXPECT_NE(older.text().find("hãy cập nhật client"), std::string::npos) << older.text();

  // The opposite case: a client speaking 3 to 7 has given up protocol 2, so the advice is to use
  // the command line that comes with it.
  Status newer = acceptClientHello(answer(kChannelProtocol + 5, kChannelProtocol + 1));
  ASSERT_FALSE(newer.ok());
  EXPECT_NE(newer.text().find("Command line (portwarren-orvane "), std::string::npos)
      << newer.text();
  EXPECT_NE(newer.text().find("hãy dùng portwarren-orvane đi kèm"), std::string::npos)
      << newer.text();

  Status silent = acceptClientHello(std::nullopt);  // a client from before the hello
  ASSERT_FALSE(silent.ok());
  EXPECT_NE(silent.text().find("hãy cập nhật client"), std::string::npos) << silent.text();

  // A well-formed reply with status 200 is still refused when it carries no hello, since nothing
  // in it tells the client's protocol.
  channelReply notHello;
  notHello.Body = "{}";
  notHello.Status = 200;
  EXPECT_FALSE(acceptClientHello(notHello).ok());
}

// connectToClient against stand-ins on a real channel: a client from before the hello, which closes
// the connection at a frame that is not a request, and one whose protocol is older.
TEST(CLIHello, ConnectSaysWhichSideToUpdate) {
  struct testCase {
    std::string what;
    std::optional<channelHello> answer;  // none: the connection is closed unanswered
    std::string error;
  } cases[] = {
      {"from before the hello", std::nullopt, "không cho biết phiên bản của nó"},
      {"older", channelHello{1, 1, "portwarren-orvane-desktop", "2.0.0.0"},
       "portwarren-orvane-desktop 2.0.0.0, giao thức 1"},
      {"current", channelHello{kChannelProtocol, 1, "portwarren-orvane-desktop", "x"}, ""},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    // The listener must exist before the connect below, or the connect would find no client. The
    // thread can start later, as it only has to accept.
    Result<std::unique_ptr<platform::LocalListener>> listener =
        platform::listenLocalChannel(dir.path());
    ASSERT_TRUE(listener.ok()) << listener.error().text();
    // The thread uses listener and c by reference, so it has to be joined before this pass of the
    // loop ends.
    std::thread server([&] {
      Result<std::unique_ptr<platform::LocalConnection>> in = listener.value()->accept();
      if (!in.ok() || !in.value()) return;
      Result<std::optional<std::string>> hello = platform::readFrame(
          *in.value(), 1 << 20, std::chrono::seconds(30), std::chrono::seconds(30));
      // Without an answer to give, the lambda ends here and the connection is closed with it,
      // which the connecting side sees in place of a reply. After an answer, the thread reads once
      // more to keep the connection open while the test looks at the client's hello.
      if (hello.ok() && hello.value() && c.answer) {
        channelReply r;
        r.Hello = c.answer;
        (void)platform::writeFrame(*in.value(), json::encode(r), std::chrono::seconds(30));
        (void)platform::readFrame(*in.value(), 1 << 20, std::chrono::seconds(30),
                                  std::chrono::seconds(30));
      }
    });
    Result<std::unique_ptr<connection>> client = connectToClient(dir.path());
    if (c.error.empty()) {
      ASSERT_TRUE(client.ok()) << client.error().text();
      ASSERT_TRUE(client.value());
      EXPECT_EQ(client.value()->client(), *c.answer);
      client.value().reset();  // ends the server's last read
    } else {
      ASSERT_FALSE(client.ok());
      EXPECT_NE(client.error().text().find(c.error), std::string::npos) << client.error().text();
      EXPECT_NE(client.error().text().find("hãy cập nhật client"), std::string::npos);
    }
    // In the accepted case the client has to be reset before this, or the join would wait for the
    // server's last read to reach its 30 second limit. The listener is closed after the join
    // because the thread still uses it.
    server.join();
    listener.value()->close();
  }
}

// The position counts from the verb at 0 and may be one past the last word, which means that a new
// word is being started: {"start"} at 1 offers all the tunnels. An option that takes a value, such
// as --tcp, offers nothing in its place, whether the value is still blank or partly typed.
TEST(CLICompletion, VerbsOptionsWordsAndTheClientsTunnels) {
  // The names test the quoting of each shell. For bash, spaces and the apostrophe get a backslash.
  // For PowerShell the name goes in single quotes with the apostrophe doubled, so "gate's" becomes
  // 'gate''s'.
  const std::string names = R"({"tunnels":[{"id":"tn_1","name":"game"},
    {"id":"tn_2","name":"máy chủ của tùng"},{"id":"tn_3","name":"gate's"}]})";
  struct testCase {
    std::string shell;
    size_t current;
    std::vector<std::string> words;
    std::string candidates;
    bool asksClient = false;
  } cases[] = {
      {"bash", 0, {"st"}, "status\nstart\nstop\nstartup\n"},
      {"bash", 0, {}, ""},  // filled below: every visible verb
      {"bash", 1, {"start"}, "game\nmáy\\ chủ\\ của\\ tùng\ngate\\'s\n", true},
      {"bash", 1, {"start", "ga"}, "game\ngate\\'s\n", true},
      {"powershell", 1, {"logs", "m"}, "'máy chủ của tùng'\n", true},
      {"powershell", 1, {"logs", "gat"}, "'gate''s'\n", true},
      {"bash", 2, {"logs", "game", "--f"}, "--follow\n"},
      {"bash", 2, {"autostart", "game"}, "on\noff\n", true},  // the tunnel before is skipped
      {"bash", 1, {"engine"}, "install\n"},
      {"bash", 1, {"completion", "p"}, "powershell\n"},
      {"bash", 1, {"help", "cr"}, "create\n"},
      {"bash", 3, {"create", "game", "--tcp"}, ""},  // an option's value
      {"bash", 3, {"create", "game", "--tcp", "1"}, ""},
      {"bash", 1, {"nothing"}, ""},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.shell + " " + std::to_string(c.current) +
                 (c.words.empty() ? "" : " " + c.words[0]));
    fakeClient client;
    client.replies.push_back({200, names});
    std::string got = completionCandidates(c.shell, c.current, c.words, &client);
    // This row's expected text is built from verbs(), so a new verb needs no change here. The
    // continue skips the exact comparison, which would otherwise run against the row's empty
    // placeholder.
    if (c.words.empty()) {
      for (const verbSpec& v : verbs()) {
        EXPECT_EQ(got.find(std::string(v.name) + "\n") != std::string::npos, !v.hidden) << v.name;
      }
      continue;
    }
    // An exact comparison, so the order counts as well: "st" gives status, start, stop and startup
    // as they stand in the table, not sorted.
    EXPECT_EQ(got, c.candidates);
  }
  // Without a client, a tunnel has no candidates and nothing fails.
  EXPECT_EQ(completionCandidates("bash", 1, {"start"}, nullptr), "");
  EXPECT_NE(completionScript("bash").find("complete -o default -F _portwarren_orvane"),
            std::string::npos);
  EXPECT_NE(completionScript("powershell").find("Register-ArgumentCompleter -Native"),
            std::string::npos);
  // A shell without a script yields an empty string, not an error. The arguments "completion zsh"
  // are already turned down by parseArgs.
  EXPECT_EQ(completionScript("zsh"), "");
}

}  // namespace
}  // namespace orvane::cli
