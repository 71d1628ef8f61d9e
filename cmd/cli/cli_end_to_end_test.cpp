// The command line against the real client, headless, with the development gateway and engine:
// a person's whole session (sign in, status, start by name, logs, stop, autostart, quit) from the
// terminal, on both platforms (the Windows program under Wine against the .exe of the same
// build).
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/process.h"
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
  platform::ProcessSpec spec;
  const std::string program = test_support::siblingExecutable("portwarren-orvane");
  if (stdinFile.empty()) {
    spec.program = program;
    spec.args = args;
  } else if (std::optional<std::string> cmd = platform::getEnv("ComSpec")) {
    spec.program = *cmd;  // Windows: cmd.exe /c program args... < file
    spec.args = {"/c", program};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.args.insert(spec.args.end(), {"<", stdinFile});
  } else {
    spec.program = "/bin/sh";
    spec.args = {"-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", stdinFile, program};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
  }
  spec.env = {{"PORTWARRENORVANE_DATA_DIR", dir}};
  spec.captureOutput = true;
  spec.stdoutOnly = stdoutOnly;
  spec.diesWithParent = true;
  test_support::guardedChild p(spec);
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
  EXPECT_NE(
      r.output.find("No Portwarren Orvane client is running with the data directory " + dir.path()),
      std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("portwarren-orvane-desktop -no-window"), std::string::npos);

  r = runCLI(dir.path(), {"start"});
  EXPECT_EQ(r.status, 2u) << "bad usage comes first";
  EXPECT_NE(r.output.find("usage:"), std::string::npos) << r.output;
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
  EXPECT_EQ(r.output, "Signed in as demo; 1 tunnel(s).\n");

  r = cli({"status"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "Signed in as demo");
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
  EXPECT_EQ(r.output, "game: starts with the client after each sign-in\n");
  EXPECT_NE(cli({"status"}).output.find("  stopped  auto\n"), std::string::npos);
  EXPECT_EQ(state()["tunnels"][0].value("auto_start", false), true);
  r = cli({"autostart", "game", "off"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(state()["tunnels"][0].value("auto_start", false), false);

  r = cli({"start", "nothing"});
  EXPECT_EQ(r.status, 1u) << r.output;
  EXPECT_EQ(r.output, "no tunnel has the name or id \"nothing\"\n");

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
  EXPECT_EQ(cli({"status"}).output, "Not signed in\n");

  r = runCLI(dir.path(), {"login", "--username", "demo", "--password-stdin", "--remember"},
             dir.at("password"));
  ASSERT_EQ(r.status, 0u) << r.output;
  EXPECT_TRUE(state().value("saved_session", false));
  r = cli({"logout"});
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output, "Signed out.\n");
  EXPECT_EQ(cli({"status"}).output, "Not signed in\n");
}

}  // namespace
}  // namespace orvane
