// A run's life with the development engine as the real engine process: relaunches after
// unexpected exits with growing delays, the exit status recorded, a relaunch that fails.
#include "runner/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "platform/paths.h"
#include "runner/supervisor.h"
#include "state/secrets.h"
#include "testing/dev_engine.h"
#include "testing/engine_runs.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;

class Run : public test_support::engineRunTest {};

// A program that can write to the data directory renames another file over the engine between
// its verification and the start: the engine that starts, with the tunnel's token on its command
// line, is the verified file.
TEST_F(Run, FileRenamedOverTheEngineAfterItsVerificationNeverStarts) {
  const std::string runs = data.at("engine-runs");
  test_support::ScopedEnv record("ORVANE_DEV_ENGINE_RUNS", runs);
  const std::string engine = enginePath(data.path());
  const uint64_t engineSize = test_support::readText(engine).size();
  const std::string impostor = platform::joinPath(data.at("engine"), "impostor.exe");
  ASSERT_TRUE(test_support::writeImpostorEngine(impostor));
  test_support::swapAfterVerification swap(a, engine, impostor);

  // The launch alone, so that its own verification is the one followed by the rename.
  remoteTunnel tunnel;
  {
    MutexLock lock(a.mu);
    tunnel = *a.tunnels.find(kId);
  }
  std::shared_ptr<run> r = newRun(a, tunnel);
  started.push_back(r);
  Status launched = r->launch();
  EXPECT_TRUE(launched.ok()) << launched.text();
  EXPECT_TRUE(swap.tried());
  if (launched.ok()) {
    EXPECT_TRUE(eventually([&] { return !test_support::devEngineRunSizes(runs).empty(); }));
  }
  r->stop();
  // Every start was of the verified file (its "--version" run, when the launch asked for its
  // optional capabilities, among them), never of the impostor renamed over it.
  const std::vector<uint64_t> sizes = test_support::devEngineRunSizes(runs);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), engineSize),
            static_cast<std::ptrdiff_t>(sizes.size()))
      << "a start of another file";
  EXPECT_EQ(sizes.empty(), !launched.ok());
}

TEST_F(Run, AnEngineEndingByItselfIsRelaunchedAfterGrowingDelays) {
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "exit-after=0.05:0");
  Mutex mu;
  std::vector<int64_t> delays;  // guarded by mu
  a.restartSleep = [&](std::chrono::seconds d) {
    MutexLock lock(mu);
    delays.push_back(d.count());
    if (delays.size() == 9) stop(a, kId);  // a stop during the delay: no relaunch follows
  };
  ASSERT_TRUE(startTunnel());
  ASSERT_TRUE(eventually([&] {
    MutexLock lock(mu);
    return delays.size() >= 9;
  }));
  // The waiting task lets go of the run when it ends: no delay or relaunch can follow.
  ASSERT_TRUE(eventually([&] { return started.back().expired(); }));
  {
    MutexLock lock(mu);
    EXPECT_EQ(delays, (std::vector<int64_t>{4, 8, 12, 16, 20, 24, 28, 30, 30}));
  }
  EXPECT_FALSE(findRun(a, kId));
  std::string file = test_support::readText(runLogPath("mc"));
  EXPECT_NE(file.find("[supervisor] process exited unexpectedly, restarting soon\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(file.find("[supervisor] exit status"), std::string::npos)
      << "exit code 0 leaves no error text";
  EXPECT_EQ(file.find("[supervisor] stop requested"), std::string::npos)
      << "nothing to end during a delay";
}

TEST_F(Run, ANonZeroExitIsRecordedAsTheLastError) {
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "exit-after=0.05:3");
  std::shared_ptr<run> r = startTunnel();
  ASSERT_TRUE(r);
  // The fixture's delays hold the run in its first one until the test ends.
  ASSERT_TRUE(delays.waitBegun(1)) << allLines(*r);
  runStatus s = r->snapshot();
  EXPECT_EQ(s.Status, runState::error) << allLines(*r);
  EXPECT_EQ(s.LastError, "exit status 3") << allLines(*r);
  EXPECT_EQ(s.PID, 0);
}

TEST_F(Run, AFailedRelaunchStaysInErrorWithoutAnotherAttempt) {
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "exit-after=0.05:0");
  std::atomic<int> delays{0};
  a.restartSleep = [&](std::chrono::seconds) {
    ++delays;
    MutexLock lock(a.mu);  // the token goes away while the run waits
    forgetTunnelTokenLocked(a, kId);
  };
  std::shared_ptr<run> r = startTunnel();
  ASSERT_TRUE(r);
  ASSERT_TRUE(eventually([&] { return logged(*r, "[supervisor] error: missing tunnel token"); }))
      << allLines(*r);
  runStatus s = r->snapshot();  // the error is recorded before its line
  EXPECT_EQ(s.Status, runState::error);
  EXPECT_EQ(s.LastError, "missing tunnel token");
  EXPECT_EQ(s.Restarts, 1);
  // A time for a second attempt to show, if one came: this wait is what the check is about.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(delays, 1) << "a relaunch without a token is not tried again";
  EXPECT_EQ(r->snapshot().Restarts, 1);
}

// The engine went away while the run waited and the gateway cannot serve it for a while: the
// relaunch is tried again after the next delay, and succeeds once the gateway serves it again.
TEST_F(Run, ARelaunchThatFailsForAPassingReasonIsTriedAgain) {
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "exit-after=0.05:0");
  test_support::devGateway& gw = test_support::devGateway::fresh();
  test_support::serveDevEngine(gw);
  {
    MutexLock lock(a.mu);
    a.cfg.WebBase = gw.url();
  }
  std::atomic<int> delays{0};
  a.restartSleep = [&](std::chrono::seconds) {
    const int n = ++delays;
    if (n == 1) {
      platform::removeFileQuietly(enginePath(a.dir));
      gw.addFault({{"path", "/downloads/portwarren-orvane.exe"}, {"status", 503}});
    } else if (n == 3) {
      gw.control("DELETE", "/_dev/fault");
    } else if (n == 4) {
      stop(a, kId);
    }
  };
  std::shared_ptr<run> r = startTunnel();
  ASSERT_TRUE(r);
  ASSERT_TRUE(eventually([&] { return delays >= 4; }, 60s)) << allLines(*r);
  const std::string lines = allLines(*r);
  EXPECT_NE(lines.find("[supervisor] error: không thể cài tunnel engine: "), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[supervisor] relaunch failed, trying again soon"), std::string::npos)
      << lines;
  size_t started = 0;
  for (size_t at = lines.find("[supervisor] started pid="); at != std::string::npos;
       at = lines.find("[supervisor] started pid=", at + 1))
    ++started;
  EXPECT_EQ(started, 2u) << "the first launch, then the relaunch after the gateway came back\n"
                         << lines;
  EXPECT_EQ(r->snapshot().Restarts, 4);
}

// The real delay, once: a relaunch comes four seconds after an unexpected exit.
TEST_F(Run, TheFirstRelaunchWaitsFourSeconds) {
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "exit-after=0.05:0");
  a.restartSleep = app().restartSleep;
  // Taken before the start, so the measured time also covers the launch and the engine's 0.05 s of
  // life; it can't fall below the four-second delay itself.
  auto began = std::chrono::steady_clock::now();
  std::shared_ptr<run> r = startTunnel();
  ASSERT_TRUE(r);
  ASSERT_TRUE(eventually([&] { return r->snapshot().Restarts == 1; }, 10s));
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 4000ms);
  EXPECT_LT(took, 8000ms);
}

}  // namespace
}  // namespace orvane
