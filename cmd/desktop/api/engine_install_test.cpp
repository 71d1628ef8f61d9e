#include "api/engine_install.h"

#include <gtest/gtest.h>

#include "api/api.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "testing/api_call.h"
#include "testing/app_test.h"
#include "testing/dev_engine.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

class EngineInstall : public test_support::gatewayAppTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(gatewayAppTest::SetUp());
    ASSERT_TRUE(platform::createDirectories(data.at("engine")).ok());
    MutexLock lock(a.mu);
    a.engineReady = true;
    a.engineError = "earlier failure";
  }
  responseRecorder post() { return test_support::callAPI(a, "POST", "/api/engine/install"); }
};

TEST_F(EngineInstall, DownloadsAlwaysAndAnswersTheStateDocument) {
  test_support::serveDevEngine(gw);
  responseRecorder w = post();
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.body.find(R"("engine_error":"","engine_ready":true)"), std::string::npos) << w.body;
  EXPECT_TRUE(test_support::pathExists(enginePath(data.path())));
  EXPECT_FALSE(test_support::pathExists(engineDownloadPath(data.path())));
}

TEST_F(EngineInstall, FailedDownloadAnswers502UnwrappedAndChangesNothing) {
  responseRecorder w = post();  // no engine file: 404
  EXPECT_EQ(w.status, 502);
  EXPECT_EQ(w.body, "{\"error\":\"gateway trả về HTTP 404\"}\n");
  MutexLock lock(a.mu);
  // The handler returns before the block that resets these two fields, so the values from SetUp
  // survive.
  EXPECT_TRUE(a.engineReady);
  EXPECT_EQ(a.engineError, "earlier failure");
}

// Windows keeps a running program's file from being replaced: the install fails at the rename,
// answers 502 and leaves no download behind, and the running engine's file stays.
TEST_F(EngineInstall, AnEngineFileInUseIsNotReplaced) {
  if (platform::secretPrefix() != "dpapi:")
    GTEST_SKIP() << "POSIX replaces a running program's file";
  test_support::serveDevEngine(gw);
  ASSERT_EQ(post().status, 200);
  platform::ProcessSpec launch;
  launch.program = enginePath(data.path());
  launch.args = {"--server",       "localhost:8882", "--proto", "tcp",        "--token",
                 "t0ken-for-test", "--id",           "mc",      "--ui=false", "--host",
                 "127.0.0.1",      "--port",         "25565"};
  auto running = platform::Process::start(launch);
  ASSERT_TRUE(running.ok()) << running.error().text();
  responseRecorder w = post();
  running.value()->killTree();
  (void)running.value()->wait(std::chrono::seconds(10));
  if (w.status == 200) GTEST_SKIP() << "this system let the running engine's file be replaced";
  EXPECT_EQ(w.status, 502) << w.body;
  EXPECT_FALSE(test_support::pathExists(engineDownloadPath(data.path())));
  EXPECT_TRUE(test_support::pathExists(enginePath(data.path())));
}

// A download without a valid signature: the install answers the refusal, and after the start-up
// preparation the state document carries it in "engine_error".
TEST_F(EngineInstall, UnsignedEngineIsRefusedAndTheStateDocumentSaysSo) {
  test_support::serveDevEngine(gw);
  gw.control("POST", "/_dev/engine/signature", {{"fault", "missing"}});
  responseRecorder w = post();
  EXPECT_EQ(w.status, 502);
  EXPECT_EQ(w.body, "{\"error\":\"engine tải về không có chữ ký hợp lệ\"}\n");
  EXPECT_FALSE(test_support::pathExists(enginePath(data.path())));

  (void)prepareEngine(a);
  responseRecorder state = test_support::callAPI(a, "GET", "/api/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_NE(
      state.body.find(
          R"("engine_error":"không thể cài tunnel engine: engine tải về không có chữ ký hợp lệ",)"
          R"("engine_ready":false)"),
      std::string::npos)
      << state.body;
}

TEST_F(EngineInstall, OnlyPost) {
  EXPECT_EQ(test_support::callAPI(a, "GET", "/api/engine/install").status, 404);
}

}  // namespace
}  // namespace orvane
