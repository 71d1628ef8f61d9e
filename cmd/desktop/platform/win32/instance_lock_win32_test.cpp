/*
 * Checks that a lock name depends on the folder and not on how its path is spelled. The first test
 * only compares computed names, so those folders need not exist; the second takes a real mutex on
 * a temporary folder.
 */
#include <regex>

#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

TEST(InstanceLockWin32, EverySpellingOfOneFolderNamesOneMutex) {
  const std::string name = instanceLockName("C:\\Users\\An\\AppData\\Roaming\\PortwarrenOrvane");
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Local\\PortwarrenOrvane-[0-9a-f]{16})")))
      << name;
  // Letter case, slash direction, trailing separators and a ".." step must all fold away before
  // the hash.
  for (const char* spelling : {"c:\\users\\an\\appdata\\roaming\\portwarrenorvane",
                               "C:/Users/An/AppData/Roaming/PortwarrenOrvane/",
                               "C:\\Users\\An\\AppData\\Roaming\\PortwarrenOrvane\\\\",
                               "C:\\Users\\An\\AppData\\Roaming\\x\\..\\PortwarrenOrvane"}) {
    EXPECT_EQ(instanceLockName(spelling), name) << spelling;
  }
  // Letters beyond ASCII are folded too.
  EXPECT_EQ(instanceLockName("C:\\Dữ liệu"), instanceLockName("c:\\DỮ LIỆU"));
  EXPECT_NE(instanceLockName("C:\\Users\\An\\AppData\\Roaming\\PortwarrenOrvane2"), name);
}

TEST(InstanceLockWin32, TheFolderInOtherLettersIsHeldToo) {
  test_support::TempDir dir;
  auto lock = InstanceLock::acquire(dir.path());
  ASSERT_TRUE(lock.ok() && lock.value() != nullptr);
  std::string upper = dir.path();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first lock must still be alive here: destroying it closes the only handle, and this call
  // would then succeed.
  auto again = InstanceLock::acquire(upper + "\\");
  // Already held is a successful result with a null pointer, not an error.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), nullptr);
}

}  // namespace
}  // namespace orvane::platform
