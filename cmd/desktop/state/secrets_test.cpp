#include "state/secrets.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "platform/secrets.h"
#include "state/app.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

using test_support::readText;

// Keeps the POSIX key file of these tests out of the user's own folders (harmless on Windows).
class SecretsTest : public ::testing::Test {
 protected:
  test_support::TempDir keyHome;
  // Must stay below keyHome: its initialiser reads keyHome.path(), and destruction in reverse
  // order ends the redirection before the folder object goes.
  test_support::ScopedEnv keyEnv{"XDG_DATA_HOME", keyHome.path()};
};

TEST_F(SecretsTest, ProtectThenUnprotectGivesTheTextBack) {
  // The explicit length 2 keeps the leading NUL, which would otherwise end the string at once.
  for (std::string plain :
       std::vector<std::string>{"a", "tn_0123456789abcdef", "mật khẩu <&>", std::string(3000, 'x'),
                                std::string("\0z", 2)}) {
    Result<std::string> p = protectSecret(plain);
    ASSERT_TRUE(p.ok()) << p.error().text();
    EXPECT_EQ(p.value().rfind(platform::secretPrefix(), 0), 0u) << p.value();
    // Very short texts such as "a" can turn up in the prefix or the base64 by chance.
    if (plain.size() >= 4) {
      EXPECT_EQ(p.value().find(plain), std::string::npos) << "never the plain text";
    }
    Result<std::string> back = unprotectSecret(p.value());
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back.value(), plain);
  }
}

TEST_F(SecretsTest, EmptyAndMalformedTexts) {
  EXPECT_EQ(protectSecret("").value(), "");
  EXPECT_EQ(unprotectSecret("").value(), "");
  const std::string prefix(platform::secretPrefix());
  struct Case {
    std::string text;
    std::string want;
  };
  // The prefix is matched with its letter case. In "AA$A" the "$" is at index 2, counted after the
  // prefix; "QQ" lacks its padding and is reported at byte 0.
  const Case cases[] = {
      {"plain-token", "unsupported secret format"},
      {"DPAPI:AAAA", "unsupported secret format"},
      {prefix + "AA$A", "illegal base64 data at input byte 2"},
      {prefix + "QQ", "illegal base64 data at input byte 0"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = unprotectSecret(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.want) << c.text;
  }
}

TEST_F(SecretsTest, CutOffValueFailsToDecrypt) {
  std::string p = protectSecret("token").value();
  std::string blob = base64Decode(p.substr(platform::secretPrefix().size())).value();
  blob.resize(blob.size() / 2);  // cut off: every implementation must notice
  // Encoding the shortened bytes anew keeps the prefix and base64 valid, so the failure has to
  // come from decryption.
  Result<std::string> r =
      unprotectSecret(std::string(platform::secretPrefix()) + base64Encode(blob));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().text().empty());
}

class TokenStore : public SecretsTest {
 protected:
  TokenStore() {
    a.dir = data.path();
    a.cfg = defaultConfig();
  }
  // Reads the file afresh on each call, so it shows the latest save.
  std::string file() { return readText(a.configPath()); }

  test_support::TempDir data;
  app a;
};

TEST_F(TokenStore, StoredTokenIsProtectedOnDiskAndPlainInMemory) {
  MutexLock lock(a.mu);
  storeTunnelTokenLocked(a, "tn_1", "secret-1");
  std::string text = file();
  EXPECT_EQ(text.find("secret-1"), std::string::npos);
  EXPECT_NE(text.find("\"tn_1\": \"" + std::string(platform::secretPrefix())), std::string::npos)
      << text;
  EXPECT_EQ(tunnelTokenLocked(a, "tn_1"), "secret-1");
  ASSERT_TRUE(a.cache.has_value());
  EXPECT_EQ(a.cache->at("tn_1"), "secret-1");
}

TEST_F(TokenStore, EmptyTokenStoresAndWritesNothing) {
  MutexLock lock(a.mu);
  storeTunnelTokenLocked(a, "tn_1", "");
  EXPECT_TRUE(a.cfg.TunnelTokens.empty());
  EXPECT_FALSE(a.cache.has_value());
  EXPECT_FALSE(test_support::pathExists(a.configPath()));
}

TEST_F(TokenStore, EachTokenIsDecryptedOnceWhileUnchanged) {
  std::string stored = protectSecret("secret-2").value();
  MutexLock lock(a.mu);
  // Written straight into cfg, because storeTunnelToken would fill the cache and the first lookup
  // would then decrypt nothing.
  a.cfg.TunnelTokens["tn_2"] = stored;
  EXPECT_EQ(tunnelTokenLocked(a, "tn_2"), "secret-2");
  // Were it decrypted again, this would now fail.
  a.cfg.TunnelTokens["tn_2"] = "unreadable";
  EXPECT_EQ(tunnelTokenLocked(a, "tn_2"), "secret-2");
}

TEST_F(TokenStore, UndecryptableValueStaysAndIsTriedAgain) {
  MutexLock lock(a.mu);
  a.cfg.TunnelTokens["tn_3"] =
      std::string(platform::secretPrefix()) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  EXPECT_EQ(tunnelTokenLocked(a, "tn_3"), "");
  // Caching the failure as an empty token would make the lookup after the repair below return "".
  EXPECT_FALSE(a.cache && a.cache->count("tn_3"));
  EXPECT_EQ(a.cfg.TunnelTokens.count("tn_3"), 1u) << "left in place";
  a.cfg.TunnelTokens["tn_3"] = protectSecret("secret-3").value();
  EXPECT_EQ(tunnelTokenLocked(a, "tn_3"), "secret-3") << "not remembered as missing";
}

TEST_F(TokenStore, ForgottenTokenLeavesTheFile) {
  MutexLock lock(a.mu);
  storeTunnelTokenLocked(a, "tn_keep", "k");
  storeTunnelTokenLocked(a, "tn_gone", "g");
  forgetTunnelTokenLocked(a, "tn_gone");
  ASSERT_TRUE(a.saveLocked().ok());
  EXPECT_EQ(file().find("tn_gone"), std::string::npos);
  EXPECT_NE(file().find("tn_keep"), std::string::npos);
  EXPECT_EQ(tunnelTokenLocked(a, "tn_gone"), "");
  EXPECT_EQ(tunnelTokenLocked(a, "tn_keep"), "k");
}

}  // namespace
}  // namespace orvane
