/*
 * Checks that the executable's path is absolute and names an existing regular file, and that
 * joining adds no separator beside an empty part.
 */
#include "platform/paths.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

TEST(PathsTest, ExecutablePathNamesThisTestBinary) {
  std::filesystem::path exe = test_support::fsPath(executablePath());
  EXPECT_TRUE(exe.is_absolute()) << executablePath();
  // stem() drops the extension, so "desktop_tests.exe" passes too.
  EXPECT_EQ(exe.stem(), "desktop_tests");
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_regular_file(exe, ec));
}

TEST(PathsTest, JoinPathWithEmptyNameKeepsTheFolder) {
  EXPECT_EQ(joinPath("folder", ""), "folder");
  EXPECT_EQ(joinPath("", "name"), "name");
}

}  // namespace
}  // namespace orvane::platform
