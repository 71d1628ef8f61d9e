/*
 * Runs the instance lock against real temporary folders, checking what a holder leaves on disk and
 * how a failed open is reported.
 */
#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane::platform {
namespace {

TEST(InstanceLockPosix, TheLockFileLivesInTheFolderAndOutlivesItsHolder) {
  test_support::TempDir dir;
  EXPECT_EQ(instanceLockName(dir.path()), dir.at("client.lock"));
  {
    // The inner scope ends the holder, closing its descriptor and so unlocking the file, before
    // the second acquire.
    auto lock = InstanceLock::acquire(dir.path());
    // A null value with ok() true means the lock is held elsewhere, so both are checked.
    ASSERT_TRUE(lock.ok() && lock.value() != nullptr);
  }
  // A lock file left behind locks nothing.
  EXPECT_TRUE(test_support::pathExists(dir.at("client.lock")));
  auto again = InstanceLock::acquire(dir.path());
  EXPECT_TRUE(again.ok() && again.value() != nullptr);
}

TEST(InstanceLockPosix, AFolderThatCannotHoldTheLockFileIsAnError) {
  test_support::TempDir dir;
  // O_CREAT makes the file but not its folder, so open fails here.
  auto lock = InstanceLock::acquire(dir.at("missing"));
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.error().text().find("client.lock"), std::string::npos) << lock.error().text();
}

}  // namespace
}  // namespace orvane::platform
