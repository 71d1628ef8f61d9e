#include "platform/program_update.h"

#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "testing/dev_engine.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane::platform {
namespace {

using test_support::fsPath;
using test_support::pathExists;
using test_support::readText;

// Whether the program at `path` starts: the development engine answers "--version" and ends.
bool starts(const std::string& path) {
  ProcessSpec launch;
  launch.program = path;
  launch.args = {"--version"};
  launch.captureOutput = true;
  Result<std::unique_ptr<Process>> p = Process::start(launch);
  if (!p.ok()) return false;
  char buf[4096];
  while (true) {
    Result<size_t> n = p.value()->read(buf, sizeof buf);
    if (!n.ok() || n.value() == 0) break;
  }
  Result<std::optional<uint32_t>> status = p.value()->wait(std::chrono::seconds(20));
  return status.ok() && status.value() == std::optional<uint32_t>(0u);
}

// A power loss (or a kill) after each step of an update leaves files beside the program; the
// next start, from wherever the user starts it, clears them and finds one program whole. The old
// and the new program are the development engine, the new one with bytes appended (a different
// file that still runs).
TEST(ProgramUpdate, AnInterruptionAtEachStepLeavesAProgramThatStarts) {
  const std::string oldBytes = readText(test_support::devEnginePath());
  ASSERT_FALSE(oldBytes.empty());
  const std::string newBytes = oldBytes + std::string(4096, '\x5a');

  struct Case {
    const char* point;
    // Brings the folder to the state the interruption leaves; returns the path then started.
    std::function<std::string(const std::string& program)> interrupt;
    bool isNew;  // which program is at the program's path afterwards
  };
  const Case cases[] = {
      {"nothing staged yet", [](const std::string& p) { return p; }, false},
      {"staging cut short",
       [&](const std::string& p) {
         test_support::writeText(stagedProgramPath(p), newBytes.substr(0, newBytes.size() / 2));
         return p;
       },
       false},
      {"staged, not swapped",
       [&](const std::string& p) {
         EXPECT_TRUE(stageProgram(p, newBytes).ok());
         return p;
       },
       false},
      {"swap begun: the old program also named .old (POSIX's first step)",
       [&](const std::string& p) {
         EXPECT_TRUE(stageProgram(p, newBytes).ok());
         std::filesystem::create_hard_link(fsPath(p), fsPath(previousProgramPath(p)));
         return p;
       },
       false},
      {"swap begun: the old program renamed to .old (Windows's first step), started from there",
       [&](const std::string& p) {
         EXPECT_TRUE(stageProgram(p, newBytes).ok());
         std::filesystem::rename(fsPath(p), fsPath(previousProgramPath(p)));
         return previousProgramPath(p);
       },
       false},
      {"swapped (the new program not up yet, or going back not begun)",
       [&](const std::string& p) {
         EXPECT_TRUE(stageProgram(p, newBytes).ok());
         EXPECT_TRUE(swapInProgram(p).ok());
         return p;
       },
       true},
      {"gone back",
       [&](const std::string& p) {
         EXPECT_TRUE(stageProgram(p, newBytes).ok());
         EXPECT_TRUE(swapInProgram(p).ok());
         EXPECT_TRUE(restorePreviousProgram(p).ok());
         return p;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    test_support::TempDir dir;
    const std::string program =
        dir.at(std::filesystem::path(fsPath(test_support::devEnginePath())).filename().string());
    std::filesystem::copy_file(fsPath(test_support::devEnginePath()), fsPath(program));
    const std::string started = c.interrupt(program);
    (void)removeUpdateLeftovers(started, std::chrono::milliseconds(0));
    ASSERT_TRUE(pathExists(program));
    EXPECT_EQ(readText(program) == newBytes, c.isNew);
    EXPECT_EQ(readText(program) == oldBytes, !c.isNew);
    EXPECT_FALSE(pathExists(stagedProgramPath(program)));
    EXPECT_FALSE(pathExists(previousProgramPath(program)));
    EXPECT_TRUE(starts(program));
  }
}

TEST(ProgramUpdate, AFailedSwapLeavesTheProgramInPlace) {
  test_support::TempDir dir;
  const std::string program = dir.at("program");
  test_support::writeText(program, "old");
  // Nothing staged: the swap fails and nothing moved.
  EXPECT_FALSE(swapInProgram(program).ok());
  EXPECT_EQ(readText(program), "old");
  EXPECT_FALSE(pathExists(previousProgramPath(program)));
}

// The new program runs from the open file its hash was read through: a file renamed over its
// path after that (a program that can write the folder) never runs. On Windows the rename itself
// is refused while the file is held.
TEST(ProgramUpdate, AFileRenamedOverTheHeldProgramNeverRuns) {
  test_support::TempDir dir;
  const std::string program = dir.at("program");
  std::filesystem::copy_file(fsPath(test_support::devEnginePath()), fsPath(program));
  ASSERT_TRUE(makeOwnerExecutable(program).ok());
  Result<std::unique_ptr<HeldFile>> held = HeldFile::openIfExists(program);
  ASSERT_TRUE(held.ok() && held.value()) << (held.ok() ? "missing" : held.error().text());
  // Would say that it ran, and end with another status.
  const std::string other = dir.at("other");
  const std::string ran = dir.at("ran");
  test_support::writeText(other, "#!/bin/sh\necho ran > '" + ran + "'\nexit 7\n");
  ASSERT_TRUE(makeOwnerExecutable(other).ok());
  std::error_code ec;
  std::filesystem::rename(fsPath(other), fsPath(program), ec);

  Result<std::unique_ptr<Successor>> next = Successor::start(*held.value(), {"--version"}, {});
  ASSERT_TRUE(next.ok()) << next.error().text();
  held.value().reset();
  std::optional<uint32_t> status;
  for (int i = 0; i < 400 && !(status = next.value()->exitStatus()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u) << "the renamed file ran";
  EXPECT_FALSE(pathExists(ran));
}

// While the previous program watches its successor it holds P.old, which no start removes; once
// it lets go, the leftovers go.
TEST(ProgramUpdate, AHeldPreviousProgramIsKeptUntilItIsLetGo) {
  test_support::TempDir dir;
  const std::string program = dir.at("program");
  test_support::writeText(program, "new");
  test_support::writeText(previousProgramPath(program), "old");
  Result<std::unique_ptr<PreviousProgramHold>> hold = PreviousProgramHold::take(program);
  ASSERT_TRUE(hold.ok()) << hold.error().text();
  (void)removeUpdateLeftovers(program, std::chrono::milliseconds(300));
  EXPECT_EQ(readText(previousProgramPath(program)), "old");
  hold.value().reset();
  (void)removeUpdateLeftovers(program, std::chrono::milliseconds(300));
  EXPECT_FALSE(pathExists(previousProgramPath(program)));
  EXPECT_EQ(readText(program), "new");
}

TEST(ProgramUpdate, TheUpSignalIsRaisedOnlyByAnAnnouncement) {
  test_support::TempDir dir;
  announceUp(dir.path());  // nobody waits: nothing is created
  Result<std::unique_ptr<UpSignal>> signal = UpSignal::create(dir.path());
  ASSERT_TRUE(signal.ok()) << signal.error().text();
  EXPECT_FALSE(signal.value()->raised());
  announceUp(dir.path());
  EXPECT_TRUE(signal.value()->raised());
  // A new wait starts cleared.
  signal.value().reset();
  Result<std::unique_ptr<UpSignal>> again = UpSignal::create(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value()->raised());
}

}  // namespace
}  // namespace orvane::platform
