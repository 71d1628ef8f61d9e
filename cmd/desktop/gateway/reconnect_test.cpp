// The rules of trying again: which failures are tried again, the schedule of the delays, and the
// early wake-up of the waiting attempts.
#include "gateway/reconnect.h"

#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/remote_json.h"
#include "state/app.h"
#include "testing/dev_gateway.h"
#include "testing/eventually.h"
#include "testing/gateway_outage.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Each failure of a real gateway request, what kind it says it is and who tries it again.
TEST(Reconnect, WhichFailuresAreTriedAgain) {
  auto& gw = test_support::devGateway::fresh();
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  test_support::gatewayOutage closed(gw.port());  // never opened: connections are refused
  struct Case {
    const char* name;
    int status;  // 0: the request goes to the closed port
    faultKind kind;
    bool restore, engine, relaunch;
  };
  const Case cases[] = {
      {"no connection", 0, faultKind::network, true, true, true},
      {"HTTP 500", 500, faultKind::busy, true, true, true},
      {"HTTP 502", 502, faultKind::busy, true, true, true},
      {"HTTP 503", 503, faultKind::busy, true, true, true},
      {"HTTP 429", 429, faultKind::busy, true, true, true},
      {"HTTP 401", 401, faultKind::refused, false, false, false},
      {"HTTP 403", 403, faultKind::refused, false, false, false},
      {"HTTP 404", 404, faultKind::none, true, false, false},
      {"HTTP 400", 400, faultKind::none, true, false, false},
  };
  for (const Case& c : cases) {
    gw.control("DELETE", "/_dev/fault");
    if (c.status != 0) gw.addFault({{"path", "/api/v1/profile"}, {"status", c.status}});
    gatewayAccess to{c.status == 0 ? closed.url() : gw.url(), "some-token"};
    Status s = remoteJSON(to, "GET", "/profile");
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().kind(), c.kind) << c.name << ": " << s.text();
    EXPECT_EQ(restoreTriedAgain(s.error()), c.restore) << c.name;
    EXPECT_EQ(enginePreparationTriedAgain(s.error()), c.engine) << c.name;
    EXPECT_EQ(s.error().mayPass(), c.relaunch) << c.name;
    // Wrapped, as the synchronisation and the engine installation wrap it, it keeps its kind.
    EXPECT_EQ(Error::wrap("prefix: ", s.error()).kind(), c.kind) << c.name;
  }
  gw.control("DELETE", "/_dev/fault");
  EXPECT_TRUE(Error("x", faultKind::local).mayPass());
  EXPECT_FALSE(restoreTriedAgain(Error("x", faultKind::refused)));
  EXPECT_TRUE(restoreTriedAgain(Error("the engine's signature does not verify")));
  EXPECT_FALSE(Error("the engine's signature does not verify").mayPass());
}

TEST(Reconnect, DelaysGrowToAMinuteWithBoundedJitter) {
  const int64_t steps[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000};
  for (int failures = 1; failures <= 9; ++failures) {
    const int64_t step = steps[failures - 1];
    EXPECT_EQ(retryDelay(failures, 0.0).count(), step * 8 / 10) << failures;
    EXPECT_EQ(retryDelay(failures, 0.5).count(), step) << failures;
    EXPECT_LT(retryDelay(failures, 0.9999).count(), step * 12 / 10) << failures;
    EXPECT_GE(retryDelay(failures, 0.9999).count(), step * 119 / 100) << failures;
  }
  EXPECT_EQ(retryDelay(1000000, 0.5).count(), 60000) << "no overflow however long the outage";
  std::set<int64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const double u = jitterUnit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const int64_t d = retryDelay(3, u).count();
    ASSERT_GE(d, 6400);
    ASSERT_LT(d, 9600);
    seen.insert(d);
  }
  EXPECT_GT(seen.size(), 100u) << "the delays of many clients do not fall together";
}

// A notification wakes a waiting attempt at once; another one soon after wakes it only once the
// spacing has passed; without one, the delay runs out.
TEST(Reconnect, NotificationsWakeWaitersAtMostOncePerSpacing) {
  reconnectSignal signal;
  reconnectSignal::waiter w = signal.newWaiter();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(signal.wait(w, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

  auto notifyLater = [&](std::chrono::milliseconds after) {
    return std::async(std::launch::async, [&signal, after] {
      std::this_thread::sleep_for(after);
      signal.notify();
    });
  };
  auto first = notifyLater(100ms);
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(signal.wait(w, 60s));
  const auto firstWoken = std::chrono::steady_clock::now();
  EXPECT_LT(firstWoken - start, 10s);

  auto second = notifyLater(100ms);
  EXPECT_TRUE(signal.wait(w, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - firstWoken, kReconnectSpacing);
  first.get();
  second.get();

  // A notification that came before the wait began still counts.
  signal.notify();
  std::this_thread::sleep_for(kReconnectSpacing);
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(signal.wait(w, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A restart delay being waited out in a thread of its own: how long it took, once it has.
std::future<std::chrono::steady_clock::duration> waitingRestartDelay(std::chrono::seconds d) {
  const int before = restartDelaysWaiting();
  auto delay = std::async(std::launch::async, [d] {
    const auto began = std::chrono::steady_clock::now();
    waitRestartDelay(d);
    return std::chrono::steady_clock::now() - began;
  });
  // A cut that comes before the wait begins is not this wait's: start waiting first.
  EXPECT_TRUE(test_support::eventually([&] { return restartDelaysWaiting() > before; }));
  return delay;
}

// After a resume the network needs a few seconds: a run waiting out a long restart delay
// relaunches after those instead of the rest of its delay, and the waiting tries wake.
TEST(Reconnect, AResumeCutsRestartDelaysAndWakesTheTries) {
  app a;  // signed out: no synchronisation follows
  reconnectSignal::waiter w = reconnects().newWaiter();
  auto delay = waitingRestartDelay(30s);
  afterResume(a);
  EXPECT_TRUE(reconnects().wait(w, 10s));
  ASSERT_EQ(delay.wait_for(15s), std::future_status::ready);
  const auto took = delay.get();
  EXPECT_GE(took, kRestartAfterResume);
  EXPECT_LT(took, 15s) << "not the rest of the 30 s";

  // A delay shorter than kRestartAfterResume, cut, ends when it would have ended anyway.
  auto shorter = waitingRestartDelay(1s);
  cutRestartDelays();
  EXPECT_LT(shorter.get(), kRestartAfterResume) << "a cut never makes a delay longer";
}

// The network watch and the window both report a resume: reports within kReconnectSpacing of
// the one counted are that resume (one cut, one notification, one synchronisation); a report
// after the spacing is a resume of its own.
TEST(Reconnect, ReportsOfOneResumeCountOnce) {
  app a;
  const uint64_t cuts = restartDelayCutCount();
  afterResume(a);
  EXPECT_EQ(restartDelayCutCount(), cuts + 1);
  afterResume(a);
  EXPECT_EQ(restartDelayCutCount(), cuts + 1) << "within the spacing: the same resume";
  {
    MutexLock lock(a.mu);
    a.lastResume -= kReconnectSpacing;  // as if the spacing had passed since
  }
  afterResume(a);
  EXPECT_EQ(restartDelayCutCount(), cuts + 2) << "after the spacing: a resume of its own";
}

}  // namespace
}  // namespace orvane
