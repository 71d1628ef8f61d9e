#include "state/handover.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

// The file is read once: a second take finds nothing, and a file that cannot be read is removed
// without starting anything.
TEST(HandOver, TheRunsAreReadOnceAndAnUnreadableFileIsForgotten) {
  test_support::TempDir dir;
  EXPECT_FALSE(takeHandedOverRuns(dir.path()).has_value()) << "no file, nothing handed over";

  const handedOverRuns runs{"99.0.0", {"t-2", "t-1"}};
  ASSERT_TRUE(writeHandedOverRuns(dir.path(), runs).ok());
  std::optional<handedOverRuns> read = takeHandedOverRuns(dir.path());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, runs) << "the order the tunnels ran in is kept";
  EXPECT_FALSE(test_support::pathExists(handOverPath(dir.path())));
  EXPECT_FALSE(takeHandedOverRuns(dir.path()).has_value()) << "read once";

  for (const char* text : {"", "not json", R"({"version":"1.0.0","running":"t-1"})"}) {
    ASSERT_TRUE(platform::writeFileDurably(handOverPath(dir.path()), text).ok());
    EXPECT_FALSE(takeHandedOverRuns(dir.path()).has_value()) << text;
    EXPECT_FALSE(test_support::pathExists(handOverPath(dir.path()))) << text;
  }
}

}  // namespace
}  // namespace orvane
