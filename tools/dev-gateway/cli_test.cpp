// The command line, the port file, and the program itself as ./scripts/run starts it.
#include "cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_http/http_client.h"
#include "test_util/temp_dir.h"

// POSIX leaves this declaration to the program; posix_spawn is given it so that the child inherits
// the test's environment.
extern char** environ;

namespace orvane::devgw {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// Yields an empty string for a file that cannot be opened, so a missing file shows up as a failed
// comparison.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DevGatewayOptions, ReadsEveryOption) {
  Options options;
  std::string error;
  ASSERT_TRUE(parseOptions({"--port", "8123", "--port-file=/tmp/p", "--seed", "s.json", "--user",
                            "ann:pa:ss", "--user=bo:x", "--engine-file", "e.exe", "--quiet",
                            "--release-file", "r.exe", "--release-version=3.1.4"},
                           options, error))
      << error;
  EXPECT_EQ(options.port, 8123);
  EXPECT_EQ(options.port_file, "/tmp/p");
  EXPECT_EQ(options.seed_file, "s.json");
  EXPECT_EQ(options.engine_file, "e.exe");
  EXPECT_EQ(options.release_file, "r.exe");
  EXPECT_EQ(options.release_version, "3.1.4");
  EXPECT_TRUE(options.quiet);
  ASSERT_EQ(options.users.size(), 2u);
  EXPECT_EQ(options.users[0], std::make_pair(std::string("ann"), std::string("pa:ss")));
  EXPECT_EQ(options.users[1], std::make_pair(std::string("bo"), std::string("x")));
}

TEST(DevGatewayOptions, RefusesBadCommandLines) {
  // Covers a missing value, ports out of range or with trailing text, incomplete NAME:PASSWORD
  // pairs, an unknown option and a stray argument.
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},          {"--port", "65536"},  {"--port", "-1"},
      {"--port", "80x"},   {"--user", "nopass"}, {"--user", ":pw"},
      {"--user", "name:"}, {"--verbose"},        {"8080"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    Options options;
    std::string error;
    EXPECT_FALSE(parseOptions(args, options, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(DevGatewayOptions, UsersAddToOrReplaceTheStartingAccounts) {
  TempDir dir;
  Options options;
  std::vector<Account> accounts;
  std::string error;
  options.users = {{"demo", "changed"}, {"new", "pw"}};
  ASSERT_TRUE(startAccounts(options, accounts, error)) << error;
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].username, "demo");
  EXPECT_EQ(accounts[0].password, "changed");
  EXPECT_EQ(accounts[1].username, "must-change");
  EXPECT_EQ(accounts[2].username, "new");

  options.seed_file = dir.at("seed.json");
  std::ofstream(options.seed_file) << R"([{"username":"seeded","password":"s"}])";
  ASSERT_TRUE(startAccounts(options, accounts, error)) << error;
  ASSERT_EQ(accounts.size(), 3u);  // the seed replaces the default accounts
  EXPECT_EQ(accounts[0].username, "seeded");

  options.seed_file = dir.at("missing.json");
  EXPECT_FALSE(startAccounts(options, accounts, error));
}

TEST(DevGatewayOptions, PortFileHoldsThePortAndNothingElseIsLeft) {
  TempDir dir;
  const fs::path file = fs::path(dir.at("port"));
  std::string error;
  ASSERT_TRUE(writePortFile(file.string(), 43210, error)) << error;
  ASSERT_TRUE(writePortFile(file.string(), 43211, error)) << error;
  EXPECT_EQ(readFile(file), "43211\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(writePortFile((fs::path(dir.path()) / "no" / "port").string(), 1, error));
}

// Starts the built program, as ./scripts/run and the end-to-end tests do.
class Program {
 public:
  // Spawns the program with its standard output on a pipe. On failure `pid_` stays -1, which
  // started() reports.
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    // Close-on-exec keeps the child from inheriting the pipe's own descriptors. The copy that dup2
    // makes as its standard output does not carry the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    args.insert(args.begin(), DEV_GATEWAY_EXE);
    // Holds pointers into the strings of `args`, so `args` must be complete before this loop; the
    // list ends with a null pointer as exec requires.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, DEV_GATEWAY_EXE, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end has just been closed; were it still open, reads would not see end of
    // file when the child exits.
    out_ = fds[0];
  }
  // Kills and reaps a child that is still running, so a failed test leaves neither a process nor a
  // zombie.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // One line of standard output, or empty after 10 seconds.
  std::string readLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is looked at even when the child stays
      // silent.
      if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 100) < 0) return {};
      if (p.revents == 0) continue;
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      // At end of file the result is empty, even if an unfinished line is in the buffer.
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string line = buffer_.substr(0, end);
    // One read may bring several lines; the rest waits here for the next call.
    buffer_.erase(0, end + 1);
    return line;
  }

  // Sends SIGTERM and returns the exit status, or -1 when it does not end within 5 seconds.
  int terminate() {
    ::kill(pid_, SIGTERM);
    // 100 polls 50 ms apart make up the 5 seconds.
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has been reaped and its id may be reused, so the destructor must no longer
        // signal it.
        pid_ = -1;
        // Death by a signal counts as -1, so a result of 0 proves that the program handled SIGTERM
        // and exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(50 * 1000);
    }
    return -1;
  }

  bool started() const { return pid_ > 0; }

 private:
  // Positive only while there is a child to signal and reap.
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

TEST(DevGatewayProgram, AnnouncesItselfWritesThePortFileAndStopsOnTerm) {
  TempDir dir;
  const fs::path portFile = fs::path(dir.at("port"));
  Program program(
      {"--port", "0", "--port-file", portFile.string(), "--quiet", "--user", "extra:secret"});
  ASSERT_TRUE(program.started());
  const std::string listening = program.readLine();
  const std::string prefix = "portwarren-orvane-dev-gateway listening on http://127.0.0.1:";
  ASSERT_EQ(listening.rfind(prefix, 0), 0u) << listening;
  EXPECT_EQ(program.readLine(), "demo account: demo / demo-password");

  const std::string port = listening.substr(prefix.size());
  EXPECT_EQ(readFile(portFile), port + "\n");
  test_support::httpCall login;
  login.method = "POST";
  login.target = "/api/v1/auth/login";
  login.body = R"({"password":"secret","username":"extra"})";
  const test_support::httpReply reply =
      test_support::httpConnection(static_cast<std::uint16_t>(std::stoi(port))).exchange(login);
  ASSERT_NE(reply.status, 0) << reply.error;
  EXPECT_EQ(reply.status, 200) << reply.body;

  EXPECT_EQ(program.terminate(), 0);
}

TEST(DevGatewayProgram, RefusesABadCommandLine) {
  Program program({"--port", "nope"});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.readLine(), "");  // nothing announced
  // The program ends by itself here. An exited child keeps its status until it is waited for, so
  // the late SIGTERM does not change the code.
  EXPECT_EQ(program.terminate(), 2);
}

}  // namespace
}  // namespace orvane::devgw
