#include "platform/instance_lock.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

using test_support::childSpec;
using test_support::exitStatus;
using test_support::KillAfter;
using test_support::readOutput;
using test_support::startOrFail;

// nullptr when the lock is held elsewhere; a test failure when it cannot be tried.
std::unique_ptr<InstanceLock> tryLock(const std::string& dir) {
  Result<std::unique_ptr<InstanceLock>> lock = InstanceLock::acquire(dir);
  EXPECT_TRUE(lock.ok()) << (lock.ok() ? "" : lock.error().text());
  return lock.ok() ? std::move(lock).value() : nullptr;
}

TEST(InstanceLock, OneHolderPerFolderUntilItLetsGo) {
  test_support::TempDir dir, other;
  std::unique_ptr<InstanceLock> first = tryLock(dir.path());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tryLock(dir.path()), nullptr) << "a second holder in the same process";
  EXPECT_NE(tryLock(other.path()), nullptr) << "another folder is not affected";
  first.reset();
  EXPECT_NE(tryLock(dir.path()), nullptr) << "released with its holder";
}

// Another process holds the folder; once it is killed (no clean-up code runs) the folder is free.
TEST(InstanceLock, AnotherProcessHoldsItUntilItIsKilled) {
  test_support::TempDir dir;
  auto holder = startOrFail(childSpec("lock", {dir.path()}));
  ASSERT_NE(holder, nullptr);
  KillAfter guard(*holder, test_support::kProcessLimit);
  // Text-mode output on Windows ends its lines with "\r\n".
  ASSERT_NE(readOutput(*holder, "locked").find("locked"), std::string::npos);

  EXPECT_EQ(tryLock(dir.path()), nullptr);
  auto second = startOrFail(childSpec("lock", {dir.path()}));
  ASSERT_NE(second, nullptr);
  KillAfter secondGuard(*second, test_support::kProcessLimit);
  EXPECT_EQ(test_support::withoutCR(readOutput(*second)), "held\n");
  EXPECT_EQ(exitStatus(*second, test_support::kProcessLimit), std::optional<uint32_t>(0));

  holder->killTree();
  ASSERT_TRUE(exitStatus(*holder, test_support::kProcessLimit).has_value());
  std::unique_ptr<InstanceLock> after;
  // The system drops the dead holder's lock as the process goes away, not always before the wait
  // returns.
  for (int i = 0; i < 100 && !after; ++i) {
    after = tryLock(dir.path());
    if (!after) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(after, nullptr);
}

}  // namespace
}  // namespace orvane::platform
