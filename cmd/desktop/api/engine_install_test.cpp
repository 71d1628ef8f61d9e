#include "api/engine_install.h"

#include <gtest/gtest.h>

#include "api/api.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "testing/dev_engine.h"
#include "testing/dev_gateway.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

class EngineInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gw.url().empty()) << gw.error();
    ASSERT_TRUE(platform::createDirectories(dir.at("engine")).ok());
    a.dir = dir.path();
    MutexLock lock(a.mu);
    a.cfg.WebBase = gw.url();
    a.engineReady = true;
    a.engineError = "earlier failure";
  }
  responseRecorder post() {
    request r;
    r.method = "POST";
    r.path = "/api/engine/install";
    responseRecorder w;
    handleAPI(a, w, r);
    return w;
  }

  test_support::devGateway& gw = test_support::devGateway::fresh();
  test_support::TempDir dir;
  app a;
};

TEST_F(EngineInstall, DownloadsAlwaysAndAnswersTheStateDocument) {
  test_support::serveDevEngine(gw);
  responseRecorder w = post();
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.body.find(R"("engine_error":"","engine_ready":true)"), std::string::npos) << w.body;
  EXPECT_TRUE(test_support::pathExists(enginePath(dir.path())));
  EXPECT_FALSE(test_support::pathExists(engineDownloadPath(dir.path())));
}

TEST_F(EngineInstall, FailedDownloadAnswers502UnwrappedAndChangesNothing) {
  responseRecorder w = post();  // no engine file: 404
  EXPECT_EQ(w.status, 502);
  EXPECT_EQ(w.body, "{\"error\":\"gateway trả về HTTP 404\"}\n");
  MutexLock lock(a.mu);
  EXPECT_TRUE(a.engineReady);
  EXPECT_EQ(a.engineError, "earlier failure");
}

TEST_F(EngineInstall, OnlyPost) {
  request r;
  r.method = "GET";
  r.path = "engine/install";
  responseRecorder w;
  handleAPI(a, w, r);
  EXPECT_EQ(w.status, 404);
}

}  // namespace
}  // namespace orvane
