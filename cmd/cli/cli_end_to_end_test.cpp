// The command line against the real client, headless, with the development gateway and engine:
// a person's whole session (sign in, create, status, start by name, logs, stop, autostart, rotate,
// delete, quit) from the terminal, every verb, and names in Vietnamese, CJK and emoji as
// arguments and in the output, on both platforms (the Windows program under Wine against the
// .exe of the same build: its arguments go through CreateProcessW as UTF-16, its output through
// a pipe as UTF-8).
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/process.h"
#include "state/version.h"
#include "testing/child_process.h"
#include "testing/client_test.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

using cliJSON = nlohmann::json;
using test_support::eventually;

struct cliRun {
  std::optional<uint32_t> status;
  std::string output;  // standard output, or both streams when merged
};

// Runs portwarren-orvane for the data directory. With stdinFile, its standard input reads that
// file (through the system's shell, the one way a test here can give a program its input).
cliRun runCLI(const std::string& dir, const std::vector<std::string>& args,
              const std::string& stdinFile = "", bool stdoutOnly = false) {
  platform::ProcessSpec launch;
  const std::string program = test_support::siblingExecutable("portwarren-orvane");
  if (stdinFile.empty()) {
    launch.program = program;
    launch.args = args;
  } else if (std::optional<std::string> cmd = platform::getEnv("ComSpec")) {
    launch.program = *cmd;  // Windows: cmd.exe /c program args... < file
    launch.args = {"/c", program};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.args.insert(launch.args.end(), {"<", stdinFile});
  } else {
    launch.program = "/bin/sh";
    launch.args = {"-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", stdinFile, program};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
  }
  launch.env = {{"PORTWARRENORVANE_DATA_DIR", dir}};
  launch.captureOutput = true;
  launch.stdoutOnly = stdoutOnly;
  launch.diesWithParent = true;
  test_support::guardedChild p(launch);
  if (!p.started()) return {};
  cliRun r;
  r.output = test_support::withoutCR(test_support::readOutput(*p));
  r.status = test_support::exitStatus(*p, test_support::kProcessLimit);
  return r;
}

TEST(CLIEndToEnd, NoClientRunningSaysWhereAndEndsWithThree) {
  test_support::TempDir dir;
  cliRun r = runCLI(dir.path(), {"status"});
  EXPECT_EQ(r.status, 3u) << r.output;
  EXPECT_NE(r.output.find("Không có client Portwarren Orvane nào đang chạy với thư mục dữ liệu " +
                          dir.path()),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("portwarren-orvane-desktop -no-window"), std::string::npos);

  r = runCLI(dir.path(), {"start"});
  EXPECT_EQ(r.status, 2u) << "bad usage comes first";
  EXPECT_NE(r.output.find("start cần TUNNEL\n  portwarren-orvane start TUNNEL\n"),
            std::string::npos)
      << r.output;
  r = runCLI(dir.path(), {"strat", "máy chủ"});
  EXPECT_EQ(r.status, 2u) << r.output;
  EXPECT_NE(r.output.find("Không có lệnh \"strat\"; có phải ý bạn là \"start\"?"),
            std::string::npos)
      << r.output;

  // The verbs that need no client.
  r = runCLI(dir.path(), {"version"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_NE(r.output.find("portwarren-orvane " + std::string(kVersion) + " (giao thức "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Không có client nào đang chạy"), std::string::npos) << r.output;
  r = runCLI(dir.path(), {"help", "delete"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_NE(r.output.find("delete TUNNEL [--yes]"), std::string::npos) << r.output;
  r = runCLI(dir.path(), {"completion", "bash"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_NE(r.output.find("complete -o default -F _portwarren_orvane"), std::string::npos);
}

class CLISession : public test_support::headlessClientTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(headlessClientTest::SetUp());
    const std::string server = tunnelServer();
    ASSERT_FALSE(server.empty());
    const std::string session = gw.login("demo", "demo-password");
    ASSERT_FALSE(session.empty());
    tunnelID = gw.createTunnel(session, "game").first;
    ASSERT_FALSE(tunnelID.empty());
    writeConfig(server, gw.url());
    test_support::writeText(dir.at("password"), "demo-password\n");
    ASSERT_NO_FATAL_FAILURE(startClient());
  }

  cliRun cli(const std::vector<std::string>& args, bool stdoutOnly = false) {
    return runCLI(dir.path(), args, "", stdoutOnly);
  }

  cliJSON state() {
    cliRun r = cli({"status", "--json"}, true);
    return cliJSON::parse(r.output, nullptr, false);
  }

  std::string tunnelID;
};

// What reaches a terminal: no control but the line ends, no C1 control in UTF-8, no
// bidirectional override. Empty when clean, else the first offending bytes' offset.
std::string terminalHazard(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::string_view rest = std::string_view(text).substr(i);
    if ((c < 0x20 && c != '\n') || c == 0x7f ||
        (c == 0xc2 && rest.size() > 1 && static_cast<unsigned char>(rest[1]) <= 0x9f) ||
        rest.substr(0, 3) == "\u202e" || rest.substr(0, 3) == "\u2066") {
      return "at byte " + std::to_string(i) + " of: " + text;
    }
  }
  return "";
}

TEST_F(CLISession, SignInStartLogsStopAutostartQuit) {
  cliRun r =
      runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin"}, dir.at("password"));
  ASSERT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Đã đăng nhập: demo; 1 tunnel.\n");

  r = cli({"status"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "Đã đăng nhập: demo");
  EXPECT_NE(r.output.find("game  tcp  127.0.0.1:25565 \u2192 "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("  stopped\n"), std::string::npos) << r.output;

  cliJSON doc = state();
  ASSERT_TRUE(doc.is_object()) << cli({"status", "--json"}).output;
  EXPECT_EQ(doc["user"]["username"], "demo");
  ASSERT_EQ(doc["tunnels"].size(), 1u);
  EXPECT_TRUE(
      eventually([&] { return state().value("engine_ready", false); }, std::chrono::seconds(60)))
      << state().dump();

  r = cli({"start", "GAME"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_TRUE(r.output == "game: running\n" || r.output == "game: starting\n") << r.output;
  EXPECT_TRUE(eventually(
      [&] {
        return cli({"logs", "game"}).output.find("connected to") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << cli({"logs", "game"}).output;

  // Two programs at once, each with its own connection.
  auto both = std::async(std::launch::async, [&] { return cli({"status"}); });
  cliRun mine = cli({"status"});
  cliRun theirs = both.get();
  EXPECT_EQ(mine.status, 0u) << mine.output;
  EXPECT_EQ(theirs.status, 0u) << theirs.output;
  EXPECT_NE(mine.output.find("  running"), std::string::npos) << mine.output;
  EXPECT_NE(theirs.output.find("  running"), std::string::npos) << theirs.output;

  r = cli({"stop", "game"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "game: stopped\n");

  r = cli({"autostart", "game", "on"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "game: tự chạy sau mỗi lần đăng nhập\n");
  EXPECT_NE(cli({"status"}).output.find("  stopped  auto\n"), std::string::npos);
  EXPECT_EQ(state()["tunnels"][0].value("auto_start", false), true);
  r = cli({"autostart", "game", "off"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(state()["tunnels"][0].value("auto_start", false), false);

  r = cli({"start", "nothing"});
  EXPECT_EQ(r.status, 1u) << r.output;
  EXPECT_EQ(r.output, "không tìm thấy tunnel\n") << "the client's own words";

  r = cli({"quit"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(client->waitForExit(), 0) << client->output();
  r = cli({"status"});
  EXPECT_EQ(r.status, 3u) << "the socket a quit client left is nobody's: " << r.output;
}

// The gateway names the tunnels, says where they are reached and words its refusals: none of it
// reaches the terminal raw, on standard output or standard error.
TEST_F(CLISession, TheGatewaysTextIsPrintedEscaped) {
  const std::string forged =
      "game\n[desktop] forged\x1b]52;c;ZWNobyBwd25lZA==\x07\xc2\x9b"
      "2J\u202etxt";
  const std::string shown =
      R"(game\x0a[desktop] forged\x1b]52;c;ZWNobyBwd25lZA==\x07\xc2\x9b2J\xe2\x80\xaetxt)";
  auto signIn = [&] {
    cliRun r =
        runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin"}, dir.at("password"));
    EXPECT_EQ(r.status, 0u) << r.output;
  };
  // A name the engine takes, printed by start.
  ASSERT_FALSE(gw.control("POST", "/_dev/tunnels/" + tunnelID,
                          {{"name", "game\u202etxt"}, {"public_host", "h\x1b[2J:1"}})
                   .is_null());
  signIn();
  EXPECT_TRUE(
      eventually([&] { return state().value("engine_ready", false); }, std::chrono::seconds(60)));
  cliRun r = cli({"start", tunnelID});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_TRUE(r.output == R"(game\xe2\x80\xaetxt: running)"
                          "\n" ||
              r.output == R"(game\xe2\x80\xaetxt: starting)"
                          "\n")
      << r.output;
  r = cli({"stop", tunnelID});
  EXPECT_EQ(r.status, 0u) << r.output;

  // A name with every kind of control, loaded at the next sign-in.
  ASSERT_FALSE(gw.control("POST", "/_dev/tunnels/" + tunnelID, {{"name", forged}}).is_null());
  ASSERT_EQ(cli({"logout"}).status, 0u);
  signIn();
  r = cli({"status"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(terminalHazard(r.output), "");
  EXPECT_NE(r.output.find("\n" + shown + "  tcp  127.0.0.1:25565 \u2192 h\\x1b[2J:1  stopped\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(state()["tunnels"][0]["name"], forged) << "--json gives the document as it is";
  // The engine's command line refuses the controls in the name: the refusal is printed clean.
  r = cli({"start", tunnelID});
  EXPECT_EQ(r.status, 1u) << r.output;
  EXPECT_EQ(terminalHazard(r.output), "");

  // The gateway's words for a refused sign-in, on standard error.
  gw.addFault(
      {{"path", "/api/v1/auth/login"},
       {"status", 401},
       {"body", cliJSON{{"success", false}, {"error", "sai\n\x1b[2J\u202emật khẩu"}}.dump()},
       {"content_type", "application/json"}});
  r = runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin"}, dir.at("password"));
  EXPECT_EQ(r.status, 1u) << r.output;
  EXPECT_EQ(terminalHazard(r.output), "");
  EXPECT_NE(r.output.find(R"(sai\x0a\x1b[2J\xe2\x80\xaemật khẩu)"), std::string::npos) << r.output;
}

TEST_F(CLISession, RefusedSignInPrintsTheGatewaysTextAndLogoutSignsOut) {
  test_support::writeText(dir.at("wrong"), "not-the-password\n");
  cliRun r =
      runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin"}, dir.at("wrong"));
  EXPECT_EQ(r.status, 1u) << r.output;
  // The development gateway's own refusal, as it answered the client's sign-in.
  EXPECT_EQ(r.output, "invalid username or password\n");
  EXPECT_EQ(cli({"status"}).output, "Chưa đăng nhập\n");

  r = runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin", "--remember"},
             dir.at("password"));
  ASSERT_EQ(r.status, 0u) << r.output;
  EXPECT_TRUE(state().value("saved_session", false));
  r = cli({"logout"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Đã đăng xuất và dừng các tunnel trên máy này.\n");
  EXPECT_EQ(cli({"status"}).output, "Chưa đăng nhập\n");
}

// Names beyond any ANSI code page, as arguments and in what status, start and logs print: on
// Windows the arguments reach the program as UTF-16 and its output leaves as UTF-8 (a code page
// would have turned them into "?").
TEST_F(CLISession, NamesInVietnameseCJKAndEmojiGoInAndComeOutWhole) {
  cliRun r =
      runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin"}, dir.at("password"));
  ASSERT_EQ(r.status, 0u) << r.output;
  const std::string tung = "máy chủ minecraft của tùng";
  const std::string cjk = "我的世界服务器";
  const std::string emoji = "trò chơi \U0001F3AE";
  r = cli({"create", "Máy Chủ Minecraft Của Tùng", "--tcp", "25565"});
  ASSERT_EQ(r.status, 0u) << r.output;
  EXPECT_NE(r.output.find("Đã tạo tunnel " + tung + " ("), std::string::npos) << r.output;
  // The endpoint the gateway gave, for the walkthrough's nc.
  EXPECT_NE(r.output.find("\nEndpoint: 127.0.0.1:"), std::string::npos) << r.output;
  r = cli({"create", cjk, "--udp", "24454"});
  ASSERT_EQ(r.status, 0u) << r.output;
  r = cli({"create", emoji, "--http", "http://127.0.0.1:3000"});
  ASSERT_EQ(r.status, 0u) << r.output;
  EXPECT_NE(r.output.find("Đã tạo tunnel " + emoji + " ("), std::string::npos) << r.output;

  r = cli({"status"});
  ASSERT_EQ(r.status, 0u) << r.output;
  for (const std::string& name : {tung, cjk, emoji}) {
    EXPECT_NE(r.output.find("\n" + name + "  "), std::string::npos) << name << "\n" << r.output;
  }
  EXPECT_EQ(r.output.find('?'), std::string::npos) << r.output;

  ASSERT_TRUE(
      eventually([&] { return state().value("engine_ready", false); }, std::chrono::seconds(60)));
  r = cli({"start", tung});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_TRUE(r.output == tung + ": running\n" || r.output == tung + ": starting\n") << r.output;
  EXPECT_TRUE(eventually(
      [&] {
        return cli({"logs", tung}).output.find("connected to") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << cli({"logs", tung}).output;
  r = cli({"logs", "MÁY CHỦ MINECRAFT CỦA TÙNG", "--json"}, true);
  EXPECT_EQ(r.status, 0u) << r.output;
  cliJSON logs = cliJSON::parse(r.output, nullptr, false);
  EXPECT_EQ(logs.value("status", ""), "running") << r.output;
  r = cli({"stop", tung});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, tung + ": stopped\n");

  r = cli({"start", cjk});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_TRUE(r.output == cjk + ": running\n" || r.output == cjk + ": starting\n") << r.output;
  EXPECT_EQ(cli({"stop", cjk}).output, cjk + ": stopped\n");
  r = cli({"autostart", emoji, "on"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, emoji + ": tự chạy sau mỗi lần đăng nhập\n");
  r = cli({"delete", emoji, "--yes"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Đã xóa tunnel " + emoji + " khỏi tài khoản.\n");
  EXPECT_EQ(cli({"status"}).output.find(emoji), std::string::npos);

  // The password from standard input is read as UTF-8 too: a Vietnamese one reaches the gateway
  // whole (which refuses it as the wrong one, in its own words).
  test_support::writeText(dir.at("vietnamese"), "mật khẩu của tùng\r\n");
  r = runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin"}, dir.at("vietnamese"));
  EXPECT_EQ(r.status, 1u) << r.output;
  bool seen = false;
  for (const auto& req : gw.requests()) {
    if (req.value("path", "") == "/api/v1/auth/login" &&
        req.value("body", "").find("\"mật khẩu của tùng\"") != std::string::npos) {
      seen = true;
    }
  }
  EXPECT_TRUE(seen) << gw.requests().dump();
}

// The verbs the window has beside start and stop, each against the real client: create with the
// window's rules, rotate, delete (which does not ask a script), the engine, updates, the start
// with the system, the versions of both sides, logs --follow, and --json on them.
TEST_F(CLISession, EveryActionOfTheWindow) {
  cliRun r =
      runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin"}, dir.at("password"));
  ASSERT_EQ(r.status, 0u) << r.output;

  struct refusal {
    std::vector<std::string> args;
    uint32_t status;
    std::string said;
  } refusals[] = {
      {{"create", "web", "--http", "ftp://127.0.0.1"}, 1u, "Local URL phải là http://host:port"},
      {{"create", "web", "--tcp", "70000"}, 1u, "Local port phải từ 1 đến 65535.\n"},
      {{"create", "web"}, 2u, "create cần đúng một trong --tcp PORT, --udp PORT, --http URL"},
      {{"create", "game", "--tcp", "25565"}, 1u, "a tunnel named \"game\" already exists"},
      {{"delete", "game"}, 1u, "dùng delete TUNNEL --yes"},  // no terminal: not asked
      {{"rotate", "nothing"}, 1u, ""},
  };
  for (const refusal& c : refusals) {
    r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
  }
  EXPECT_EQ(state()["tunnels"].size(), 1u) << "nothing was created or deleted";

  r = cli({"create", "web", "--http", "HTTP://LocalHost:3000/", "--json"}, true);
  ASSERT_EQ(r.status, 0u) << r.output;
  cliJSON doc = cliJSON::parse(r.output, nullptr, false);
  ASSERT_EQ(doc["tunnels"].size(), 2u) << r.output;
  cliJSON web;
  for (const cliJSON& t : doc["tunnels"]) {
    if (t["name"] == "web") web = t;
  }
  EXPECT_EQ(web.value("local_url", ""), "http://localhost:3000") << doc.dump();
  EXPECT_TRUE(web.value("token_saved", false));

  // rotate: a new token at the gateway, stored here.
  const size_t before = gw.requests().size();
  r = cli({"rotate", "web"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Đã cấp token mới cho web. Token cũ không còn hiệu lực.\n");
  bool rotated = false;
  cliJSON all = gw.requests();
  for (size_t i = before; i < all.size(); ++i) {
    rotated = rotated ||
              all[i].value("path", "").ends_with("/" + web["id"].get<std::string>() + "/token");
  }
  EXPECT_TRUE(rotated) << all.dump();

  r = cli({"delete", "WEB", "--yes"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Đã xóa tunnel WEB khỏi tài khoản.\n");
  EXPECT_EQ(state()["tunnels"].size(), 1u);

  ASSERT_TRUE(
      eventually([&] { return state().value("engine_ready", false); }, std::chrono::seconds(60)));
  r = cli({"engine"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Engine: Sẵn sàng kết nối\n");
  r = cli({"engine", "install"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Engine: Sẵn sàng kết nối\n");

  r = cli({"update"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Không có bản cập nhật nào\n");
  r = cli({"update", "apply"});
  EXPECT_EQ(r.status, 1u) << r.output;
  EXPECT_EQ(r.output, "Không có bản cập nhật nào\n") << "the client's refusal";

  r = cli({"version", "--json"}, true);
  EXPECT_EQ(r.status, 0u) << r.output;
  cliJSON versions = cliJSON::parse(r.output, nullptr, false);
  EXPECT_EQ(versions["command_line"].value("version", ""), kVersion) << r.output;
  EXPECT_EQ(versions["client"].value("program", ""), "portwarren-orvane-desktop") << r.output;
  EXPECT_EQ(versions["client"].value("version", ""), kVersion) << r.output;
  r = cli({"version"});
  EXPECT_NE(r.output.find("portwarren-orvane-desktop " + std::string(kVersion) + " (giao thức "),
            std::string::npos)
      << r.output;

  // logs --follow: started before the tunnel, it shows the run's lines as they come (the start's
  // first, the relay's connection later), each once, until it is ended.
  {
    platform::ProcessSpec launch;
    launch.program = test_support::siblingExecutable("portwarren-orvane");
    launch.args = {"logs", "game", "--follow"};
    launch.env = {{"PORTWARRENORVANE_DATA_DIR", dir.path()}};
    launch.captureOutput = true;
    launch.stdoutOnly = true;
    launch.diesWithParent = true;
    test_support::guardedChild follow(launch);
    ASSERT_TRUE(follow.started());
    r = cli({"start", "game"});
    ASSERT_EQ(r.status, 0u) << r.output;
    std::string seen = test_support::withoutCR(test_support::readOutput(*follow, "connected to"));
    EXPECT_FALSE(follow.guardFired()) << seen;
    for (const std::string line : {"[supervisor] started pid=", "serving tcp 127.0.0.1:25565",
                                   "connecting to", "connected to"}) {
      EXPECT_NE(seen.find(line), std::string::npos) << line << " in: " << seen;
      EXPECT_EQ(seen.find(line), seen.rfind(line)) << "shown twice: " << seen;
    }
    EXPECT_LT(seen.find("[supervisor] started pid="), seen.find("connected to")) << seen;
    follow->killTree();
    EXPECT_TRUE(test_support::exitStatus(*follow, test_support::kProcessLimit).has_value());
  }
  ASSERT_EQ(cli({"stop", "game"}).status, 0u);
}

// Start with the system, against a client whose start entry goes to a folder of this test (the
// autostart folder on Linux; the Run key of Wine's test prefix on Windows, put back after).
TEST_F(CLISession, StartupOnAndOff) {
  ASSERT_TRUE(cli({"quit"}).status == 0u);
  EXPECT_EQ(client->waitForExit(), 0);
  test_support::TempDir config;
  ASSERT_NO_FATAL_FAILURE(startClient({{"XDG_CONFIG_HOME", config.path()}}));
  cliRun r = cli({"startup", "on"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Client khởi động cùng hệ thống: bật\n");
  r = cli({"startup", "--json"}, true);
  EXPECT_EQ(cliJSON::parse(r.output, nullptr, false), (cliJSON{{"enabled", true}})) << r.output;
  r = cli({"startup", "off"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Client khởi động cùng hệ thống: tắt\n");
  EXPECT_EQ(cli({"startup"}).output, "Client khởi động cùng hệ thống: tắt\n");
}

// Completion: the verbs and options from the table, and the running client's tunnel names.
TEST_F(CLISession, CompletionOffersTheClientsTunnels) {
  cliRun r =
      runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin"}, dir.at("password"));
  ASSERT_EQ(r.status, 0u) << r.output;
  ASSERT_FALSE(
      gw.control("POST", "/_dev/tunnels/" + tunnelID, {{"name", "máy chủ của tùng"}}).is_null());
  ASSERT_EQ(cli({"logout"}).status, 0u);
  r = runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin"}, dir.at("password"));
  ASSERT_EQ(r.status, 0u) << r.output;
  r = cli({"__complete", "bash", "1", "start", "m"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "máy\\ chủ\\ của\\ tùng\n");
  r = cli({"__complete", "powershell", "1", "logs"});
  EXPECT_EQ(r.output, "'máy chủ của tùng'\n");
  r = cli({"__complete", "bash", "0", "del"});
  EXPECT_EQ(r.output, "delete\n");
  r = cli({"completion", "powershell"});
  EXPECT_NE(r.output.find("Register-ArgumentCompleter -Native -CommandName portwarren-orvane"),
            std::string::npos)
      << r.output;

  // The bash script itself, as a shell runs it at a Tab (POSIX only: Wine has no bash).
  if (platform::getEnv("ComSpec") || !std::filesystem::exists("/bin/bash")) return;
  const std::string program = test_support::siblingExecutable("portwarren-orvane");
  platform::ProcessSpec launch;
  launch.program = "/bin/bash";
  launch.args = {"-c",
                 "source <(\"$0\" completion bash) && COMP_WORDS=(\"$0\" start m) && COMP_CWORD=2 "
                 "&& _portwarren_orvane && printf '[%s]\\n' \"${COMPREPLY[@]}\"",
                 program};
  launch.env = {{"PORTWARRENORVANE_DATA_DIR", dir.path()}};
  launch.captureOutput = true;
  launch.stdoutOnly = true;
  launch.diesWithParent = true;
  test_support::guardedChild bash(launch);
  ASSERT_TRUE(bash.started());
  const std::string offered = test_support::readOutput(*bash);
  EXPECT_EQ(test_support::exitStatus(*bash, test_support::kProcessLimit), 0u) << offered;
  EXPECT_EQ(offered, "[máy\\ chủ\\ của\\ tùng]\n");
}

}  // namespace
}  // namespace orvane
