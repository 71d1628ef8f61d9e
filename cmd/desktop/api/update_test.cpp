#include "api/update.h"

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/messages.h"
#include "state/app.h"
#include "testing/api_call.h"
#include "testing/temp_dir.h"

namespace orvane {
namespace {

responseRecorder callUpdateRoute(app& a, const std::string& method) {
  return test_support::callAPI(a, method, "/api/update");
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

}  // namespace
}  // namespace orvane
