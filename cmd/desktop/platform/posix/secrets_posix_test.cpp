/*
 * Checks the modes and size of the key file made on first use, then that a value opens only under
 * the key that protected it. Switching XDG_DATA_HOME switches keys inside one process.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/secrets.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

TEST(SodiumSecrets, KeyFileIsPrivateAndAnotherKeyCannotDecrypt) {
  test_support::TempDir first, second;
  std::string blob;
  {
    test_support::ScopedEnv env("XDG_DATA_HOME", first.path());
    blob = protectBytes("token").value();
    struct stat folder, key;
    ASSERT_EQ(::stat((first.path() + "/PortwarrenOrvane").c_str(), &folder), 0);
    ASSERT_EQ(::stat((first.path() + "/PortwarrenOrvane/secret.key").c_str(), &key), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_EQ(key.st_size, 32);
    EXPECT_NE(protectBytes("token").value(), blob) << "a fresh nonce each time";
  }
  {
    test_support::ScopedEnv env("XDG_DATA_HOME", second.path());
    // This call creates a key in the second folder, so the failure comes from authentication, not
    // from a missing key file.
    Result<std::string> r = unprotectBytes(blob);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("another key"), std::string::npos) << r.error().text();
  }
  test_support::ScopedEnv env("XDG_DATA_HOME", first.path());
  EXPECT_EQ(unprotectBytes(blob).value(), "token");
}

}  // namespace
}  // namespace orvane::platform
