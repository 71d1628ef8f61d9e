#include "platform/process.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/paths.h"
#include "testing/blocking_call.h"
#include "testing/child_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

using std::chrono::milliseconds;
using test_support::childSpec;
using test_support::exitStatus;
using test_support::guardedChild;
using test_support::readOutput;
using test_support::withoutCR;

constexpr milliseconds kExitLimit = test_support::kProcessLimit;
// Far longer than kExitLimit, so a sleeper that is gone after kExitLimit was ended, not done.
constexpr const char* kLongSleepMs = "300000";

// Waits up to kExitLimit for the process to vanish.
bool endsSoon(int64_t pid) {
  auto deadline = std::chrono::steady_clock::now() + kExitLimit;
  while (test_support::processAlive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Reads the "grandchild <pid>" line that the modes "tree" and "orphan" write first; the pid, or 0
// (and a test failure) when the line is anything else.
int64_t grandchildPid(Process& p) {
  std::string line = withoutCR(readOutput(p, "\n"));
  if (line.rfind("grandchild ", 0) != 0 || line.size() <= 11) {
    ADD_FAILURE() << "not a grandchild line: " << line;
    return 0;
  }
  return std::stoll(line.substr(11));
}

struct ExitCase {
  std::string out;
  std::string err;
  uint32_t code;
};

TEST(ProcessTest, ReportsExitStatusAndMergesBothStreams) {
  const std::vector<ExitCase> cases = {
      {"to stdout\n", "to stderr\n", 0},
      {"", "only stderr\n", 3},
      {"only stdout\n", "", 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + "|" + c.err);
    guardedChild p(childSpec("print", {c.out, c.err, std::to_string(c.code)}));
    ASSERT_TRUE(p.started());
    EXPECT_GT(p->pid(), 0);
    // stdout is flushed before stderr is written, so one pipe keeps their order.
    EXPECT_EQ(withoutCR(readOutput(*p)), c.out + c.err);
    EXPECT_EQ(exitStatus(*p, std::nullopt), c.code);
    // After the end, killing and waiting again change nothing.
    p->killTree();
    p->killTree();
    EXPECT_EQ(exitStatus(*p, milliseconds(0)), c.code);
    EXPECT_FALSE(p.guardFired());
  }
}

TEST(ProcessTest, PassesArgumentsUnchanged) {
  // Spaces, quotes and backslashes in every position that the Windows command-line rules treat
  // specially, and an empty argument.
  const std::vector<std::string> args = {
      "plain",         "two words",    "",
      "quote\"inside", "\"",           "back\\slash",
      "trailing\\",    "spaced end\\", "\\\\server\\share\\",
      "a\\\\\"b",      "tab\there",    "--child=print",
  };
  guardedChild p(childSpec("args", args));
  ASSERT_TRUE(p.started());
  std::string expected;
  for (const auto& a : args) expected += "<" + a + ">\n";
  EXPECT_EQ(withoutCR(readOutput(*p)), expected);
  EXPECT_EQ(exitStatus(*p, kExitLimit), 0u);
}

TEST(ProcessTest, ChildSeesAddedReplacedAndRemovedVariables) {
  test_support::ScopedEnv replaced("ORVANE_TEST_REPLACED", "old value");
  test_support::ScopedEnv removed("ORVANE_TEST_REMOVED", "still here");
  unsetEnv("ORVANE_TEST_REMOVED");
  EXPECT_EQ(getEnv("ORVANE_TEST_REMOVED"), std::nullopt);

  ProcessSpec launch =
      childSpec("env", {"ORVANE_TEST_ADDED", "ORVANE_TEST_REPLACED", "ORVANE_TEST_REMOVED"});
  launch.env = {{"ORVANE_TEST_ADDED", "xin chào, thế giới"}, {"ORVANE_TEST_REPLACED", "new value"}};
  guardedChild p(launch);
  ASSERT_TRUE(p.started());
  EXPECT_EQ(withoutCR(readOutput(*p)),
            "ORVANE_TEST_ADDED=xin chào, thế giới\n"
            "ORVANE_TEST_REPLACED=new value\n"
            "ORVANE_TEST_REMOVED unset\n");
  EXPECT_EQ(exitStatus(*p, kExitLimit), 0u);
  // The parent's own value is untouched by launch.env.
  EXPECT_EQ(getEnv("ORVANE_TEST_REPLACED"), "old value");
}

TEST(ProcessTest, StandardInputIsEmpty) {
  // Inheriting the test runner's input instead would block the child here.
  guardedChild p(childSpec("stdin"));
  ASSERT_TRUE(p.started());
  EXPECT_EQ(readOutput(*p), "stdin 0");
  EXPECT_EQ(exitStatus(*p, kExitLimit), 0u);
  EXPECT_FALSE(p.guardFired());
}

TEST(ProcessTest, RunsInTheGivenWorkingFolder) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.created());
  ProcessSpec launch = childSpec("cwd");
  launch.workingDir = dir.path();
  guardedChild p(launch);
  ASSERT_TRUE(p.started());
  std::string cwd = readOutput(*p);
  EXPECT_EQ(exitStatus(*p, kExitLimit), 0u);
  std::error_code ec;
  EXPECT_TRUE(
      std::filesystem::equivalent(test_support::fsPath(cwd), test_support::fsPath(dir.path()), ec))
      << cwd << " vs " << dir.path();
}

TEST(ProcessTest, WaitTimesOutWhileRunningAndKillTreeEndsIt) {
  guardedChild p(childSpec("sleep", {kLongSleepMs}));
  ASSERT_TRUE(p.started());
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(exitStatus(*p, milliseconds(300)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(250));
  EXPECT_EQ(exitStatus(*p, milliseconds(0)), std::nullopt);

  // killTree from another thread while this one waits without a limit.
  test_support::blockingCall waiting;
  std::thread killer([&] {
    EXPECT_TRUE(waiting.waitUntilBlocked());
    p->killTree();
  });
  waiting.entering();
  std::optional<uint32_t> status = exitStatus(*p, std::nullopt);
  killer.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0u);
  EXPECT_EQ(readOutput(*p), "");  // every writer is gone: end of output
  EXPECT_FALSE(p.guardFired());
}

TEST(ProcessTest, KillTreeEndsTheChildAndItsChildren) {
  guardedChild p(childSpec("tree", {kLongSleepMs}));
  ASSERT_TRUE(p.started());
  int64_t grandchild = grandchildPid(*p);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(test_support::processAlive(grandchild));

  p->killTree();
  EXPECT_TRUE(exitStatus(*p, kExitLimit).has_value());
  // The grandchild holds the output pipe too: the end of output means it is gone as well.
  EXPECT_EQ(readOutput(*p), "");
  EXPECT_TRUE(endsSoon(grandchild));
  EXPECT_FALSE(p.guardFired());
}

TEST(ProcessTest, DestroyingARunningProcessEndsItsTree) {
  int64_t child = 0;
  int64_t grandchild = 0;
  {
    guardedChild p(childSpec("tree", {kLongSleepMs}));
    ASSERT_TRUE(p.started());
    grandchild = grandchildPid(*p);
    ASSERT_GT(grandchild, 0);
    child = p->pid();
  }
  EXPECT_TRUE(endsSoon(child));
  EXPECT_TRUE(endsSoon(grandchild));
}

TEST(ProcessTest, ChildStartedToDieWithItsParentEndsWhenTheParentIsKilled) {
  guardedChild p(childSpec("orphan", {kLongSleepMs}));
  ASSERT_TRUE(p.started());
  int64_t grandchild = grandchildPid(*p);
  ASSERT_GT(grandchild, 0);
  // The thread that started it has ended; the grandchild still runs.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(test_support::processAlive(grandchild));

  // Killed hard, the child never destroys its Process: only the "dies with its parent" promise
  // ends the grandchild, which runs in a group (or job) of its own.
  p->killTree();
  EXPECT_TRUE(exitStatus(*p, kExitLimit).has_value());
  EXPECT_TRUE(endsSoon(grandchild));
  EXPECT_FALSE(p.guardFired());
}

TEST(ProcessTest, MissingProgramIsAnError) {
  test_support::TempDir dir;
  ProcessSpec launch;
  launch.program = dir.at("no-such-program");
  launch.captureOutput = true;
  Result<std::unique_ptr<Process>> p = Process::start(launch);
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().text().find(launch.program), std::string::npos) << p.error().text();
}

TEST(ProcessTest, StartDetachedRunsOrReportsAMissingProgram) {
  EXPECT_TRUE(startDetached(executablePath(), {"--child=sleep", "10"}).ok());
  test_support::TempDir dir;
  std::string missing = dir.at("no-such-program");
  Status s = startDetached(missing, {});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.text().find(missing), std::string::npos) << s.text();
}

}  // namespace
}  // namespace orvane::platform
