/*
 * Runs the autostart entry through its life in a temporary configuration folder: switched on,
 * edited by hand, switched off. A second test checks that both functions report an error when no
 * configuration folder can be found.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/start_entry.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

TEST(StartEntryPosix, TheAutostartFileLivesInTheConfigFolder) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.created());
  test_support::ScopedEnv config("XDG_CONFIG_HOME", dir.path());
  ASSERT_TRUE(setStartEntry(true, "/opt/orvane/client").ok());
  // Spelled out instead of using kAutostartFileName, so a change to the name or folder fails here.
  const std::string path = dir.path() + "/autostart/portwarren-orvane.desktop";
  Result<std::optional<std::string>> text = readFileIfExists(path);
  ASSERT_TRUE(text.ok() && text.value().has_value()) << path;
  EXPECT_EQ(*text.value(), autostartDesktopFile("/opt/orvane/client"));

  // A file the user edited is not the entry this client would write: off.
  ASSERT_TRUE(writeFileDurably(path, *text.value() + "Hidden=true\n").ok());
  EXPECT_FALSE(startEntryOn("/opt/orvane/client").value());

  // Switching off removes the file by name whatever it holds, the edited text included.
  ASSERT_TRUE(setStartEntry(false, "/opt/orvane/client").ok());
  EXPECT_FALSE(readFileIfExists(path).value().has_value());
}

TEST(StartEntryPosix, WithoutAConfigFolderItIsAnError) {
  test_support::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  test_support::ScopedEnv home("HOME", std::nullopt);
  EXPECT_FALSE(startEntryOn("/x").ok());
  EXPECT_FALSE(setStartEntry(true, "/x").ok());
}

}  // namespace
}  // namespace orvane::platform
