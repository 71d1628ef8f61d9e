/*
 * Checks the choice of configuration folder over a table of environment settings, and how joinPath
 * places the slash.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testing/scoped_env.h"

namespace orvane::platform {
namespace {

using test_support::ScopedEnv;

struct ConfigDirCase {
  // Unset (nullopt) and empty are separate cases that must give the same result.
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string want;  // the folder, or the error's text
  bool ok;
};

TEST(PathsPosixTest, UserConfigDirFollowsXdgThenHome) {
  const std::vector<ConfigDirCase> cases = {
      {"/x/config", "/home/u", "/x/config", true},
      {std::nullopt, "/home/u", "/home/u/.config", true},
      {"", "/home/u", "/home/u/.config", true},
      {"relative/dir", "/home/u", "path in $XDG_CONFIG_HOME is relative", false},
      {std::nullopt, std::nullopt, "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
      {"", "", "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Both variables are set up on each pass, so the values of the machine running the test don't
    // decide the outcome.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    Result<std::string> dir = userConfigDir();
    // Stops on a mismatch, since the next line would then compare a folder with an error's text.
    ASSERT_EQ(dir.ok(), c.ok);
    EXPECT_EQ(dir.ok() ? dir.value() : dir.error().text(), c.want);
  }
}

TEST(PathsPosixTest, JoinPath) {
  EXPECT_EQ(joinPath("/a", "b"), "/a/b");
  EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
  // The root already ends in a slash, so the result is "/b" and not "//b".
  EXPECT_EQ(joinPath("/", "b"), "/b");
}

}  // namespace
}  // namespace orvane::platform
