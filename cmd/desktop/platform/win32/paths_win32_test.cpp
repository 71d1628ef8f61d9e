/*
 * Pins down the Windows path rules: where the settings folder comes from, how parts join, and
 * where a root ends. The last test works on disk, creating nested folders from mixed and verbatim
 * spellings and proving they exist by writing a file into them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32/path_root.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

TEST(PathsWin32Test, UserConfigDirIsAppData) {
  {
    test_support::ScopedEnv appData("AppData", "C:\\Users\\Lan\\AppData\\Roaming");
    Result<std::string> dir = userConfigDir();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir.value(), "C:\\Users\\Lan\\AppData\\Roaming");
  }
  // A missing variable and an empty one must both fail with the same error.
  for (const auto& value : std::vector<std::optional<std::string>>{std::nullopt, ""}) {
    test_support::ScopedEnv appData("AppData", value);
    Result<std::string> dir = userConfigDir();
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().text(), "%AppData% is not defined");
  }
  // Restored afterwards.
  EXPECT_TRUE(userConfigDir().ok());
}

TEST(PathsWin32Test, JoinPath) {
  EXPECT_EQ(joinPath("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(joinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(joinPath("C:/a/", "b"), "C:/a/b");
  EXPECT_EQ(joinPath("C:\\", "b"), "C:\\b");
}

TEST(PathsWin32Test, RootLength) {
  // For "\\server\share\a" the root is 2 + 6 + 1 + 5 + 1 = 15, its closing separator included;
  // without that separator it is 14. The verbatim UNC form starts counting after its 8-character
  // prefix, hence 21.
  const std::vector<std::pair<std::wstring, size_t>> cases = {
      {L"C:\\a\\b", 3},
      {L"C:/a", 3},
      {L"C:a", 2},
      {L"C:", 2},
      {L"\\a", 1},
      {L"a\\b", 0},
      {L"\\\\server\\share\\a", 15},
      {L"//server/share", 14},
      {L"\\\\?\\C:\\a", 7},
      {L"\\\\?\\UNC\\server\\share\\a", 21},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(pathRootLength(path), want) << std::string(path.begin(), path.end());
  }
}

TEST(PathsWin32Test, CreateDirectoriesAcceptsEitherSeparatorAndVerbatimPaths) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.created());
  std::string mixed = dir.path() + "/one\\two/three";
  Status s = createDirectories(mixed);
  ASSERT_TRUE(s.ok()) << s.text();
  ASSERT_TRUE(writeFileDurably(mixed + "\\f", "x").ok());

  std::string verbatim = "\\\\?\\" + dir.path() + "\\four\\five";
  s = createDirectories(verbatim);
  ASSERT_TRUE(s.ok()) << s.text();
  // Written through the plain path, which shows that the verbatim spelling created the same
  // folders.
  ASSERT_TRUE(writeFileDurably(dir.path() + "\\four\\five\\f", "x").ok());
}

}  // namespace
}  // namespace orvane::platform
