/*
 * Tests the key handling behind protectBytes and unprotectBytes, and the owner and mode rules for
 * the key's folder, the key file and the data directory. Two tests work on real files, pointing
 * XDG_DATA_HOME at temporary folders so that the user's own key stays out of it. The other two
 * pass made-up owners and modes straight to the rule functions, which touch no file. Loaded keys
 * stay cached for the whole process by path, and a cached path skips the folder and file checks,
 * so a test of a refusal needs a path that has not yet given a key.
 */
#include "platform/posix/secrets_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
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
    // The first call in an empty folder creates both the PortwarrenOrvane folder and the key in
    // it, which the stat calls below then inspect.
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
    // Decrypting also creates a key when there is none, so this fails on the authentication check
    // under the second folder's new key, not on a missing file.
    Result<std::string> r = unprotectBytes(blob);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("another key"), std::string::npos) << r.error().text();
  }
  // Back on the first path, the key comes from the process's cache rather than from a second read
  // of the file.
  test_support::ScopedEnv env("XDG_DATA_HOME", first.path());
  EXPECT_EQ(unprotectBytes(blob).value(), "token");
}

// The rule alone, with owners a test cannot give its files: ssh's, for the folder and the key.
TEST(SodiumSecrets, KeyPlaceRule) {
  const uid_t me = 1000, other = 1001;
  struct Case {
    keyPlace place;
    uid_t owner;
    mode_t mode;
    std::string refusal;  // a piece of the error; empty when accepted
  };
  // The owner is judged before the mode, and root gets no exception. For a folder the forbidden
  // bits are 066: 0711 leaves 0 and passes, 0750 leaves 040 and 0703 leaves 02. For the key file
  // they are 077, so even the lone execute bit of 0601 is refused.
  const Case cases[] = {
      {keyPlace::folder, me, S_IFDIR | 0700, ""},
      {keyPlace::folder, me, S_IFDIR | 0711, ""},  // others may pass through, not list
      {keyPlace::folder, me, S_IFDIR | 0750, "is open to other users (mode 0750)"},
      {keyPlace::folder, me, S_IFDIR | 0755,
       "(mode 0755); it is not used until only its owner "
       "has access: chmod 700 /k"},
      {keyPlace::folder, me, S_IFDIR | 0777, "(mode 0777)"},
      {keyPlace::folder, me, S_IFDIR | 0703, "(mode 0703)"},  // others may add files
      {keyPlace::folder, other, S_IFDIR | 0700, "belongs to another user (uid 1001, not 1000)"},
      {keyPlace::folder, 0, S_IFDIR | 0700, "belongs to another user (uid 0, not 1000)"},
      {keyPlace::file, me, S_IFREG | 0600, ""},
      {keyPlace::file, me, S_IFREG | 0400, ""},
      {keyPlace::file, me, S_IFREG | 0640, "the secret key /k is open to other users (mode 0640)"},
      {keyPlace::file, me, S_IFREG | 0601, "chmod 600 /k"},
      {keyPlace::file, other, S_IFREG | 0600, "belongs to another user"},
  };
  for (const Case& c : cases) {
    // The trace shows the mode in decimal: 0750 appears as 488.
    SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.mode & 07777));
    Status s = checkKeyPlace(c.place, "/k", c.owner, c.mode, me);
    if (c.refusal.empty()) {
      EXPECT_TRUE(s.ok()) << s.text();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.text().find(c.refusal), std::string::npos) << s.text();
    }
  }
}

// The data directory's rule: the user's, and writable by nobody else; others may read it.
TEST(SodiumSecrets, DataDirectoryRule) {
  const uid_t me = 1000, other = 1001;
  // Only the write bits 022 count here: 0755 leaves 0, 0775 leaves 020 and 0757 leaves 02. The
  // sticky bit of 01777 does not excuse its write bits.
  struct Case {
    uid_t owner;
    mode_t mode;
    std::string refusal;  // a piece of the error; empty when accepted
  } cases[] = {
      {me, S_IFDIR | 0700, ""},
      {me, S_IFDIR | 0755, ""},
      {me, S_IFDIR | 0775,
       "the data directory /d is open to other users (mode 0775); it is not used until only its "
       "owner may write it: chmod go-w /d"},
      {me, S_IFDIR | 0757, "(mode 0757)"},
      {me, S_IFDIR | 01777, "(mode 1777)"},
      {other, S_IFDIR | 0700,
       "the data directory /d belongs to another user (uid 1001, not 1000); it is not used"},
      {0, S_IFDIR | 0755, "belongs to another user (uid 0, not 1000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.mode & 07777));
    Status s = checkDataDirectoryPlace("/d", c.owner, c.mode, me);
    if (c.refusal.empty()) {
      EXPECT_TRUE(s.ok()) << s.text();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.text().find(c.refusal), std::string::npos) << s.text();
    }
  }
}

// A key folder or key that others may read is not used, and nothing is written into it; once
// its owner closes it, it serves again (the mode bits decide, so this holds for root too).
TEST(SodiumSecrets, KeyFolderOrKeyOpenToOthersIsRefused) {
  for (mode_t mode : {mode_t{0755}, mode_t{0777}}) {
    SCOPED_TRACE(mode);
    test_support::TempDir home;
    test_support::ScopedEnv env("XDG_DATA_HOME", home.path());
    const std::string folder = home.path() + "/PortwarrenOrvane";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, so chmod sets the exact bits.
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    // Both calls fetch the key before anything else, so the folder's refusal comes back whatever
    // the value holds.
    for (Result<std::string> r : {protectBytes("token"), unprotectBytes(std::string(40, 'x'))}) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(
          r.error().text().find("the secret key folder " + folder + " is open to other users"),
          std::string::npos)
          << r.error().text();
    }
    EXPECT_EQ(::access((folder + "/secret.key").c_str(), F_OK), -1) << "no key was made";
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // A refusal caches nothing, so this call checks the folder afresh and creates the key.
    Result<std::string> blob = protectBytes("token");
    ASSERT_TRUE(blob.ok()) << blob.error().text();
    EXPECT_EQ(unprotectBytes(blob.value()).value(), "token");
  }

  test_support::TempDir home;
  test_support::ScopedEnv env("XDG_DATA_HOME", home.path());
  const std::string folder = home.path() + "/PortwarrenOrvane", key = folder + "/secret.key";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The size is right and the folder is private, which leaves the mode set next as the only ground
  // for refusal.
  ASSERT_TRUE(writeFileDurably(key, std::string(32, 'k')).ok());
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  Result<std::string> r = protectBytes("token");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("the secret key " + key + " is open to other users (mode 0644)"),
            std::string::npos)
      << r.error().text();
}

}  // namespace
}  // namespace orvane::platform
