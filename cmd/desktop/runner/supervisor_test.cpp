// The run supervisor with the development engine as the real engine process: one tunnel in the
// list with its token stored, no gateway.
#include "runner/supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/files.h"
#include "runner/run.h"
#include "state/config.h"
#include "state/secrets.h"
#include "testing/child_process.h"
#include "testing/dev_engine.h"
#include "testing/dev_gateway.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kId = "t-1";

// Stands in for the restart delay: counts the delays begun and holds each one until released,
// so a test can look at a run while it waits to relaunch.
class heldDelays {
 public:
  void operator()(std::chrono::seconds) {
    std::unique_lock<std::mutex> lock(mu_);
    const int ticket = begun_++;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ > ticket; });
  }
  // True once n delays have begun; false when the limit passed first.
  bool waitBegun(int n, std::chrono::seconds limit = 30s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return begun_ >= n; });
  }
  void releaseAll() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = begun_ + 1000;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int begun_ = 0;     // guarded by mu_
  int released_ = 0;  // guarded by mu_
};

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    a.dir = data.path();
    ASSERT_TRUE(platform::createDirectories(data.at("engine")).ok());
    ASSERT_TRUE(platform::createDirectories(data.at("logs")).ok());
    // Installed as a download leaves it: the file with its signature beside it.
    ASSERT_TRUE(test_support::installSignedDevEngine(test_support::devGateway::fresh(), enginePath(data.path())));
    remoteTunnel t;
    t.ID = kId;
    t.Name = "mc";
    t.Protocol = "tcp";
    t.LocalHost = "127.0.0.1";
    t.LocalPort = 25565;
    a.restartSleep = [this](std::chrono::seconds d) { delays(d); };
    MutexLock lock(a.mu);
    a.cfg = defaultConfig();
    a.cfg.Server = "localhost:8882";
    a.engineReady = true;
    a.tunnels = tunnelList(std::vector<remoteTunnel>{t});
    storeTunnelToken(a, kId, "tok-0123456789");
  }
  // Waiting tasks hold their run (and through it this fixture's app) until they end.
  void TearDown() override {
    stopAll(a);
    delays.releaseAll();
    for (const std::weak_ptr<run>& r : started) {
      EXPECT_TRUE(eventually([&] { return r.expired(); }, 15s)) << "a waiting task outlived its stop";
    }
  }

  std::shared_ptr<run> startTunnel() {
    Status s = start(a, kId, [] { return Status(Error("no synchronisation in these tests")); });
    EXPECT_TRUE(s.ok()) << s.text();
    std::shared_ptr<run> r = findRun(a, kId);
    if (r) started.push_back(r);
    return r;
  }

  template <class Predicate>
  static bool eventually(Predicate done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  static bool logged(run& r, const std::string& text) {
    for (const std::string& line : r.logs()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static std::string allLines(run& r) {
    std::string out;
    for (const std::string& line : r.logs()) out += line + "\n";
    return out;
  }

  test_support::TempDir keyHome;
  test_support::ScopedEnv keyEnv{"XDG_DATA_HOME", keyHome.path()};
  test_support::ScopedEnv engineMode{"ORVANE_DEV_ENGINE", std::nullopt};
  test_support::ScopedEnv enginePids{"ORVANE_DEV_ENGINE_PIDS", std::nullopt};
  test_support::TempDir data;
  heldDelays delays;
  app a;
  std::vector<std::weak_ptr<run>> started;
};

// Windows engines mostly die with status codes at or above 0x80000000; each is the exit status,
// not a failed wait. (POSIX keeps the low 8 bits of the same codes.)
TEST_F(Supervisor, AnUnexpectedExitRecordsTheUnsignedExitStatus) {
  struct Case {
    const char* name;
    const char* code;  // as the development engine takes it
    uint32_t value;
  };
  const Case cases[] = {
      {"an ordinary failure", "3", 3},
      {"an access violation", "0xC0000005", 0xC0000005},
      {"a fail-fast exit", "0xC0000409", 0xC0000409},
      {"Ctrl+C or log-off", "0xC000013A", 0xC000013A},
  };
  int delaysBegun = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", std::string("exit-after=0.05:") + c.code);
    std::shared_ptr<run> r = startTunnel();
    ASSERT_TRUE(r);
    ASSERT_TRUE(delays.waitBegun(++delaysBegun)) << allLines(*r);
    const std::string status = "exit status " + std::to_string(test_support::exitStatusSeen(c.value));
    runStatus s = r->snapshot();
    EXPECT_EQ(s.Status, "error");
    EXPECT_EQ(s.LastError, status);
    EXPECT_EQ(s.PID, 0);
    EXPECT_TRUE(logged(*r, "[supervisor] " + status)) << allLines(*r);
    stop(a, kId);  // during the delay: it never relaunches
  }
}

// The engine ends while a process it started still holds the merged output: after a short grace
// the rest of its group is ended and the run goes on to its restart delay.
TEST_F(Supervisor, AnEngineEndingWhileItsChildHoldsTheOutputIsSeenToEnd) {
  const std::string pidFile = data.at("pids");
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "child,exit-after=0.2:3");
  test_support::ScopedEnv pids("ORVANE_DEV_ENGINE_PIDS", pidFile);
  std::shared_ptr<run> r = startTunnel();
  ASSERT_TRUE(r);
  ASSERT_TRUE(delays.waitBegun(1)) << "the run still waits for its output: " << r->snapshot().Status << "\n"
                                   << allLines(*r);
  runStatus s = r->snapshot();
  EXPECT_EQ(s.Status, "error");
  EXPECT_EQ(s.LastError, "exit status 3");
  EXPECT_EQ(s.PID, 0);
  EXPECT_TRUE(logged(*r, "child pid=")) << allLines(*r);
  EXPECT_TRUE(logged(*r, "[supervisor] process exited unexpectedly, restarting soon")) << allLines(*r);
  std::vector<int64_t> recorded = test_support::devEnginePids(pidFile);
  ASSERT_EQ(recorded.size(), 2u);
  for (int64_t pid : recorded) {
    EXPECT_TRUE(eventually([&] { return !test_support::processAlive(pid); }, 5s)) << pid;
  }
}

// The pid in the run's status and in its "started" line is the engine's own, as ps, kill or a
// monitor would look it up; no process of the client's own stands in for it.
TEST_F(Supervisor, ReportsTheEnginesOwnPid) {
  const std::string pidFile = data.at("pids");
  test_support::ScopedEnv pids("ORVANE_DEV_ENGINE_PIDS", pidFile);
  std::shared_ptr<run> r = startTunnel();
  ASSERT_TRUE(r);
  std::vector<int64_t> recorded;
  ASSERT_TRUE(eventually([&] {
    recorded = test_support::devEnginePids(pidFile);
    return !recorded.empty();
  }, 30s));
  const int64_t engine = recorded[0];
  EXPECT_EQ(r->snapshot().PID, engine);
  EXPECT_TRUE(logged(*r, "[supervisor] started pid=" + std::to_string(engine) + " at ")) << allLines(*r);
}

// A stop of a running engine returns once the engine and what it started are gone and the log
// tells the whole story.
TEST_F(Supervisor, StopReturnsWithTheTreeEndedAndTheEndLogged) {
  const std::string pidFile = data.at("pids");
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "child");
  test_support::ScopedEnv pids("ORVANE_DEV_ENGINE_PIDS", pidFile);
  std::shared_ptr<run> r = startTunnel();
  ASSERT_TRUE(r);
  std::vector<int64_t> recorded;
  ASSERT_TRUE(eventually([&] {
    recorded = test_support::devEnginePids(pidFile);
    return recorded.size() == 2;
  }, 30s));
  stop(a, kId);
  // Output the engine wrote before it was ended may still arrive after the stop request; the
  // end comes last.
  std::vector<std::string> lines = r->logs();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.back().find("[supervisor] stopped by user"), std::string::npos) << allLines(*r);
  EXPECT_TRUE(logged(*r, "[supervisor] stop requested")) << allLines(*r);
  EXPECT_EQ(r->snapshot().Status, "stopped");
  EXPECT_EQ(r->snapshot().PID, 0);
  for (int64_t pid : recorded) {
    // The output has closed, so only the system's last bookkeeping can lag.
    EXPECT_TRUE(eventually([&] { return !test_support::processAlive(pid); }, 1s)) << pid;
  }
}

// A run waiting out a restart delay has no process: a stop only keeps it from relaunching and
// writes neither stop line.
TEST_F(Supervisor, AStopDuringARestartDelayWritesNoStopLines) {
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "exit-after=0.05:0");
  std::shared_ptr<run> r = startTunnel();
  ASSERT_TRUE(r);
  ASSERT_TRUE(delays.waitBegun(1)) << allLines(*r);
  stop(a, kId);
  delays.releaseAll();
  EXPECT_TRUE(eventually([&] { return r.use_count() == 1; }, 15s)) << "the waiting task ends";
  EXPECT_EQ(r->snapshot().Status, "stopped");
  EXPECT_EQ(r->snapshot().Restarts, 1);
  EXPECT_EQ(r->snapshot().PID, 0) << "no relaunch";
  EXPECT_FALSE(logged(*r, "[supervisor] stop requested")) << allLines(*r);
  EXPECT_FALSE(logged(*r, "[supervisor] stopped by user")) << allLines(*r);
}

}  // namespace
}  // namespace orvane
