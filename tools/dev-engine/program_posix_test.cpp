// The built executable as the client starts it: --version, tunnel mode and the misbehaviours
// whose effect is only visible from outside the process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_util/temp_dir.h"

extern char** environ;

namespace orvane::devengine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::TempDir;

// The engine with its standard output and error on two pipes and an environment of the test's
// choosing (the test runner's own ORVANE_DEV_ENGINE* are left out). Killed when the test ends.
class Engine {
 public:
  // `input`, when given, is the whole of its standard input (a pipe), else the null device.
  Engine(std::vector<std::string> args, std::vector<std::string> env = {},
         std::optional<std::string> input = std::nullopt) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "ORVANE_DEV_ENGINE", 17) != 0) env.emplace_back(*entry);
    }
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in[2] = {-1, -1};
    if (input && ::pipe2(in, O_CLOEXEC) == 0 &&
        ::write(in[1], input->data(), input->size()) == static_cast<ssize_t>(input->size())) {
      posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    args.insert(args.begin(), DEV_ENGINE_EXE);
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    for (std::string& entry : env) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, DEV_ENGINE_EXE, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : in) {
      if (fd >= 0) ::close(fd);
    }
    ::close(out[1]);
    ::close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }
  ~Engine() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }

  long pid() const { return pid_; }

  // Exit code, or -1 when it did not exit by itself within `limit`. Output that arrives
  // meanwhile, and up to half a second after, is in out() and err().
  int wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      pump(50);
    }
    pid_ = -1;
    // A child of the engine may hold the pipes open: read what is there, not up to EOF.
    const auto drainEnd = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < drainEnd && pump(50)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Reads until standard output holds at least `bytes` bytes; false after `limit`.
  bool readOut(std::size_t bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_[0].size() < bytes) {
      if (std::chrono::steady_clock::now() > deadline || !pump(50)) return false;
    }
    return true;
  }

  const std::string& out() const { return text_[0]; }
  const std::string& err() const { return text_[1]; }

 private:
  // One poll of both pipes; false once both are at EOF.
  bool pump(int timeoutMs) {
    pollfd polls[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    if (::poll(polls, 2, timeoutMs) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
      if (polls[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fds_[i], chunk, sizeof chunk);
      if (n > 0) {
        text_[i].append(chunk, static_cast<std::size_t>(n));
      } else {
        ::close(fds_[i]);
        fds_[i] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  std::string text_[2];
};

std::vector<std::string> tunnelLine(const std::string& token) {
  return {"--server", "localhost:8882", "--proto", "tcp",       "--token", token,  "--id",
          "mc",       "--ui=false",     "--host",  "127.0.0.1", "--port",  "25565"};
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DevEngineProgram, VersionReportIsJsonWithEveryCapability) {
  Engine good({"--version"});
  ASSERT_EQ(good.wait(5s), 0) << good.err();
  const auto report = nlohmann::json::parse(good.out());
  EXPECT_EQ(report["version"], "4.2.0");
  EXPECT_EQ(report["capabilities"].size(), 6u);

  Engine hidden({"--version"}, {"ORVANE_DEV_ENGINE_HIDE=stats-v1,token-stdin-v1"});
  ASSERT_EQ(hidden.wait(5s), 0) << hidden.err();
  EXPECT_EQ(nlohmann::json::parse(hidden.out())["capabilities"],
            nlohmann::json::array(
                {"local-url-v1", "http-stream-v1", "connector-wss-v1", "public-udp-v1"}));

  Engine bad({"--version"}, {"ORVANE_DEV_ENGINE=prefix=note: ,version=4.0.9,caps=local-url-v1,"
                             "version-exit=5,what"});
  EXPECT_EQ(bad.wait(5s), 5);
  EXPECT_EQ(bad.out(), "note: {\"version\":\"4.0.9\",\"capabilities\":[\"local-url-v1\"]}\n");
  EXPECT_NE(bad.err().find("\"what\""), std::string::npos) << bad.err();
}

TEST(DevEngineProgram, TunnelExitsWithTheAskedCodeAndNeverPrintsTheToken) {
  TempDir dir;
  const fs::path pids = fs::path(dir.at("pids"));
  const std::string token = "secret-token-value-xyz";
  Engine engine(tunnelLine(token),
                {"ORVANE_DEV_ENGINE=exit-after=0.2:3", "ORVANE_DEV_ENGINE_PIDS=" + pids.string()});
  const long pid = engine.pid();
  ASSERT_EQ(engine.wait(5s), 3) << engine.err();
  EXPECT_EQ(engine.out(),
            "serving tcp 127.0.0.1:25565 for mc via localhost:8882 (token se\xE2\x80\xA6yz)\n");
  EXPECT_NE(engine.err().find("connecting to localhost:8882\n"), std::string::npos) << engine.err();
  EXPECT_EQ(engine.out().find(token), std::string::npos);
  EXPECT_EQ(engine.err().find(token), std::string::npos);
  EXPECT_EQ(readFile(pids), "engine " + std::to_string(pid) + "\n");
}

// The token from standard input, and a stats line at the interval asked (nothing relayed here:
// the server cannot be reached); without a token on standard input it exits with 2, and with
// the capabilities hidden the same command line is refused.
TEST(DevEngineProgram, ReadsTheTokenFromStandardInputAndPrintsStatsLines) {
  std::vector<std::string> line = tunnelLine("");
  line.erase(line.begin() + 5);
  line[4] = "--token-stdin";
  line.push_back("--stats-interval=1");
  Engine engine(line, {}, "secret-token-value-xyz\r\n");
  const std::string expected =
      "serving tcp 127.0.0.1:25565 for mc via localhost:8882 (token se\xE2\x80\xA6yz)\n"
      "[stats] v1 connections=0 accepted=0 bytes_in=0 bytes_out=0\n";
  ASSERT_TRUE(engine.readOut(expected.size(), 5s)) << engine.out() << engine.err();
  EXPECT_EQ(engine.out(), expected);

  Engine noToken(line, {}, "");
  EXPECT_EQ(noToken.wait(5s), 2);
  EXPECT_NE(noToken.err().find("no token on standard input"), std::string::npos) << noToken.err();
  Engine hidden(line, {"ORVANE_DEV_ENGINE_HIDE=stats-v1,token-stdin-v1"}, "tok-0123456789\n");
  EXPECT_EQ(hidden.wait(5s), 2);
  EXPECT_NE(hidden.err().find("usage:"), std::string::npos) << hidden.err();
}

TEST(DevEngineProgram, BadCommandLineExitsWithTwo) {
  Engine engine({"--server", "localhost:8882", "--proto", "tcp"});
  EXPECT_EQ(engine.wait(5s), 2);
  EXPECT_EQ(engine.out(), "");
  EXPECT_NE(engine.err().find("usage:"), std::string::npos) << engine.err();
}

TEST(DevEngineProgram, WritesAHeartbeatUntilKilled) {
  Engine engine(tunnelLine("tok-0123456789"));
  const std::string expected =
      "serving tcp 127.0.0.1:25565 for mc via localhost:8882 (token to\xE2\x80\xA6"
      "89)\nheartbeat 1\n";
  ASSERT_TRUE(engine.readOut(expected.size(), 5s)) << engine.out();
  EXPECT_EQ(engine.out(), expected);
}

TEST(DevEngineProgram, FloodsWithOrWithoutLineFeeds) {
  for (const std::string item : {"flood", "no-newline"}) {
    SCOPED_TRACE(item);
    Engine engine(tunnelLine("tok-0123456789"), {"ORVANE_DEV_ENGINE=" + item});
    ASSERT_TRUE(engine.readOut(1 << 20, 10s));
    // Everything after the serving line is flood output.
    const std::string flood = engine.out().substr(engine.out().find('\n') + 1);
    const auto lineFeeds = std::count(flood.begin(), flood.end(), '\n');
    if (item == "flood") {
      EXPECT_NEAR(static_cast<double>(flood.size()) / static_cast<double>(lineFeeds), 100, 10);
    } else {
      EXPECT_EQ(lineFeeds, 0);
    }
  }
}

TEST(DevEngineProgram, StartsAChildThatOutlivesItAndRecordsBoth) {
  TempDir dir;
  const fs::path pids = fs::path(dir.at("pids"));
  Engine engine(tunnelLine("tok-0123456789"), {"ORVANE_DEV_ENGINE=child,exit-after=0.3:0",
                                               "ORVANE_DEV_ENGINE_PIDS=" + pids.string()});
  const long pid = engine.pid();
  const int code = engine.wait(5s);
  // The child is not ours to wait for (it now belongs to init): kill it whatever happens below.
  struct Killer {
    long pid = 0;
    ~Killer() {
      if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  } child;
  const std::string announce = "child pid=";
  const std::size_t at = engine.out().find(announce);
  ASSERT_NE(at, std::string::npos) << engine.out() << engine.err();
  child.pid = std::stol(engine.out().substr(at + announce.size()));
  EXPECT_EQ(code, 0) << engine.err();

  EXPECT_EQ(readFile(pids),
            "engine " + std::to_string(pid) + "\nchild " + std::to_string(child.pid) + "\n");
  EXPECT_EQ(::kill(static_cast<pid_t>(child.pid), 0), 0) << "the child ended with the engine";
  const std::string cmdline = readFile("/proc/" + std::to_string(child.pid) + "/cmdline");
  EXPECT_NE(cmdline.find("--sleep-forever"), std::string::npos) << cmdline;
}

}  // namespace
}  // namespace orvane::devengine
