#include "api/update.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/messages.h"
#include "engine/update.h"
#include "platform/files.h"
#include "platform/program_update.h"
#include "state/app.h"
#include "testing/app_test.h"
#include "testing/dev_engine.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

responseRecorder callUpdateRoute(app& a, const std::string& method) {
  request r;
  r.method = method;
  r.path = "/api/update";
  responseRecorder w;
  handleAPI(a, w, r);
  return w;
}

// The route's refusals, before anything is downloaded or stopped. (The apply itself runs end to
// end in startup/update_test.cpp, where a real program can replace itself.)
TEST(UpdateRoute, RefusesWithoutAnUpdateOrWhereTheProcessCannotReplaceItself) {
  test_support::TempDir dir;
  app a;
  a.dir = dir.path();
  responseRecorder none = callUpdateRoute(a, "POST");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body, "{\"error\":\"" + std::string(api_text::kNoUpdate) + "\"}\n");
  EXPECT_EQ(callUpdateRoute(a, "GET").status, 404);

  {
    MutexLock lock(a.mu);
    a.update = releaseManifest{"99.0.0", "x.exe", 1, std::string(64, '0')};
  }
  // The test binary was never handed an updateHost by start-up.
  responseRecorder here = callUpdateRoute(a, "POST");
  EXPECT_EQ(here.status, 500);
  EXPECT_EQ(here.body, "{\"error\":\"" + std::string(api_text::kUpdateNotHere) + "\"}\n");
}

// A program that can write the program's folder renames another file over the staged one after
// its hash was checked: that file never runs, and the program goes back as it was.
class UpdateApply : public test_support::gatewayAppTest {
 protected:
  void TearDown() override { setUpdateHost(updateHost{}); }
};

TEST_F(UpdateApply, AFileSwappedInAfterTheStagedCheckNeverRuns) {
  const std::string release = test_support::devEnginePath();
  ASSERT_FALSE(
      gw.control("POST", "/_dev/release",
                 {{"path", test_support::gatewayVisiblePath(release)}, {"version", "99.0.0"}})
          .is_null());
  std::string lastLogged;
  ASSERT_TRUE(checkForUpdate(a, "1.0.0", trustedReleaseKeys(), lastLogged)) << lastLogged;

  test_support::TempDir bin;
  const std::string program = bin.at("program");
  test_support::writeText(program, "the program that runs now");
  const std::string ran = bin.at("ran");
  int retaken = 0;
  setUpdateHost(updateHost{
      .program = program,
      .args = {"--version"},
      .releaseLock = [] {},
      .retakeLock = [&retaken] { return ++retaken > 0; },
      .afterStagedChecked =
          [&](const std::string& staged) {
            const std::string other = bin.at("other");
            test_support::writeText(other, "#!/bin/sh\necho ran > '" + ran + "'\n");
            ASSERT_TRUE(platform::makeOwnerExecutable(other).ok());
            ASSERT_TRUE(platform::replaceFile(other, staged).ok());
          },
  });
  Status applied = applyUpdate(a);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.text(),
            std::string(api_text::kUpdateFailed) + std::string(api_text::kProgramChanged));
  EXPECT_FALSE(test_support::pathExists(ran));
  EXPECT_EQ(test_support::readText(program), "the program that runs now");
  EXPECT_FALSE(test_support::pathExists(platform::stagedProgramPath(program)));
  EXPECT_FALSE(test_support::pathExists(platform::previousProgramPath(program)));
  EXPECT_EQ(retaken, 1);
}

}  // namespace
}  // namespace orvane
