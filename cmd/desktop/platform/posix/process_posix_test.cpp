#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace orvane::test_support {

int64_t startPlainChild(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

bool processAlive(int64_t pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A zombie has ended; only its parent has not collected it yet.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

void setEnvForTest(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

bool killProcess(int64_t pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

bool sendInterrupt(int64_t pid) { return ::kill(static_cast<pid_t>(pid), SIGINT) == 0; }

uint32_t exitStatusSeen(uint32_t code) { return code & 0xFF; }

}  // namespace orvane::test_support

namespace orvane::platform {
namespace {

using std::chrono::milliseconds;
using test_support::childSpec;
using test_support::exitStatus;
using test_support::guardedChild;
using test_support::readOutput;

constexpr milliseconds kLimit = test_support::kProcessLimit;

// Blocks SIGINT and SIGTERM in this thread the way the client does in all of its threads.
class BlockStopSignals {
 public:
  BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockStopSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

TEST(ProcessPosixTest, ChildDoesNotInheritBlockedOrIgnoredSignals) {
  BlockStopSignals blocked;
  // Ignored as well as blocked while the child starts: either would let it survive SIGTERM.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  sigaction(SIGTERM, &ignore, &old);
  guardedChild p(childSpec("sleep", {"60000"}));
  sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(p.started());
  ASSERT_EQ(::kill(static_cast<pid_t>(p->pid()), SIGTERM), 0);
  EXPECT_EQ(exitStatus(*p, kLimit), 128u + SIGTERM);
  EXPECT_FALSE(p.guardFired());
}

TEST(ProcessPosixTest, ChildRunsInAProcessGroupOfItsOwn) {
  for (bool keeper : {false, true}) {
    SCOPED_TRACE(keeper ? "with a keeper" : "without a keeper");
    ProcessSpec launch = childSpec("sleep", {"60000"});
    launch.diesWithParent = keeper;
    guardedChild p(launch);
    ASSERT_TRUE(p.started());
    pid_t group = ::getpgid(static_cast<pid_t>(p->pid()));
    EXPECT_NE(group, ::getpgrp());
    // Without a keeper the program leads its group; with one, the keeper does.
    if (!keeper) {
      EXPECT_EQ(group, p->pid());
    }
    p->killTree();
    EXPECT_EQ(exitStatus(*p, kLimit), 128u + SIGKILL);
  }
}

TEST(ProcessPosixTest, PidIsTheProgramsOwnWithOrWithoutAKeeper) {
  for (bool keeper : {false, true}) {
    SCOPED_TRACE(keeper ? "with a keeper" : "without a keeper");
    ProcessSpec launch = childSpec("sleep", {"60000"});
    launch.diesWithParent = keeper;
    guardedChild p(launch);
    ASSERT_TRUE(p.started());
    // A keeper is a fork of this process: its command line would be this test's own, and stays
    // so. The program's becomes its own once its exec is done, which with a keeper may come a
    // moment after the start has returned.
    std::string cmdline;
    EXPECT_TRUE(test_support::eventually([&] {
      std::ifstream file("/proc/" + std::to_string(p->pid()) + "/cmdline");
      cmdline.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      return cmdline.find("--child=sleep") != std::string::npos;
    })) << cmdline;
    ASSERT_EQ(::kill(static_cast<pid_t>(p->pid()), SIGTERM), 0);
    EXPECT_EQ(exitStatus(*p, kLimit), 128u + SIGTERM)
        << "the keeper passes the program's status on";
  }
}

// Started from a held file, the program is the file that was opened, not what was renamed over
// its path since; a "#!" script too (its interpreter reads it through the descriptor), with or
// without a keeper.
TEST(ProcessPosixTest, HeldExecutableRunsTheOpenedFileNotOneRenamedOverIt) {
  for (bool keeper : {false, true}) {
    SCOPED_TRACE(keeper ? "with a keeper" : "without a keeper");
    test_support::TempDir dir;
    ASSERT_TRUE(dir.created());
    const std::string path = dir.at("engine");
    const std::string other = dir.at("other");
    ASSERT_TRUE(writeFileDurably(path, "#!/bin/sh\necho \"held $1\"\n").ok());
    ASSERT_TRUE(writeFileDurably(other, "#!/bin/sh\necho \"impostor $1\"\n").ok());
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0700), 0);
    Result<std::unique_ptr<HeldFile>> held = HeldFile::openIfExists(path);
    ASSERT_TRUE(held.ok()) << held.error().text();
    ASSERT_NE(held.value(), nullptr);
    ASSERT_TRUE(replaceFile(other, path).ok());

    ProcessSpec launch;
    launch.program = other;  // ignored: the held file is the program
    launch.executable = held.value().get();
    launch.args = {"x"};
    launch.captureOutput = true;
    launch.diesWithParent = keeper;
    guardedChild p(launch);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(readOutput(*p), "held x\n");
    EXPECT_EQ(exitStatus(*p, kLimit), 0u);
  }
}

TEST(ProcessPosixTest, ChildInheritsNoOtherDescriptor) {
  // A pipe opened without O_CLOEXEC, as a library might: the child must not keep its write end,
  // or the reader here would never see the end.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  guardedChild p(childSpec("sleep", {"60000"}));
  writeEnd.reset();
  ASSERT_TRUE(p.started());
  pollfd pfd{readEnd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 0), 1);
  EXPECT_NE(pfd.revents & POLLHUP, 0);
}

TEST(ProcessPosixTest, StopSignalReachesWaitForStopSignal) {
  // The parent blocks the signals; the child gets a clean mask and blocks them itself.
  BlockStopSignals blocked;
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    guardedChild p(childSpec("stop"));
    ASSERT_TRUE(p.started());
    EXPECT_EQ(readOutput(*p, "ready\n"), "ready\n");
    ASSERT_EQ(::kill(static_cast<pid_t>(p->pid()), sig), 0);
    EXPECT_EQ(readOutput(*p), "stopped\n");
    EXPECT_EQ(exitStatus(*p, kLimit), 0u);
  }
}

TEST(ProcessPosixTest, WaitFromManyCallsAfterTheEndKeepsTheStatus) {
  ProcessSpec launch = childSpec("print", {"", "", "7"});
  launch.diesWithParent = false;  // this process's own child leads the group
  guardedChild p(launch);
  ASSERT_TRUE(p.started());
  EXPECT_EQ(exitStatus(*p, kLimit), 7u);
  // The child stays unreaped until the Process goes away, so its id cannot be reused for
  // someone else that killTree would then hit.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(p->pid())), p->pid());
  p->killTree();
  EXPECT_EQ(exitStatus(*p, std::nullopt), 7u);
}

TEST(ProcessPosixTest, OpenFolderRunsXdgOpenFromThePath) {
  test_support::TempDir bin;
  ASSERT_TRUE(bin.created());
  std::string script = bin.at("xdg-open");
  std::string record = bin.at("opened");
  // Only shell built-ins: the script runs with the PATH below.
  ASSERT_TRUE(
      writeFileDurably(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record + "\"\n").ok());
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  {
    test_support::ScopedEnv path("PATH", "/nonexistent:" + bin.path());
    openFolder("/a folder/with spaces");
  }
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  std::optional<std::string> opened;
  while (!opened && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
    Result<std::optional<std::string>> r = readFileIfExists(record);
    if (r.ok() && r.value() && !r.value()->empty()) opened = r.value();
  }
  EXPECT_EQ(opened, "/a folder/with spaces");

  // Without xdg-open nothing happens, and nothing fails.
  test_support::ScopedEnv path("PATH", "/nonexistent");
  openFolder("/tmp");
}

}  // namespace
}  // namespace orvane::platform
