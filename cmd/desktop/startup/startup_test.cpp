// End-to-end tests: the real executable, started headless with a temporary data directory and a
// known control key, checked over real HTTP.
#include "startup/startup.h"

#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/timestamp.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "state/deployment.h"
#include "state/version.h"
#include "test_http/http_client.h"
#include "testing/child_process.h"
#include "testing/desktop_process.h"
#include "testing/dev_engine.h"
#include "testing/dev_gateway.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

using test_support::desktopProcess;
using test_support::eventually;
using test_support::httpCall;
using test_support::httpReply;
using test_support::sendHTTP;

// Three runs of the sixteen lowercase hexadecimal digits make the 48 characters that
// controlKeyFromEnvironment accepts. The guard test relies on its last character, at index 47,
// being 'f'.
const std::string kStartupKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

// The engine preparation at start-up downloads from the configured web base; a proxy that
// refuses every connection keeps the default (remote) one out of reach, while the development
// gateway on loopback is never proxied.
std::vector<std::pair<std::string, std::string>> baseEnv(const std::string& dataDir) {
  // Each name appears once here. EndsWithTheRightStatusAndLine depends on that when it overwrites
  // an entry by name.
  return {{"PORTWARRENORVANE_DATA_DIR", dataDir},
          {"PORTWARRENORVANE_CONTROL_KEY", kStartupKey},
          {"HTTPS_PROXY", "http://127.0.0.1:1"},
          {"HTTP_PROXY", "http://127.0.0.1:1"}};
}

// Runs one headless client per test, with its own folder and a port the system picks, so no state
// passes from one test to the next. SetUp returns once the client has reported its port, and the
// tests then talk to it over HTTP or read its output.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = std::make_unique<desktopProcess>(std::vector<std::string>{"-no-window", "-port", "0"},
                                               baseEnv(dir.path()));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
    // client that never started or with port 0.
    ASSERT_TRUE(desktop->started()) << desktop->startError();
    port = desktop->waitForReady();
    ASSERT_NE(port, 0) << desktop->output();
    host = "127.0.0.1:" + std::to_string(port);
  }

  // Adds neither Host nor key of its own to the call, so that a case can leave either out or send
  // a wrong one.
  httpReply get(const std::string& target,
                std::vector<std::pair<std::string, std::string>> headers) {
    httpCall c;
    c.target = target;
    c.headers = std::move(headers);
    return sendHTTP(port, c);
  }

  // Declared before the process, and so destroyed after it: members go in reverse order, and the
  // folder has to outlast the client using it.
  test_support::TempDir dir;
  std::unique_ptr<desktopProcess> desktop;
  uint16_t port = 0;
  std::string host;
};

TEST_F(Headless, LogsBothReadyLinesAndWritesTheDefaultConfig) {
  // runHeadless logs the data directory after the ready line, so waiting for this one first means
  // that both have been written.
  auto dataLine = desktop->waitForLine("[desktop] data directory: ");
  ASSERT_TRUE(dataLine) << desktop->output();
  EXPECT_NE(dataLine->find(dir.path()), std::string::npos);
  // Every line carries the local date and time.
  std::regex stamped(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[desktop\] control plane ready on http://127\.0\.0\.1:\d+$)");
  auto ready = desktop->waitForLine("control plane ready");
  ASSERT_TRUE(ready);
  // regex_match has to cover the whole line, so text before the stamp or after the port fails as
  // well as a missing stamp.
  EXPECT_TRUE(std::regex_match(*ready, stamped)) << *ready;
  EXPECT_TRUE(test_support::pathExists(platform::joinPath(dir.path(), "logs")));
  EXPECT_TRUE(test_support::pathExists(platform::joinPath(dir.path(), "engine")));
  // Read without waiting, since run loads the configuration before it binds the port. The
  // comparison is byte for byte: two-space indent, the gateway host with port 8882, and no line
  // break at the end.
  EXPECT_EQ(test_support::readText(dir.at("config.json")),
            std::string("{\n  \"server\": \"") + deployment::kDefaultGatewayHost +
                ":8882\",\n  \"web_base\": \"https://" + deployment::kDefaultWebHost + "\"\n}");
  EXPECT_EQ(desktop->output().find(kStartupKey), std::string::npos) << "the key is never logged";
}

TEST_F(Headless, GuardChecksHostOriginAndKeyInOrder) {
  const std::string base = "http://" + host;
  std::string wrongChar = kStartupKey;
  // Turns the final 'f' into 'e'. The key keeps its length and stays valid hexadecimal, so a
  // comparison that stopped before the last character would let it through.
  wrongChar[47] = 'e';
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  };
  // Cases with two faults pin the order of the checks: a wrong host with no key answers 403 rather
  // than 401, and so does a bad origin with no key. The other cases vary one thing at a time. The
  // neighbouring port is one lower, 50000 giving 49999, except that port 1 gives 2 so that 0 is
  // never used.
  const Case cases[] = {
      {"wrong host beats missing key",
       "/api/nothing",
       {{"Host", "evil.example:" + std::to_string(port)}},
       403,
       "invalid host\n"},
      {"localhost without port", "/favicon.ico", {{"Host", "localhost"}}, 403, "invalid host\n"},
      {"IPv6 loopback",
       "/favicon.ico",
       {{"Host", "[::1]:" + std::to_string(port)}},
       403,
       "invalid host\n"},
      {"another port",
       "/favicon.ico",
       {{"Host", "127.0.0.1:" + std::to_string(port == 1 ? 2 : port - 1)}},
       403,
       "invalid host\n"},
      {"localhost with port",
       "/favicon.ico",
       {{"Host", "localhost:" + std::to_string(port)}},
       204,
       ""},
      {"foreign origin",
       "/favicon.ico",
       {{"Host", host}, {"Origin", "http://evil.example"}},
       403,
       "invalid origin\n"},
      {"localhost origin",
       "/favicon.ico",
       {{"Host", host}, {"Origin", "http://localhost:" + std::to_string(port)}},
       403,
       "invalid origin\n"},
      {"origin with trailing slash",
       "/favicon.ico",
       {{"Host", host}, {"Origin", base + "/"}},
       403,
       "invalid origin\n"},
      {"own origin", "/favicon.ico", {{"Host", host}, {"Origin", base}}, 204, ""},
      {"empty origin passes", "/favicon.ico", {{"Host", host}, {"Origin", ""}}, 204, ""},
      {"bad origin beats missing key",
       "/api/quit",
       {{"Host", host}, {"Origin", "null"}},
       403,
       "invalid origin\n"},
      {"missing key", "/api/nothing", {{"Host", host}}, 401, "{\"error\":\"unauthorized\"}\n"},
      {"key prefix",
       "/api/nothing",
       {{"Host", host}, {"X-Desktop-Key", kStartupKey.substr(0, 47)}},
       401,
       "{\"error\":\"unauthorized\"}\n"},
      {"key with one character changed",
       "/api/nothing",
       {{"Host", host}, {"X-Desktop-Key", wrongChar}},
       401,
       "{\"error\":\"unauthorized\"}\n"},
      {"key in capitals",
       "/api/nothing",
       {{"Host", host}, {"X-Desktop-Key", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"}},
       401,
       "{\"error\":\"unauthorized\"}\n"},
      {"right key, unknown route",
       "/api/nothing",
       {{"Host", host}, {"X-Desktop-Key", kStartupKey}},
       404,
       "{\"error\":\"not found\"}\n"},
      {"right key, wrong method",
       "/api/quit",
       {{"Host", host}, {"x-desktop-key", kStartupKey}},
       404,
       "{\"error\":\"not found\"}\n"},
      {"favicon needs no key", "/favicon.ico", {{"Host", host}}, 204, ""},
      {"root is a plain 404", "/", {{"Host", host}}, 404, "404 page not found\n"},
      {"bare /api is outside the API", "/api", {{"Host", host}}, 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    httpReply r = get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.error;
    EXPECT_EQ(r.body, c.body) << c.name;
    // Refusals by host or origin and the 404 outside the API are plain text, while the 401 and the
    // API's own 404 are JSON that must not be cached. Both 404s share a status, so the body tells
    // them apart. A 204 has no content headers to check.
    if (c.status == 403 || c.body == "404 page not found\n") {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.name;
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.name;
    } else if (c.status != 204) {
      EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << c.name;
      EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.name;
    }
  }
}

TEST_F(Headless, QuitAnswersBeforeTheProcessExits) {
  httpCall c;
  c.method = "POST";
  c.target = "/api/quit";
  c.headers = {{"Host", host}, {"X-Desktop-Key", kStartupKey}};
  // The whole reply has to arrive although the request ends the process: shutDown does not close
  // the loopback server first, so an exit that came too early would show here as a broken reply.
  httpReply r = sendHTTP(port, c);
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  // An empty optional is unequal to one holding 0, so a client without an exit status fails here
  // just as one with another status does.
  EXPECT_EQ(desktop->waitForExit(std::chrono::seconds(20)), std::optional<int>(0));
}

TEST_F(Headless, InterruptEndsTheProcessWithStatusZero) {
  // The signal ends waitForStopSignal in runHeadless, which then calls shutDown(0). This is a
  // different way in from the quit route, but the same way out.
  if (!test_support::sendInterrupt(desktop->process().pid()))
    GTEST_SKIP() << "no way to send Ctrl+C here";
  EXPECT_EQ(desktop->waitForExit(std::chrono::seconds(20)), std::optional<int>(0))
      << desktop->output();
}

// Checks the answer of the route and nothing else; whether a folder appears on the screen is not
// looked at.
TEST_F(Headless, FolderAnswersOk) {
  httpCall c;
  c.method = "POST";
  c.target = "/api/folder";
  c.headers = {{"Host", host}, {"X-Desktop-Key", kStartupKey}};
  httpReply r = sendHTTP(port, c);
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
}

// One run of the executable that is expected to end by itself during start-up, with its arguments,
// its changes to the environment and what its output must and must not hold.
struct exitCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to the data directory and key
  int status;
  std::string line;     // expected in the output
  std::string notLine;  // never in the output
};

TEST(Startup, EndsWithTheRightStatusAndLine) {
  test_support::TempDir dir;
  // An ordinary file stands where one case expects the data directory, so creating "logs" below it
  // fails and the start ends in lockDataDirectory.
  test_support::writeText(dir.at("a-file"), "x");
  // Keeps its port taken until the test ends. It comes before the table because the "port in use"
  // case reads the number while the table is built.
  test_support::portHolder busy;
  // Status 2 means the options could not be read, and 1 that a later step failed. "eighty" and
  // "0x1F90" are not accepted as numbers and give 2 with the usage text, while -1 and 65536 get
  // through the parsing and fail in listenHeadless with 1. For the bad control key the forbidden
  // text is the value itself, since the message may name the variable but not repeat what it held.
  const exitCase cases[] = {
      {"help", {"-h"}, {}, 0, "local control port (0 picks a free port)", "control plane ready"},
      {"unknown option",
       {"-bogus"},
       {},
       2,
       "flag provided but not defined: -bogus",
       "control plane ready"},
      {"bad port value",
       {"-port", "eighty"},
       {},
       2,
       "run without opening the desktop window",
       "control plane ready"},
      {"hexadecimal port",
       {"-no-window", "-port", "0x1F90"},
       {},
       2,
       "run without opening the desktop window",
       "control plane ready"},
      {"port in use",
       {"-no-window", "-port", std::to_string(busy.port())},
       {},
       1,
       "listen local control port: ",
       "control plane ready"},
      {"negative port",
       {"-no-window", "-port=-1"},
       {},
       1,
       "listen local control port: ",
       "control plane ready"},
      {"port above range",
       {"-no-window", "-port=65536"},
       {},
       1,
       "listen local control port: ",
       "control plane ready"},
      {"bad control key",
       {"-no-window"},
       {{"PORTWARRENORVANE_CONTROL_KEY", "ABCDEF"}},
       1,
       "[desktop] PORTWARRENORVANE_CONTROL_KEY must be 48 lowercase hexadecimal digits",
       "ABCDEF"},
      {"data directory is a file",
       {"-no-window"},
       {{"PORTWARRENORVANE_DATA_DIR", dir.at("a-file")}},
       1,
       "prepare logs: ",
       "control plane ready"},
      {"no data directory at all",
       {"-no-window"},
       {{"PORTWARRENORVANE_DATA_DIR", "   "},
        {"HOME", ""},
        {"XDG_CONFIG_HOME", ""},
        {"AppData", ""}},
       1,
       "cannot resolve app data directory: ",
       "control plane ready"},
      {"stray argument",
       {"-no-window", "0"},
       {},
       2,
       "unexpected argument: 0\nUsage of ",
       "control plane ready"},
      // Natively (and under Wine without a display) there is no window to open.
      {"window mode",
       {},
       {},
       1,
       "; start with -no-window to run without it\n",
       "control plane ready"},
  };
  for (const exitCase& c : cases) {
    // A new folder for each case, so that none meets a configuration or a lock file from the case
    // before.
    test_support::TempDir data;
    auto env = baseEnv(data.path());
    // A name already in the base environment gets the case's value in place, and any other name is
    // added. The bad key therefore replaces kStartupKey instead of standing beside it as a second
    // entry, while HOME is appended.
    for (const auto& e : c.env) {
      bool replaced = false;
      for (auto& b : env) {
        if (b.first == e.first) b.second = e.second, replaced = true;
      }
      if (!replaced) env.push_back(e);
    }
    desktopProcess p(c.args, env);
    ASSERT_TRUE(p.started()) << p.startError();
    EXPECT_EQ(p.waitForExit(), std::optional<int>(c.status)) << c.name << "\n" << p.output();
    std::string out = p.output();
    // These are EXPECT checks, so one failing case still lets the remaining ones run; the case's
    // name and the full output say which one it was.
    EXPECT_NE(out.find(c.line), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(out.find(c.notLine), std::string::npos) << c.name << "\n" << out;
  }
}

// "-version" answers in either mode before anything else happens: no data directory is made, no
// port is opened and no window is shown.
TEST(Startup, VersionPrintsOneLineAndEndsWithStatusZero) {
  // Covers one and two dashes, and the option both before and after others. Whatever stands beside
  // it, the version is printed and the port and window options have no effect.
  const std::vector<std::string> cases[] = {
      {"-version"},
      {"--version"},
      {"-no-window", "-version"},
      {"--version", "--no-window", "-port", "0"},
  };
  // Windows' four numbers, as in the version resource.
  EXPECT_TRUE(std::regex_match(kVersion, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << kVersion;
  for (const auto& args : cases) {
    test_support::TempDir dir;
    // Names a folder inside the temporary one without creating it, so if it exists afterwards the
    // client made it.
    std::string data = dir.at("data");
    desktopProcess p(args, baseEnv(data));
    ASSERT_TRUE(p.started()) << p.startError();
    EXPECT_EQ(p.waitForExit(), std::optional<int>(0)) << args[0] << "\n" << p.output();
    // The entire output is compared, so a log line or usage text beside the version would fail the
    // case.
    EXPECT_EQ(p.output(), std::string("portwarren-orvane-desktop ") + kVersion + "\n") << args[0];
    EXPECT_FALSE(std::filesystem::exists(test_support::fsPath(data))) << args[0];
  }
}

TEST(Startup, MalformedConfigIsLoggedAndTheClientKeepsRunning) {
  test_support::TempDir dir;
  // Cut off after two words and not valid JSON, so load fails. loadConfig logs that and returns,
  // and the start goes on to the ready line.
  test_support::writeText(dir.at("config.json"), "{not json");
  desktopProcess p({"-no-window"}, baseEnv(dir.path()));
  ASSERT_TRUE(p.started()) << p.startError();
  EXPECT_NE(p.waitForReady(), 0) << p.output();
  // The load error is logged before the port is bound, so it comes ahead of the ready line that
  // was just waited for.
  EXPECT_NE(p.output().find("[desktop] config load: "), std::string::npos) << p.output();
  EXPECT_EQ(test_support::readText(dir.at("config.json")), "{not json")
      << "a bad file is never overwritten";
}

// A data directory that others may write (or, where the test may give one, of another user) ends
// the start with the reason before the lock file or "config.json" is written there.
TEST(Startup, RefusesADataDirectoryOthersMayWrite) {
  test_support::TempDir dir;
  ASSERT_TRUE(platform::createDirectories(dir.at("open")).ok());
  const std::string open = dir.at("open");
  // Sets the mode to 0777 explicitly, because the mode of a newly created folder depends on the
  // creating function and the process's umask.
  std::filesystem::permissions(open, std::filesystem::perms::all);
  // Asks the same function that the client uses. Where it accepts such a folder, there is no
  // refusal to test.
  if (platform::checkDataDirectory(open).ok()) {
    GTEST_SKIP() << "this platform does not judge the data directory by its mode";
  }
  desktopProcess p({"-no-window"}, baseEnv(open));
  ASSERT_TRUE(p.started()) << p.startError();
  EXPECT_EQ(p.waitForExit(), std::optional<int>(1)) << p.output();
  EXPECT_NE(p.output().find("[desktop] the data directory " + open +
                            " is open to other users (mode 0777)"),
            std::string::npos)
      << p.output();
  EXPECT_EQ(p.output().find("control plane ready"), std::string::npos) << p.output();
  // Only the two files are looked for: "logs" and "engine" may well be there, since
  // lockDataDirectory creates them before it judges the folder.
  EXPECT_FALSE(std::filesystem::exists(platform::joinPath(open, "config.json")));
  EXPECT_FALSE(std::filesystem::exists(platform::joinPath(open, "client.lock")));
  // The client refuses the folder but does not tighten its mode; that is left to the user.
  EXPECT_EQ(std::filesystem::status(open).permissions(), std::filesystem::perms::all)
      << "left as it was";
}

// A second client on a data directory in use ends before reading or writing anything there; a
// client on another folder is not affected, and a hard kill of the first frees the folder.
TEST(Startup, OneClientPerDataDirectory) {
  test_support::TempDir dir, other;
  desktopProcess first({"-no-window"}, baseEnv(dir.path()));
  ASSERT_NE(first.waitForReady(), 0) << first.output();
  // Loading this file would rewrite it (a server of only spaces gets the default).
  const std::string config = "{\"server\": \"   \"}";
  // Written once the first client is ready and has finished loading, so a later change to the file
  // would point to the second client.
  test_support::writeText(dir.at("config.json"), config);
  // Window mode is refused too. showRunningWindow finds no window to bring forward, because the
  // first client is headless, so the second ends with 1 and not with the quiet 0.
  const std::vector<std::string> modes[] = {{"-no-window"}, {}};
  for (const std::vector<std::string>& args : modes) {
    desktopProcess second(args, baseEnv(dir.path()));
    ASSERT_TRUE(second.started()) << second.startError();
    EXPECT_EQ(second.waitForExit(), std::optional<int>(1)) << second.output();
    std::string out = second.output();
    EXPECT_NE(out.find("[desktop] another client is running with this data directory: " +
                       dir.path() + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("control plane ready"), std::string::npos) << out;
  }
  // Byte for byte the same after both attempts, which shows that the lock stopped each of them
  // before loadConfig.
  EXPECT_EQ(test_support::readText(dir.at("config.json")), config);

  // Started while the first client still runs, so it also shows that the lock belongs to the
  // folder and not to the machine or the user.
  desktopProcess elsewhere({"-no-window"}, baseEnv(other.path()));
  EXPECT_NE(elsewhere.waitForReady(), 0) << elsewhere.output();

  first.process().killTree();  // no clean-up code runs
  // The system frees the lock when the process ends, so the next client must not start before that
  // has happened.
  ASSERT_TRUE(first.waitForExit().has_value());
  desktopProcess after({"-no-window"}, baseEnv(dir.path()));
  EXPECT_NE(after.waitForReady(), 0) << after.output();
  // Also gives the earlier comparison its meaning: a client that does get past the lock rewrites
  // this very text.
  EXPECT_NE(test_support::readText(dir.at("config.json")), config)
      << "the new client has loaded and migrated it";
}

// Sends a request that passes the guard, with the right host and key and no Origin. The route is
// given without "/api/", so "state" becomes "/api/state". The timeout is a generous 60 seconds
// because some routes, such as a tunnel's start, may have to wait for the engine.
httpReply callAPI(uint16_t port, const std::string& method, const std::string& route,
                  const std::string& body = "") {
  httpCall c;
  c.method = method;
  c.target = "/api/" + route;
  c.headers = {{"Host", "127.0.0.1:" + std::to_string(port)}, {"X-Desktop-Key", kStartupKey}};
  c.body = body;
  c.timeout = std::chrono::seconds(60);
  return sendHTTP(port, c);
}

TEST(Startup, StateWhenSignedOutIsTheExactDocument) {
  test_support::TempDir dir;
  desktopProcess p({"-no-window"}, baseEnv(dir.path()));
  uint16_t port = p.waitForReady();
  ASSERT_NE(port, 0) << p.output();
  httpReply r = callAPI(port, "GET", "state");
  EXPECT_EQ(r.status, 200) << r.error;
  // The engine preparation may already have failed (the default web base is out of reach).
  std::regex exact(
      std::string(
          R"(\{"engine_error":"[^"]*","engine_ready":false,"saved_session":false,"server":")") +
      deployment::kDefaultGatewayHost +
      R"(:8882","tunnels":\[\],"uptime":"\d+s","user":null,"web_base":"https://)" +
      deployment::kDefaultWebHost + "\"\\}\n");
  // The whole body has to match, so an added, missing or reordered field fails. Only the text of
  // the engine error and the number of seconds in the uptime are left open.
  EXPECT_TRUE(std::regex_match(r.body, exact)) << r.body;
}

// Start-up prepares the engine in the background: downloaded from the gateway, checked, installed.
TEST(Startup, PreparesTheEngineFromTheGateway) {
  auto& gw = test_support::devGateway::fresh();
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  // The engine has to be on offer before the client starts, since its background task asks for it
  // straight away.
  test_support::serveDevEngine(gw);
  test_support::TempDir dir;
  // Points the web base at the development gateway. With the default one the refusing proxy would
  // make every download fail.
  test_support::writeText(dir.at("config.json"),
                          "{\"server\":\"127.0.0.1:8882\",\"web_base\":\"" + gw.url() + "\"}");
  desktopProcess p({"-no-window"}, baseEnv(dir.path()));
  uint16_t port = p.waitForReady();
  ASSERT_NE(port, 0) << p.output();
  std::string body;
  // The result is not used: the last body stays in the variable, and the check below reports it if
  // the engine never became ready.
  eventually(
      [&] {
        body = callAPI(port, "GET", "state").body;
        return body.find("\"engine_ready\":true") != std::string::npos;
      },
      std::chrono::seconds(30));
  // Both fields are matched together, so an error left from an earlier try would fail even though
  // the engine is ready.
  EXPECT_NE(body.find(R"("engine_error":"","engine_ready":true)"), std::string::npos) << body;
  EXPECT_TRUE(test_support::pathExists(
      platform::joinPath(dir.path(), "engine/portwarrenorvane-engine-v3.exe")));
  // The download goes to a name of its own; once the engine is installed, that file must be gone.
  EXPECT_FALSE(test_support::pathExists(
      platform::joinPath(dir.path(), "engine/portwarrenorvane-engine-v3.exe.download.exe")));
}

// Sign in through the real control API, then restart: the remembered session comes back.
TEST(Startup, RememberedSignInSurvivesARestart) {
  auto& gw = test_support::devGateway::fresh();
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  test_support::TempDir dir, keys;
  test_support::writeText(dir.at("config.json"),
                          "{\"server\":\"127.0.0.1:8882\",\"web_base\":\"" + gw.url() + "/\"}");
  auto env = baseEnv(dir.path());
  // Both runs get this same environment, so whatever the first stores under its data home is there
  // for the second, which must be able to decrypt the saved tokens.
  env.emplace_back("XDG_DATA_HOME", keys.path());
  // Made directly at the gateway before the client runs. The pair holds the tunnel's id and its
  // plain token, which is searched for in the configuration file later.
  auto tunnel = gw.createTunnel(gw.login("demo", "demo-password"), "game");
  ASSERT_FALSE(tunnel.second.empty());
  {
    desktopProcess p({"-no-window"}, env);
    uint16_t port = p.waitForReady();
    ASSERT_NE(port, 0) << p.output();
    httpReply created = callAPI(
        port, "POST", "login", R"({"username":"demo","password":"demo-password","remember":true})");
    ASSERT_EQ(created.status, 200) << created.body << created.error;
    EXPECT_NE(created.body.find("\"saved_session\":true"), std::string::npos);
    EXPECT_EQ(p.output().find("demo-password"), std::string::npos)
        << "the password is never logged";
    httpReply quit = callAPI(port, "POST", "quit");
    EXPECT_EQ(quit.status, 200);
    // The second run needs the folder's lock, and the file is read right below, so the first
    // client has to be gone by then.
    EXPECT_EQ(p.waitForExit(), std::optional<int>(0));
  }
  std::string file = test_support::readText(dir.at("config.json"));
  nlohmann::json onDisk = nlohmann::json::parse(file);
  // A stored secret is recognised by the ':' in it. A missing entry yields the default "", which
  // has none, so it fails in the same way.
  EXPECT_NE(onDisk.value("remember_token", "").find(':'), std::string::npos) << file;
  // Has to stop the test: indexing a missing key would insert a null, and value() on a null throws
  // instead of reporting a failure.
  ASSERT_TRUE(onDisk.contains("tunnel_tokens")) << file;
  EXPECT_EQ(file.find(tunnel.second), std::string::npos) << "never a plain tunnel token";
  EXPECT_NE(onDisk["tunnel_tokens"].value(tunnel.first, "").find(':'), std::string::npos) << file;
  {
    desktopProcess p({"-no-window"}, env);
    uint16_t port = p.waitForReady();
    ASSERT_NE(port, 0) << p.output();
    std::string body;
    // Nobody signs in during this run. The ready line comes before the restore task starts, so the
    // state has to be polled until the restored tunnels appear.
    eventually(
        [&] {
          body = callAPI(port, "GET", "state").body;
          // The restore sets the user first and the tunnel list after it.
          return body.find("\"tunnels\":[{") != std::string::npos;
        },
        std::chrono::seconds(10));
    EXPECT_NE(body.find("\"user\":{\"id\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"saved_session\":true"), std::string::npos) << body;
    EXPECT_NE(body.find("\"token_saved\":true"), std::string::npos)
        << "the stored tunnel token decrypts: " << body;
    httpReply out = callAPI(port, "POST", "logout");
    EXPECT_EQ(out.body, "{\"ok\":true}\n");
  }
  onDisk = nlohmann::json::parse(test_support::readText(dir.at("config.json")));
  // Signing out drops the remembered token but keeps the user name in the file.
  EXPECT_FALSE(onDisk.contains("remember_token"));
  EXPECT_EQ(onDisk.value("username", ""), "demo");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A user's whole tunnel flow on the real executable, then a hard kill of the client with a
// tunnel running: the engine and the process it started end with it.
TEST(Startup, TunnelFlowAndNoEngineOutlivesTheClient) {
  auto& gw = test_support::devGateway::fresh();
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  test_support::serveDevEngine(gw);
  test_support::TempDir dir, keys;
  test_support::writeText(dir.at("config.json"),
                          "{\"server\":\"127.0.0.1:8882\",\"web_base\":\"" + gw.url() + "\"}");
  std::string pidFile = dir.at("engine-pids");
  auto env = baseEnv(dir.path());
  env.emplace_back("XDG_DATA_HOME", keys.path());
  // Makes the development engine start a process of its own, so that there are two processes to
  // look for after the kill.
  env.emplace_back("ORVANE_DEV_ENGINE", "child");
  env.emplace_back("ORVANE_DEV_ENGINE_PIDS", pidFile);
  desktopProcess p({"-no-window"}, env);
  uint16_t port = p.waitForReady();
  ASSERT_NE(port, 0) << p.output();
  // Waits for the engine first, so that the start request further down does not also include the
  // download.
  ASSERT_TRUE(eventually([&] {
    return callAPI(port, "GET", "state").body.find("\"engine_ready\":true") != std::string::npos;
  }));
  ASSERT_EQ(
      callAPI(port, "POST", "login", R"({"username":"demo","password":"demo-password"})").status,
      200);
  httpReply created =
      callAPI(port, "POST", "tunnels", R"({"name":"Game","protocol":"tcp","local_port":25565})");
  ASSERT_EQ(created.status, 200) << created.body;
  // The gateway is new and has no other tunnel, so the first entry is the one just created.
  std::string id = nlohmann::json::parse(created.body)["tunnels"][0]["id"];
  const std::string tunnel = "tunnels/" + id;

  httpReply started = callAPI(port, "POST", tunnel + "/start");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_NE(started.body.find("\"run_state\":{\"status\":\"running\""), std::string::npos)
      << started.body;
  // The start request answers once the tunnel counts as running; the engine's own output reaches
  // the log some time later.
  ASSERT_TRUE(eventually([&] {
    return callAPI(port, "GET", tunnel + "/logs").body.find("serving tcp") != std::string::npos;
  }));
  EXPECT_NE(callAPI(port, "GET", tunnel + "/logs").body.find("[supervisor] started pid="),
            std::string::npos);
  EXPECT_EQ(callAPI(port, "POST", tunnel + "/stop").status, 200);
  EXPECT_EQ(callAPI(port, "POST", tunnel + "/rotate").status, 200);
  EXPECT_EQ(callAPI(port, "POST", tunnel + "/revoke").status, 200);
  // With a single tunnel in the list, finding no saved token anywhere in the state means that
  // revoking removed this one's.
  EXPECT_EQ(callAPI(port, "GET", "state").body.find("\"token_saved\":true"), std::string::npos);
  EXPECT_EQ(callAPI(port, "DELETE", tunnel).status, 200);
  EXPECT_NE(callAPI(port, "GET", "state").body.find("\"tunnels\":[]"), std::string::npos);

  // A second tunnel keeps running while the client is killed.
  created =
      callAPI(port, "POST", "tunnels", R"({"name":"web","protocol":"http","local_port":8080})");
  id = nlohmann::json::parse(created.body)["tunnels"][0]["id"];
  // Clears the ids written during the first tunnel's run, so that the two awaited below belong to
  // the second.
  test_support::writeText(pidFile, "");
  ASSERT_EQ(callAPI(port, "POST", "tunnels/" + id + "/start").status, 200);
  std::vector<int64_t> engines;
  ASSERT_TRUE(eventually([&] {
    engines = test_support::devEnginePids(pidFile);
    return engines.size() == 2;
  })) << test_support::readText(pidFile);
  // Makes sure that both are alive before the kill. Otherwise processes that had already ended by
  // themselves would pass the check at the end.
  for (int64_t pid : engines) ASSERT_TRUE(test_support::processAlive(pid)) << pid;

  p.process().killTree();  // as hard as it gets: no signal handler, no clean-up code runs
  ASSERT_TRUE(p.waitForExit().has_value());
  // The engine and its child may end slightly later than the client, so each is polled rather than
  // checked once.
  for (int64_t pid : engines) {
    EXPECT_TRUE(eventually([&] { return !test_support::processAlive(pid); }))
        << "still running: " << pid;
  }
}

// A marked tunnel runs again after a restart with a remembered session, without a start request;
// a sign-in at the keyboard does not start it.
TEST(Startup, MarkedTunnelsStartAfterARestoredSignIn) {
  auto& gw = test_support::devGateway::fresh();
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  test_support::serveDevEngine(gw);
  test_support::TempDir dir, keys;
  test_support::writeText(dir.at("config.json"),
                          "{\"server\":\"127.0.0.1:8882\",\"web_base\":\"" + gw.url() + "\"}");
  auto env = baseEnv(dir.path());
  env.emplace_back("XDG_DATA_HOME", keys.path());
  // Hides the imported function of the same name within this test, to allow 30 seconds for each
  // wait.
  auto eventually = [](auto done) {
    return test_support::eventually(done, std::chrono::seconds(30));
  };
  std::string id;
  {
    desktopProcess p({"-no-window"}, env);
    uint16_t port = p.waitForReady();
    ASSERT_NE(port, 0) << p.output();
    ASSERT_EQ(callAPI(port, "POST", "login",
                      R"({"username":"demo","password":"demo-password","remember":true})")
                  .status,
              200);
    httpReply created =
        callAPI(port, "POST", "tunnels", R"({"name":"game","protocol":"tcp","local_port":25565})");
    ASSERT_EQ(created.status, 200) << created.body;
    id = nlohmann::json::parse(created.body)["tunnels"][0]["id"];
    httpReply marked = callAPI(port, "POST", "tunnels/" + id + "/autostart", R"({"enabled":true})");
    ASSERT_EQ(marked.status, 200) << marked.body;
    EXPECT_NE(marked.body.find(R"("token_saved":true,"auto_start":true})"), std::string::npos)
        << marked.body;
    // Signing in again at the keyboard starts nothing.
    ASSERT_EQ(callAPI(port, "POST", "logout").status, 200);
    ASSERT_EQ(callAPI(port, "POST", "login",
                      R"({"username":"demo","password":"demo-password","remember":true})")
                  .status,
              200);
    // Something that must not happen cannot be waited for, so a fixed pause gives a wrong start
    // the time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(callAPI(port, "GET", "state").body.find("run_state"), std::string::npos);
    ASSERT_EQ(callAPI(port, "POST", "quit").status, 200);
    EXPECT_EQ(p.waitForExit(), std::optional<int>(0));
  }
  {
    desktopProcess p({"-no-window"}, env);
    uint16_t port = p.waitForReady();
    ASSERT_NE(port, 0) << p.output();
    std::string body;
    // No sign-in or start request is made in this run: the restore succeeds, and runHeadless then
    // calls autoStartTunnels.
    EXPECT_TRUE(eventually([&] {
      body = callAPI(port, "GET", "state").body;
      return body.find(R"("auto_start":true,"run_state":{"status":"running")") != std::string::npos;
    })) << body
        << p.output();
    EXPECT_TRUE(eventually([&] {
      return callAPI(port, "GET", "tunnels/" + id + "/logs").body.find("serving tcp") !=
             std::string::npos;
    }));
    // Starting marked tunnels without trouble leaves no "auto-start" line in the output.
    EXPECT_EQ(p.output().find("auto-start"), std::string::npos) << p.output();

    // Unmarked, it stays down after the next restart.
    ASSERT_EQ(callAPI(port, "POST", "tunnels/" + id + "/autostart", R"({"enabled":false})").status,
              200);
    ASSERT_EQ(callAPI(port, "POST", "quit").status, 200);
    EXPECT_EQ(p.waitForExit(), std::optional<int>(0));
  }
  {
    desktopProcess p({"-no-window"}, env);
    uint16_t port = p.waitForReady();
    ASSERT_NE(port, 0) << p.output();
    std::string body;
    // The tunnel list has to be back before the pause. Until then there is no tunnel that could
    // show a run state, and its absence would prove nothing.
    ASSERT_TRUE(eventually([&] {
      body = callAPI(port, "GET", "state").body;
      return body.find("\"tunnels\":[{") != std::string::npos;
    })) << body;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    body = callAPI(port, "GET", "state").body;
    EXPECT_EQ(body.find("run_state"), std::string::npos) << body;
    // An unmarked tunnel has no such field at all, rather than one set to false.
    EXPECT_EQ(body.find("auto_start"), std::string::npos) << body;
  }
}

// Gives the date in the form used in day file names: "2024/03/05 10:20:30" becomes "20240305",
// from the characters at 0 to 3, 5 and 6, and 8 and 9.
std::string dayStamp(std::chrono::system_clock::time_point t) {
  std::string stamp = localLogStamp(t);  // "YYYY/MM/DD HH:MM:SS"
  return stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2);
}

// Start-up removes the day files more than 30 days old and leaves the rest of "logs" alone.
TEST(Startup, RemovesOldDayFilesAtStart) {
  test_support::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  const std::string logs = dir.at("logs");
  ASSERT_TRUE(platform::createDirectories(logs).ok());
  // 40 and 10 days lie well on either side of the 30-day limit, so a midnight passing during the
  // test changes nothing.
  const std::string old =
      platform::joinPath(logs, "mc-" + dayStamp(now - std::chrono::days(40)) + ".log");
  const std::string recent =
      platform::joinPath(logs, "mc-" + dayStamp(now - std::chrono::days(10)) + ".log");
  const std::string today = platform::joinPath(logs, "mc-" + dayStamp(now) + ".log");
  // Carries a very old date but neither the prefix nor the ending of a day file, so it has to
  // stay.
  const std::string foreign = platform::joinPath(logs, "notes-20000101.txt");
  // All four are written now and have fresh modification times, so the old one can be recognised
  // only by the date in its name.
  for (const std::string& f : {old, recent, today, foreign}) test_support::writeText(f, "x\n");
  desktopProcess p({"-no-window"}, baseEnv(dir.path()));
  ASSERT_NE(p.waitForReady(), 0) << p.output();
  // Pruning runs as a background task and may finish after the ready line. Once the old file is
  // gone, the task has done its work and the files to be kept can be checked.
  eventually([&] { return !test_support::pathExists(old); }, std::chrono::seconds(10));
  EXPECT_FALSE(test_support::pathExists(old));
  for (const std::string& f : {recent, today, foreign})
    EXPECT_TRUE(test_support::pathExists(f)) << f;
}

}  // namespace
}  // namespace orvane
