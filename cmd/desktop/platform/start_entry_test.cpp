#include "platform/start_entry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

TEST(StartEntry, RunValueQuotesThePathAndAsksForTheTray) {
  EXPECT_EQ(runValueData("C:\\Program Files\\Orvane\\portwarren-orvane-desktop.exe"),
            "\"C:\\Program Files\\Orvane\\portwarren-orvane-desktop.exe\" -tray");
}

TEST(StartEntry, DesktopFileExecSurvivesAwkwardPaths) {
  struct tc {
    std::string exe, exec;
  };
  const std::vector<tc> cases = {
      {"/opt/orvane/desktop", R"(Exec="/opt/orvane/desktop" -no-window)"},
      {"/home/an/my apps/orvane", R"(Exec="/home/an/my apps/orvane" -no-window)"},
      // '"', '`', '$' and '\' get a backslash inside the quotes; that backslash and the path's own
      // are doubled once more as the file's string escape.
      {"/x/a\"b`c$d\\e", R"(Exec="/x/a\\"b\\`c\\$d\\\\e" -no-window)"},
      {"/x/100%/run", R"(Exec="/x/100%%/run" -no-window)"},
      {"/x/line\nbreak", R"(Exec="/x/line\nbreak" -no-window)"},
  };
  for (const tc& c : cases) {
    std::string file = autostartDesktopFile(c.exe);
    EXPECT_TRUE(file.starts_with("[Desktop Entry]\nType=Application\n")) << file;
    EXPECT_NE(file.find("\n" + c.exec + "\n"), std::string::npos) << file;
  }
}

// Writes, reads back and removes the real entry: on Windows the Run value of the current user
// (of the test prefix under Wine), elsewhere the autostart file under a temporary configuration
// folder.
TEST(StartEntry, OnForItsOwnPathOnlyAndOffRemovesIt) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.created());
  test_support::ScopedEnv config("XDG_CONFIG_HOME", dir.path());
  const std::string here = joinPath(dir.path(), "orvane here.exe");
  const std::string moved = joinPath(dir.path(), "moved.exe");

  ASSERT_TRUE(setStartEntry(false, here).ok());
  ASSERT_TRUE(startEntryOn(here).ok());
  EXPECT_FALSE(startEntryOn(here).value());

  ASSERT_TRUE(setStartEntry(true, moved).ok());
  EXPECT_TRUE(startEntryOn(moved).value());
  EXPECT_FALSE(startEntryOn(here).value()) << "an entry for another path reads as off";

  ASSERT_TRUE(setStartEntry(true, here).ok());
  EXPECT_TRUE(startEntryOn(here).value()) << "turning it on rewrites it";
  EXPECT_FALSE(startEntryOn(moved).value());

  ASSERT_TRUE(setStartEntry(false, here).ok());
  EXPECT_FALSE(startEntryOn(here).value());
  EXPECT_TRUE(setStartEntry(false, here).ok()) << "removing an absent entry";
}

}  // namespace
}  // namespace orvane::platform
