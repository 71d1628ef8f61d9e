// The remembered sign-in tried again through an outage, against the development gateway.
#include "gateway/restore.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/reconnect.h"
#include "gateway/remote_json.h"
#include "gateway/session.h"
#include "state/app.h"
#include "state/secrets.h"
#include "testing/app_test.h"
#include "testing/eventually.h"
#include "testing/gateway_outage.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using result = restoreOutcome::result;

// The time an attempt took, in the transport's text, is no new reason; anything else is.
TEST(SameFailureReason, DigitsDoNotMakeANewReason) {
  const std::string refused =
      "không kết nối được gateway: Failed to connect to 127.0.0.1 port 46651 after 1 ms: "
      "Couldn't connect to server";
  struct {
    std::string other;
    bool same;
  } cases[] = {
      {refused, true},
      {"không kết nối được gateway: Failed to connect to 127.0.0.1 port 46651 after 0 ms: "
       "Couldn't connect to server",
       true},
      {"không kết nối được gateway: Failed to connect to 127.0.0.1 port 46651 after 1203 ms: "
       "Couldn't connect to server",
       true},
      {"không kết nối được gateway: Failed to connect to 127.0.0.1 port 8 after 1 ms: "
       "Couldn't connect to server",
       false},
      {"không kết nối được gateway: Connection timed out after 25001 milliseconds", false},
      {"không kết nối được gateway: Connection timed out after 25000 milliseconds", false},
      {"gateway trả về HTTP 503", false},
      {"", false},
      {refused + ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameFailureReason(refused, c.other), c.same) << c.other;
    EXPECT_EQ(sameFailureReason(c.other, refused), c.same) << c.other;
  }
  EXPECT_FALSE(sameFailureReason("gateway trả về HTTP 503", "gateway trả về HTTP 502"));
  EXPECT_TRUE(sameFailureReason("timed out after 25000 milliseconds",
                                "timed out after 25001 milliseconds"));
}

class Restoring : public test_support::gatewayAppTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(gatewayAppTest::SetUp());
    MutexLock lock(a.mu);
    Result<std::string> remembered = protectSecret(gw.login("demo", "demo-password"));
    ASSERT_TRUE(remembered.ok()) << remembered.error().text();
    a.cfg.RememberToken = remembered.value();
  }

  size_t profileRequests() {
    size_t n = 0;
    for (const auto& r : gw.requests()) n += r.value("path", "") == "/api/v1/profile";
    return n;
  }
  void failProfile(int status, int times) {
    gw.addFault({{"path", "/api/v1/profile"}, {"status", status}, {"times", times}});
  }
  // keepRestoring from a first attempt, with short delays; true when it signed in. The log lines
  // it wrote go to `lines`.
  bool keep(
      std::string& lines, const retrySchedule& schedule = [](int) { return 10ms; }) {
    testing::internal::CaptureStderr();
    bool signedIn = keepRestoring(a, restoreOnce(a), schedule);
    lines = testing::internal::GetCapturedStderr();
    return signedIn;
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(Restoring, OnePassingAttemptSaysWhyAndIsShownInTheState) {
  failProfile(503, 1);
  restoreOutcome o = restoreOnce(a);
  EXPECT_EQ(o.what, result::passing);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->text(), "injected fault (HTTP 503)");
  MutexLock lock(a.mu);
  EXPECT_EQ(a.restoreRetrying, "injected fault (HTTP 503)");
  EXPECT_TRUE(a.jwt.empty());
  EXPECT_FALSE(a.sessionRefused);
}

// Failures until the gateway answers: one line per reason, then the success; the state is
// signed in and nothing says an outage any more.
TEST_F(Restoring, PassingFailuresAreTriedAgainUntilTheGatewayAnswers) {
  failProfile(503, 3);
  failProfile(502, 1);
  std::string lines;
  ASSERT_TRUE(keep(lines)) << lines;
  EXPECT_EQ(profileRequests(), 5u);
  EXPECT_EQ(count(lines, "[desktop] remembered sign-in not restored: "), 2u) << lines;
  EXPECT_EQ(count(lines, "not restored: injected fault (HTTP 503); trying again\n"), 1u) << lines;
  EXPECT_EQ(count(lines, "not restored: injected fault (HTTP 502); trying again\n"), 1u) << lines;
  EXPECT_EQ(count(lines, "[desktop] remembered sign-in restored for demo\n"), 1u) << lines;
  MutexLock lock(a.mu);
  EXPECT_FALSE(a.jwt.empty());
  EXPECT_TRUE(a.restoreRetrying.empty());
  EXPECT_FALSE(a.sessionRefused);
}

// The gateway refuses the token while it is tried again: the tries end with one line and one
// notice, and the remembered token stays for the user to replace.
TEST_F(Restoring, ARefusalEndsTheTriesWithOneLineAndOneNotice) {
  failProfile(503, 2);
  std::string stored;
  {
    MutexLock lock(a.mu);
    stored = a.cfg.RememberToken;
  }
  std::string lines;
  EXPECT_FALSE(keep(lines, [&](int failures) {
    if (failures == 2) gw.control("POST", "/_dev/sessions/revoke", nlohmann::json::object());
    return 10ms;
  }));
  EXPECT_EQ(profileRequests(), 3u);
  EXPECT_EQ(count(lines, "; trying again"), 1u) << lines;
  EXPECT_EQ(count(lines, "[desktop] remembered sign-in not restored: "), 2u) << lines;
  // Once noted, the same refusal is not news again.
  EXPECT_FALSE(noteSessionRefused(a));
  MutexLock lock(a.mu);
  EXPECT_TRUE(a.sessionRefused);
  EXPECT_TRUE(a.jwt.empty());
  EXPECT_TRUE(a.restoreRetrying.empty());
  EXPECT_EQ(a.cfg.RememberToken, stored);
}

// What cannot pass by itself is said at once and not tried again.
TEST_F(Restoring, UnusableTokensAreRefusals) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* says;
  };
  const Case cases[] = {
      {"must change its password",
       [&] {
         MutexLock lock(a.mu);
         a.cfg.RememberToken = protectSecret(gw.login("must-change", "must-change")).value();
       },
       "tài khoản cần đổi mật khẩu trước khi đăng nhập lại"},
      {"undecryptable",
       [&] {
         MutexLock lock(a.mu);
         a.cfg.RememberToken = "dpapi:AAAA";
       },
       "không đọc được phiên đăng nhập đã lưu: "},
  };
  for (const Case& c : cases) {
    c.prepare();
    {
      MutexLock lock(a.mu);
      a.sessionRefused = false;
    }
    std::string lines;
    EXPECT_FALSE(keep(lines)) << c.name;
    EXPECT_EQ(count(lines, std::string("[desktop] remembered sign-in not restored: ") + c.says), 1u)
        << c.name << ": " << lines;
    EXPECT_EQ(lines.find("trying again"), std::string::npos) << c.name;
    MutexLock lock(a.mu);
    EXPECT_TRUE(a.sessionRefused) << c.name;
  }
}

// A sign-in or sign-out by the user while the restore is tried again ends the tries.
TEST_F(Restoring, TheUsersOwnSignInEndsTheTries) {
  failProfile(503, 100);
  std::string lines;
  EXPECT_FALSE(keep(lines, [&](int failures) {
    if (failures == 2) {
      MutexLock lock(a.mu);
      ++a.sessionChanges;
    }
    return 10ms;
  }));
  EXPECT_EQ(profileRequests(), 2u);
  MutexLock lock(a.mu);
  EXPECT_TRUE(a.restoreRetrying.empty());
}

// The session expires while tunnels run: each refresh fails, but the refusal is said once,
// nobody is signed out and the remembered token stays.
TEST_F(Restoring, ARefusedRefreshIsNotedOnceAndSignsNobodyOut) {
  ASSERT_TRUE(keepRestoring(a, restoreOnce(a), [](int) { return 10ms; }));
  gw.control("POST", "/_dev/sessions/revoke", nlohmann::json::object());
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    Status s = loadTunnels(a);
    EXPECT_EQ(s.text(), "invalid or expired session") << i;
  }
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(lines, "[desktop] the gateway refused the session: invalid or expired session"),
            1u)
      << lines;
  MutexLock lock(a.mu);
  EXPECT_FALSE(a.jwt.empty());
  EXPECT_TRUE(a.user.has_value());
  EXPECT_FALSE(a.cfg.RememberToken.empty());
  EXPECT_TRUE(a.sessionRefused);
}

// The network coming back wakes a try that waits out a long delay.
TEST_F(Restoring, TheNetworkComingBackWakesTheTryAtOnce) {
  test_support::gatewayOutage outage(gw.port());
  {
    MutexLock lock(a.mu);
    a.cfg.WebBase = outage.url();
  }
  restoreOutcome first = restoreOnce(a);
  ASSERT_EQ(first.what, result::passing);
  const int waiting = reconnects().waiting();
  auto restored = std::async(std::launch::async, [&] {
    return keepRestoring(a, std::move(first), [](int) { return 60s; });
  });
  EXPECT_TRUE(test_support::eventually([&] { return reconnects().waiting() > waiting; }))
      << "the try waits out its delay";
  ASSERT_TRUE(outage.up());
  reconnects().notify();
  ASSERT_EQ(restored.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(restored.get());
}

}  // namespace
}  // namespace orvane
