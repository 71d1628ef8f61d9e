// The self-update end to end: a copy of the real client, started headless from a folder of its
// own, finds the release the development gateway announces, applies it and is replaced by the new
// program, or goes back when the new program does not come up.
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "api/messages.h"
#include "platform/local_channel.h"
#include "platform/signature.h"
#include "state/handover.h"
#include "test_http/http_client.h"
#include "testing/child_process.h"
#include "testing/client_test.h"
#include "testing/desktop_process.h"
#include "testing/dev_engine.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

using test_support::desktopProcess;
using test_support::httpCall;
using test_support::httpReply;
using test_support::sendHTTP;

httpReply callUpdateAPI(uint16_t port, const std::string& method, const std::string& route,
                        const std::string& body = "") {
  httpCall c;
  c.method = method;
  c.target = "/api/" + route;
  c.headers = {{"Host", "127.0.0.1:" + std::to_string(port)},
               {"X-Desktop-Key", test_support::kClientKey}};
  c.body = body;
  c.timeout = std::chrono::seconds(90);
  return sendHTTP(port, c);
}

std::string fileHash(const std::string& path) {
  Result<std::string> h = platform::sha256File(path);
  return h.ok() ? h.value() : "unreadable";
}

class SelfUpdate : public test_support::headlessClientTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(headlessClientTest::SetUp());
    const std::string original = test_support::siblingExecutable("portwarren-orvane-desktop");
    program = bin.at(std::filesystem::path(test_support::fsPath(original)).filename().string());
    std::filesystem::copy_file(test_support::fsPath(original), test_support::fsPath(program));
    writeConfig("127.0.0.1:8882", gw.url());
  }

  void TearDown() override {
    // The new program is not the test's child: end it through its own route.
    if (nextPort != 0) {
      (void)callUpdateAPI(nextPort, "POST", "quit");
    } else if (firstPort != 0) {
      (void)callUpdateAPI(firstPort, "POST", "quit");
    }
    if (desktop) (void)desktop->process().wait(std::chrono::seconds(10));
    std::error_code ec;
    if (!release.empty()) std::filesystem::remove(test_support::fsPath(release), ec);
  }

  // Offers the file at `path` (as the gateway sees it) as release `version`.
  void offer(const std::string& path, const std::string& version) {
    ASSERT_FALSE(
        gw.control("POST", "/_dev/release",
                   {{"path", test_support::gatewayVisiblePath(path)}, {"version", version}})
            .is_null());
  }

  // A copy of the client with bytes appended: it runs as the client does (the system's loader
  // reads neither an ELF nor a PE file to its end), and its hash is not the started program's, so
  // only a swap puts it in the program's place. It is made beside the built programs, where the
  // development gateway can read it under Wine too (the temporary folder there is on drive C:,
  // which the gateway does not see); TearDown removes it.
  std::string otherBuildOfTheClient() {
    const std::filesystem::path built =
        test_support::fsPath(test_support::siblingExecutable("portwarren-orvane-desktop"));
    std::filesystem::path name = test_support::fsPath(bin.path()).filename();
    name += "-release-99.0.0";
    release = test_support::utf8Path(built.parent_path() / name);
    std::filesystem::copy_file(test_support::fsPath(program), test_support::fsPath(release));
    std::ofstream(test_support::fsPath(release), std::ios::binary | std::ios::app)
        << "\nrelease 99.0.0 of the update test\n";
    return release;
  }

  // `watchMs`: how long the old program watches the new one after it came up.
  uint16_t startClient(const std::string& watchMs = "2000") {
    desktop = std::make_unique<desktopProcess>(std::vector<std::string>{"-no-window", "-port", "0"},
                                               env({{"PORTWARRENORVANE_UPDATE_WATCH_MS", watchMs}}),
                                               program);
    EXPECT_TRUE(desktop->started()) << desktop->startError();
    firstPort = desktop->waitForReady();
    return firstPort;
  }

  // Signs in (remembered), creates a tunnel, marks it and starts it; returns its id.
  std::string runMarkedTunnel(uint16_t port) {
    EXPECT_EQ(callUpdateAPI(port, "POST", "login",
                            R"({"username":"demo","password":"demo-password","remember":true})")
                  .status,
              200);
    httpReply created = callUpdateAPI(port, "POST", "tunnels",
                                      R"({"name":"game","protocol":"tcp","local_port":25565})");
    EXPECT_EQ(created.status, 200) << created.body;
    const std::string id = nlohmann::json::parse(created.body)["tunnels"][0]["id"];
    EXPECT_EQ(
        callUpdateAPI(port, "POST", "tunnels/" + id + "/autostart", R"({"enabled":true})").status,
        200);
    EXPECT_EQ(callUpdateAPI(port, "POST", "tunnels/" + id + "/start").status, 200);
    EXPECT_TRUE(running(port)) << callUpdateAPI(port, "GET", "state").body;
    return id;
  }

  // A second tunnel, started by hand and not marked.
  std::string runTunnelByHand(uint16_t port) {
    httpReply created = callUpdateAPI(port, "POST", "tunnels",
                                      R"({"name":"by-hand","protocol":"tcp","local_port":25566})");
    EXPECT_EQ(created.status, 200) << created.body;
    std::string id;
    const nlohmann::json doc = nlohmann::json::parse(created.body);
    for (const auto& t : doc["tunnels"]) {
      if (t["name"] == "by-hand") id = t["id"];
    }
    httpReply started = callUpdateAPI(port, "POST", "tunnels/" + id + "/start");
    EXPECT_EQ(started.status, 200) << started.body;
    return id;
  }
  // The number of tunnels whose run is "running".
  size_t runningTunnels(uint16_t port) {
    const std::string body = callUpdateAPI(port, "GET", "state").body;
    size_t n = 0;
    for (size_t at = body.find(kRunning); at != std::string::npos; at = body.find(kRunning, at + 1))
      ++n;
    return n;
  }
  static constexpr std::string_view kRunning = R"("run_state":{"status":"running")";

  bool running(uint16_t port) {
    return test_support::eventually(
        [&] {
          return callUpdateAPI(port, "GET", "state")
                     .body.find(R"("run_state":{"status":"running")") != std::string::npos;
        },
        std::chrono::seconds(60));
  }

  bool offered(uint16_t port, const std::string& version) {
    return test_support::eventually(
        [&] {
          return callUpdateAPI(port, "GET", "state")
                     .body.find(R"("update":{"version":")" + version + "\"}") != std::string::npos;
        },
        std::chrono::seconds(30));
  }

  // The port of the second ready line: the new program writes to the same output.
  uint16_t nextReady() {
    static const std::regex ready(R"(control plane ready on http://127\.0\.0\.1:(\d+))");
    uint16_t port = 0;
    test_support::eventually(
        [&] {
          const std::string out = desktop->output();
          auto it = std::sregex_iterator(out.begin(), out.end(), ready);
          if (std::distance(it, std::sregex_iterator()) < 2) return false;
          port = static_cast<uint16_t>(std::stoi((*std::next(it))[1].str()));
          return true;
        },
        std::chrono::seconds(60));
    return port;
  }

  // The new program once the old one has seen it up: its pid and port. The old program's line
  // saying so must come after the new one's ready line (it serves), and the new program answers
  // at once, signed in by its restore.
  struct upProgram {
    int64_t pid = 0;
    uint16_t port = 0;
  };
  // The new program's restore (its first GET of the profile) answers late, so that an up said
  // before it would be seen before the new program is signed in.
  void slowRestore() {
    gw.addFault({{"method", "GET"}, {"path", "/api/v1/profile"}, {"delay_ms", 1500}, {"times", 1}});
  }

  upProgram waitForUp() {
    static const std::regex up(R"(update: 99\.0\.0 is up \(pid (\d+)\))");
    static const std::regex ready(R"(control plane ready on http://127\.0\.0\.1:(\d+))");
    upProgram next;
    std::string before;
    EXPECT_TRUE(test_support::eventually(
        [&] {
          const std::string out = desktop->output();
          std::smatch m;
          if (!std::regex_search(out, m, up)) return false;
          next.pid = std::stoll(m[1].str());
          before = m.prefix().str();
          return true;
        },
        std::chrono::seconds(60)))
        << desktop->output();
    auto it = std::sregex_iterator(before.begin(), before.end(), ready);
    EXPECT_EQ(std::distance(it, std::sregex_iterator()), 2) << "up before the new program served:\n"
                                                            << desktop->output();
    for (; it != std::sregex_iterator(); ++it) {
      next.port = static_cast<uint16_t>(std::stoi((*it)[1].str()));
    }
    if (next.port == 0 || next.port == firstPort) return {};
    httpReply state = callUpdateAPI(next.port, "GET", "state");
    EXPECT_EQ(state.status, 200) << state.body;
    EXPECT_NE(state.body.find(R"("user":{)"), std::string::npos)
        << "up before the restore was tried: " << state.body;
    nextPort = next.port;
    return next;
  }

  test_support::TempDir bin;
  std::string program, release;
  std::unique_ptr<desktopProcess> desktop;
  uint16_t firstPort = 0, nextPort = 0;
};

TEST_F(SelfUpdate, ANewerReleaseIsAppliedAndTheNewProgramStartsTheMarkedTunnels) {
  // The new program is the client with other bytes, offered under a newer version.
  ASSERT_NE(fileHash(otherBuildOfTheClient()), fileHash(program));
  offer(release, "99.0.0");
  const uint16_t port = startClient();
  ASSERT_NE(port, 0) << desktop->output();
  runMarkedTunnel(port);
  runTunnelByHand(port);
  ASSERT_TRUE(test_support::eventually([&] { return runningTunnels(port) == 2; }))
      << callUpdateAPI(port, "GET", "state").body;
  ASSERT_TRUE(offered(port, "99.0.0")) << desktop->output();

  httpReply applied = callUpdateAPI(port, "POST", "update");
  ASSERT_EQ(applied.status, 200) << applied.body << desktop->output();
  EXPECT_EQ(applied.body, "{\"ok\":true}\n");
  // The old program ends; the new one serves, signed in again, with the marked tunnel running.
  Result<std::optional<uint32_t>> ended = desktop->process().wait(std::chrono::seconds(30));
  ASSERT_TRUE(ended.ok() && ended.value()) << desktop->output();
  EXPECT_EQ(*ended.value(), 0u);
  nextPort = nextReady();
  ASSERT_NE(nextPort, 0) << desktop->output();
  EXPECT_TRUE(running(nextPort)) << callUpdateAPI(nextPort, "GET", "state").body
                                 << desktop->output();
  // Both tunnels that ran before, the one started by hand too, and the hand-over file is gone.
  EXPECT_TRUE(test_support::eventually([&] { return runningTunnels(nextPort) == 2; },
                                       std::chrono::seconds(30)))
      << callUpdateAPI(nextPort, "GET", "state").body << desktop->output();
  EXPECT_NE(desktop->output().find("update: now 99.0.0; 2 of 2 tunnels running again"),
            std::string::npos)
      << desktop->output();
  EXPECT_FALSE(test_support::pathExists(handOverPath(dir.path())));
  EXPECT_TRUE(test_support::eventually([&] { return !test_support::pathExists(program + ".old"); },
                                       std::chrono::seconds(40)))
      << desktop->output();
  EXPECT_FALSE(test_support::pathExists(program + ".new"));
  // The program's place holds the offered bytes, not the ones the test started.
  EXPECT_EQ(fileHash(program), fileHash(release));
}

// The update asked for over the local channel: where the channel lets an answer out as it
// closes (POSIX), the caller gets the reply; on Windows the request's pipe instance is closed
// before the new program starts. Either way the new program serves the channel.
TEST_F(SelfUpdate, AnUpdateAskedOverTheChannelLeavesTheNewProgramItsChannel) {
  offer(test_support::siblingExecutable("portwarren-orvane-desktop"), "99.0.0");
  const uint16_t port = startClient();
  ASSERT_NE(port, 0) << desktop->output();
  ASSERT_TRUE(offered(port, "99.0.0")) << desktop->output();

  Result<std::unique_ptr<platform::LocalConnection>> c =
      platform::connectLocalChannel(dir.path(), std::chrono::seconds(10));
  ASSERT_TRUE(c.ok() && c.value()) << (c.ok() ? "nobody listens" : c.error().text());
  ASSERT_TRUE(platform::writeFrame(*c.value(), R"({"method":"POST","path":"update"})",
                                   std::chrono::seconds(10))
                  .ok());
  Result<std::optional<std::string>> reply =
      platform::readFrame(*c.value(), 1 << 20, std::chrono::seconds(90), std::chrono::seconds(10));
  ASSERT_TRUE(reply.ok()) << reply.error().text() << desktop->output();
  if (platform::connectionsHoldTheName()) {
    EXPECT_FALSE(reply.value()) << *reply.value();
  } else {
    ASSERT_TRUE(reply.value()) << "closed unanswered\n" << desktop->output();
    EXPECT_EQ(nlohmann::json::parse(*reply.value()),
              nlohmann::json({{"body", "{\"ok\":true}\n"}, {"status", 200}}));
  }
  nextPort = nextReady();
  ASSERT_NE(nextPort, 0) << desktop->output();
  EXPECT_EQ(desktop->output().find("control channel: "), std::string::npos) << desktop->output();
  // The new program's channel answers (the old one's name is free).
  EXPECT_TRUE(test_support::eventually([&] {
    Result<std::unique_ptr<platform::LocalConnection>> next =
        platform::connectLocalChannel(dir.path(), std::chrono::seconds(10));
    if (!next.ok() || !next.value()) return false;
    if (!platform::writeFrame(*next.value(), R"({"method":"GET","path":"state"})",
                              std::chrono::seconds(10))
             .ok()) {
      return false;
    }
    Result<std::optional<std::string>> state = platform::readFrame(
        *next.value(), 64 << 20, std::chrono::seconds(10), std::chrono::seconds(10));
    return state.ok() && state.value() &&
           state.value()->find(R"("status":200)") != std::string::npos;
  })) << desktop->output();
}

TEST_F(SelfUpdate, ANewProgramThatEndsAtOnceIsRolledBack) {
  const std::string before = fileHash(program);
  // The development engine refuses the client's options and ends at once.
  offer(test_support::devEnginePath(), "99.0.0");
  uint16_t port = startClient();
  ASSERT_NE(port, 0) << desktop->output();
  runMarkedTunnel(port);
  ASSERT_TRUE(offered(port, "99.0.0")) << desktop->output();

  httpReply applied = callUpdateAPI(port, "POST", "update");
  EXPECT_EQ(applied.status, 502) << applied.body;
  EXPECT_NE(applied.body.find(std::string(api_text::kUpdateFailed) +
                              std::string(api_text::kSuccessorEnded)),
            std::string::npos)
      << applied.body;
  // The old program is back in place, still serving, and its tunnel runs again.
  EXPECT_EQ(fileHash(program), before);
  EXPECT_FALSE(test_support::pathExists(program + ".old"));
  EXPECT_FALSE(test_support::pathExists(program + ".new"));
  EXPECT_TRUE(running(port)) << desktop->output();
  EXPECT_NE(desktop->output().find("[desktop] update undone: "), std::string::npos);
  // It holds its data directory again: a second client there is refused.
  desktopProcess second({"-no-window", "-port", "0"}, env(), program);
  EXPECT_TRUE(second.waitForLine("another client is running").has_value()) << second.output();
}

TEST_F(SelfUpdate, AFileThatDiffersFromTheSignedManifestStopsNothing) {
  const std::string before = fileHash(program);
  offer(test_support::siblingExecutable("portwarren-orvane-desktop"), "99.0.0");
  ASSERT_FALSE(gw.control("POST", "/_dev/release", {{"sha256", std::string(64, 'a')}}).is_null());
  const uint16_t port = startClient();
  ASSERT_NE(port, 0) << desktop->output();
  runMarkedTunnel(port);
  ASSERT_TRUE(offered(port, "99.0.0")) << desktop->output();

  httpReply applied = callUpdateAPI(port, "POST", "update");
  EXPECT_EQ(applied.status, 502) << applied.body;
  EXPECT_NE(
      applied.body.find(std::string(api_text::kUpdateFailed) + "bản cập nhật tải về sai SHA-256"),
      std::string::npos)
      << applied.body;
  // Refused before anything was stopped: the same program, the same run, no file left behind.
  EXPECT_EQ(fileHash(program), before);
  EXPECT_FALSE(test_support::pathExists(program + ".new"));
  EXPECT_FALSE(test_support::pathExists(dir.at("portwarren-orvane-desktop.download")));
  EXPECT_EQ(desktop->output().find("update undone"), std::string::npos) << desktop->output();
  EXPECT_NE(callUpdateAPI(port, "GET", "state").body.find(R"("run_state":{"status":"running")"),
            std::string::npos);
}

// The old program stays after "up" and watches the new one: a new program that fails within the
// watch is rolled back, and the old one takes the folder and runs the tunnels again.
TEST_F(SelfUpdate, ANewProgramThatFailsAfterItCameUpIsRolledBack) {
  const std::string before = fileHash(program);
  offer(otherBuildOfTheClient(), "99.0.0");
  const uint16_t port = startClient("120000");
  ASSERT_NE(port, 0) << desktop->output();
  runMarkedTunnel(port);
  ASSERT_TRUE(offered(port, "99.0.0")) << desktop->output();
  slowRestore();
  ASSERT_EQ(callUpdateAPI(port, "POST", "update").status, 200) << desktop->output();
  const upProgram next = waitForUp();
  ASSERT_NE(next.port, 0) << desktop->output();
  EXPECT_TRUE(running(next.port)) << desktop->output();
  // Watching: the old program serves nothing and has let go of its port.
  EXPECT_NE(callUpdateAPI(port, "GET", "state").status, 200);

  ASSERT_TRUE(test_support::killProcess(next.pid));
  nextPort = 0;
  EXPECT_TRUE(test_support::eventually(
      [&] { return desktop->output().find("[desktop] update undone: ") != std::string::npos; },
      std::chrono::seconds(30)))
      << desktop->output();
  EXPECT_TRUE(running(port)) << callUpdateAPI(port, "GET", "state").body << desktop->output();
  EXPECT_EQ(fileHash(program), before);
  EXPECT_FALSE(test_support::pathExists(program + ".old"));
  EXPECT_FALSE(desktop->process().wait(std::chrono::milliseconds(0)).value().has_value());
  desktopProcess second({"-no-window", "-port", "0"}, env(), program);
  EXPECT_TRUE(second.waitForLine("another client is running").has_value()) << second.output();
}

// A new program that its user quits (exit status 0) within the watch is not rolled back: the old
// one ends too, and the next start finds the new program in place.
TEST_F(SelfUpdate, ANewProgramThatQuitsWithinTheWatchIsKept) {
  offer(otherBuildOfTheClient(), "99.0.0");
  const uint16_t port = startClient("120000");
  ASSERT_NE(port, 0) << desktop->output();
  runMarkedTunnel(port);
  ASSERT_TRUE(offered(port, "99.0.0")) << desktop->output();
  slowRestore();
  ASSERT_EQ(callUpdateAPI(port, "POST", "update").status, 200) << desktop->output();
  const upProgram next = waitForUp();
  ASSERT_NE(next.port, 0) << desktop->output();
  ASSERT_EQ(callUpdateAPI(next.port, "POST", "quit").status, 200);
  nextPort = 0;
  firstPort = 0;
  // Its exit, and then the last lines it wrote (the pipe may still hold them when it has ended).
  std::optional<int> ended = desktop->waitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(ended.has_value()) << desktop->output();
  EXPECT_EQ(*ended, 0);
  EXPECT_EQ(desktop->output().find("update undone"), std::string::npos) << desktop->output();
  EXPECT_NE(desktop->output().find("update: 99.0.0 ended cleanly"), std::string::npos)
      << desktop->output();
  EXPECT_EQ(fileHash(program), fileHash(release));
  EXPECT_FALSE(test_support::pathExists(program + ".new"));
}

}  // namespace
}  // namespace orvane
