/*
 * Switches the start-up entry on and off through /api/startup and checks each result twice, in the
 * reply's JSON and through platform::startEntryOn. The entry belongs to the machine rather than to
 * the app object, so the fixture clears it before and after each test.
 */
#include "api/start_entry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.h"
#include "platform/paths.h"
#include "platform/start_entry.h"
#include "state/app.h"
#include "testing/api_call.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane {
namespace {

responseRecorder entryCall(app& a, const std::string& method, const std::string& body = "") {
  return test_support::callAPI(a, method, "/api/startup", body);
}

// The route sets the entry of the running executable (the test program); on POSIX under a
// temporary configuration folder.
class StartupRoute : public ::testing::Test {
 protected:
  // Members are built before SetUp runs, so XDG_CONFIG_HOME already points at the temporary folder
  // here.
  void SetUp() override {
    ASSERT_TRUE(platform::setStartEntry(false, platform::executablePath()).ok());
  }
  void TearDown() override { (void)platform::setStartEntry(false, platform::executablePath()); }

  test_support::TempDir dir;
  // Declared after dir because its initialiser reads dir.path().
  test_support::ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
  app a;
};

TEST_F(StartupRoute, ReadsSetsAndClearsTheEntryOfThisExecutable) {
  EXPECT_EQ(entryCall(a, "GET").body, "{\"enabled\":false}\n");

  responseRecorder on = entryCall(a, "POST", R"({"enabled": true})");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body, "{\"enabled\":true}\n");
  EXPECT_TRUE(platform::startEntryOn(platform::executablePath()).value());
  EXPECT_EQ(entryCall(a, "GET").body, "{\"enabled\":true}\n");

  // An entry that starts another path reads as off; turning it on points it here again.
  ASSERT_TRUE(platform::setStartEntry(true, platform::joinPath(dir.path(), "old.exe")).ok());
  // An entry exists at this point, so "enabled" depends on the path it starts and not on its mere
  // presence.
  EXPECT_EQ(entryCall(a, "GET").body, "{\"enabled\":false}\n");
  EXPECT_EQ(entryCall(a, "POST", R"({"enabled":true})").body, "{\"enabled\":true}\n");

  EXPECT_EQ(entryCall(a, "POST", R"({"enabled":false})").body, "{\"enabled\":false}\n");
  EXPECT_FALSE(platform::startEntryOn(platform::executablePath()).value());
}

TEST_F(StartupRoute, ABadBodyIsAnInvalidRequestAndChangesNothing) {
  ASSERT_EQ(entryCall(a, "POST", R"({"enabled":true})").status, 200);
  // The entry is on beforehand and several of these bodies carry false, so a body taken too
  // leniently would switch it off and fail the check after the loop.
  for (const std::string body :
       {"", "true", "[]", "{}", R"({"enabled":"false"})", R"({"enabled":0})", R"({"enabled":null})",
        R"({"enabled":false)", "{\"enabled\":false} x"}) {
    responseRecorder w = entryCall(a, "POST", body);
    EXPECT_EQ(w.status, 400) << body;
    EXPECT_EQ(w.body, "{\"error\":\"invalid request\"}\n") << body;
  }
  EXPECT_TRUE(platform::startEntryOn(platform::executablePath()).value()) << "left as it was";
  // The body is valid here; the method alone makes it a 404.
  EXPECT_EQ(entryCall(a, "PUT", R"({"enabled":false})").status, 404);
}

}  // namespace
}  // namespace orvane
