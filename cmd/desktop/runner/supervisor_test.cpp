// The run supervisor with the development engine as the real engine process: tunnels in the
// list with their tokens stored, no gateway (testing/engine_runs.h).
#include "runner/supervisor.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "runner/run.h"
#include "state/secrets.h"
#include "testing/child_process.h"
#include "testing/dev_engine.h"
#include "testing/engine_runs.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;

class Supervisor : public test_support::engineRunTest {};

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
    const std::string status =
        "exit status " + std::to_string(test_support::exitStatusSeen(c.value));
    runStatus s = r->snapshot();
    EXPECT_EQ(s.Status, runState::error);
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
  ASSERT_TRUE(delays.waitBegun(1))
      << "the run still waits for its output: " << runStateWord(r->snapshot().Status) << "\n"
      << allLines(*r);
  runStatus s = r->snapshot();
  EXPECT_EQ(s.Status, runState::error);
  EXPECT_EQ(s.LastError, "exit status 3");
  EXPECT_EQ(s.PID, 0);
  EXPECT_TRUE(logged(*r, "child pid=")) << allLines(*r);
  EXPECT_TRUE(logged(*r, "[supervisor] process exited unexpectedly, restarting soon"))
      << allLines(*r);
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
  ASSERT_TRUE(eventually(
      [&] {
        recorded = test_support::devEnginePids(pidFile);
        return !recorded.empty();
      },
      30s));
  const int64_t engine = recorded[0];
  EXPECT_EQ(r->snapshot().PID, engine);
  EXPECT_TRUE(logged(*r, "[supervisor] started pid=" + std::to_string(engine) + " at "))
      << allLines(*r);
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
  ASSERT_TRUE(eventually(
      [&] {
        recorded = test_support::devEnginePids(pidFile);
        return recorded.size() == 2;
      },
      30s));
  stop(a, kId);
  // The tree's output has closed before the waiting task logs the stop: its two lines come last,
  // together and in order.
  std::vector<std::string> lines = r->logs();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("[supervisor] stop requested"), std::string::npos)
      << allLines(*r);
  EXPECT_NE(lines.back().find("[supervisor] stopped by user"), std::string::npos) << allLines(*r);
  EXPECT_EQ(r->snapshot().Status, runState::stopped);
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
  EXPECT_EQ(r->snapshot().Status, runState::stopped);
  EXPECT_EQ(r->snapshot().Restarts, 1);
  EXPECT_EQ(r->snapshot().PID, 0) << "no relaunch";
  EXPECT_FALSE(logged(*r, "[supervisor] stop requested")) << allLines(*r);
  EXPECT_FALSE(logged(*r, "[supervisor] stopped by user")) << allLines(*r);
}

// One engine per tunnel: a second start leaves the running one alone; a stop ends it, takes the
// run out of the table, and the log file keeps the whole story in order, the token masked.
TEST_F(Supervisor, StartRunsOneEngineAndStopEndsItWithOrderedLines) {
  std::shared_ptr<run> r = startTunnel();
  ASSERT_TRUE(r);
  runStatus s = r->snapshot();
  ASSERT_EQ(s.Status, runState::running);
  const int64_t pid = s.PID;
  EXPECT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return logged(*r, "serving tcp 127.0.0.1:25565"); }))
      << allLines(*r);
  EXPECT_TRUE(logged(*r, "[supervisor] started pid=" + std::to_string(pid) + " at "))
      << allLines(*r);

  EXPECT_EQ(startTunnel(), r);
  EXPECT_EQ(r->snapshot().PID, pid) << "a second start starts no second engine";

  stop(a, kId);
  EXPECT_FALSE(findRun(a, kId));
  // The run has left the table; its log file keeps the whole story.
  std::string file;
  EXPECT_TRUE(eventually([&] {
    file = test_support::readText(runLogPath("mc"));
    return file.find("[supervisor] stopped by user\n") != std::string::npos;
  })) << file;
  size_t requested = file.find("[supervisor] stop requested\n");
  size_t stopped = file.find("[supervisor] stopped by user\n");
  EXPECT_NE(requested, std::string::npos) << file;
  EXPECT_NE(stopped, std::string::npos) << file;
  EXPECT_LT(requested, stopped) << file;
  std::string token = tunnelToken(a, kId);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(file.find(token), std::string::npos) << "the engine prints its token masked only";
}

// A start the tunnel's settings cannot run is refused with its text and leaves nothing in the
// table.
TEST_F(Supervisor, StartRefusalsLeaveNoRun) {
  {
    MutexLock lock(a.mu);
    a.cfg.Server = "wss://edge.example/connect";
  }
  Status s = startTunnel(kId);
  EXPECT_EQ(s.text(), "WSS connector chỉ hỗ trợ tunnel HTTP; TCP/UDP cần server raw TLS DNS-only");
  EXPECT_FALSE(findRun(a, kId));

  {
    MutexLock lock(a.mu);
    a.cfg.Server = "localhost:8882";
    std::vector<remoteTunnel> records = a.tunnels.records();
    records[0].TokenRevoked = true;
    a.tunnels = tunnelList(records);
  }
  s = startTunnel(kId);
  EXPECT_EQ(s.text(), "token đã bị thu hồi; cần cấp token mới trước khi chạy");
  EXPECT_FALSE(findRun(a, kId));
}

TEST_F(Supervisor, AStartDuringARestartDelayReplacesTheRun) {
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "exit-after=0.05:1");
  std::promise<void> delayed;
  std::promise<void> go;
  std::shared_future<void> release = go.get_future().share();
  std::atomic<int> calls{0};
  a.restartSleep = [&](std::chrono::seconds) {
    if (calls++ == 0) {
      delayed.set_value();
      release.wait();
    } else {
      std::this_thread::sleep_for(50ms);
    }
  };
  ASSERT_TRUE(startTunnel());
  delayed.get_future().wait();
  std::shared_ptr<run> old = findRun(a, kId);
  ASSERT_TRUE(old);
  ASSERT_TRUE(startTunnel());
  std::shared_ptr<run> replaced = findRun(a, kId);
  EXPECT_NE(old, replaced);
  go.set_value();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(old->snapshot().PID, 0) << "the replaced run never relaunches";
  EXPECT_EQ(old->snapshot().Restarts, 1);
}

// The engine's capabilities are checked for what the tunnel needs: only a UDP tunnel needs UDP.
// That launch fails after the run was made, so the run stays in the table in "error".
TEST_F(Supervisor, OnlyUDPTunnelsAskForTheUDPCapability) {
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE",
                               "caps=local-url-v1;http-stream-v1;connector-wss-v1");
  {
    MutexLock lock(a.mu);
    addTunnelLocked("t-udp", "voice", "udp", 24454);
  }
  Status s = startTunnel(kId);
  EXPECT_TRUE(s.ok()) << s.text();
  std::shared_ptr<run> tcp = findRun(a, kId);
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->snapshot().Status, runState::running);
  s = startTunnel("t-udp");
  EXPECT_EQ(s.text().rfind("không thể cài tunnel engine: ", 0), 0u) << s.text();
  std::shared_ptr<run> udp = findRun(a, "t-udp");
  ASSERT_TRUE(udp) << "the launch failed after the run was made";
  EXPECT_EQ(udp->snapshot().Status, runState::error);
}

// Counts the opens of the installed engine and of its signature (app::engineFileOpened).
class engineOpens {
 public:
  explicit engineOpens(app& a) : engine_(enginePath(a.dir)) {
    a.engineFileOpened = [this](const std::string& path) {
      MutexLock lock(mu_);
      ++counts_[path];
    };
  }
  // {opens of the engine file, opens of its signature} since the last call.
  std::pair<int, int> take() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    std::pair<int, int> seen{counts_[engine_], counts_[engine_ + ".sig"]};
    counts_.clear();
    return seen;
  }

 private:
  const std::string engine_;
  Mutex mu_;
  std::map<std::string, int> counts_ GUARDED_BY(mu_);
};

// A start decides its launch once: the engine file and its signature are opened once each,
// whatever the tunnel asks of the engine and whether the engine was ready, and so is a relaunch.
TEST_F(Supervisor, AStartOrRelaunchOpensTheEngineAndItsSignatureOnce) {
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "exit-after=0.2:0");
  engineOpens opens(a);
  {
    MutexLock lock(a.mu);
    addTunnelLocked("t-udp", "voice", "udp", 24454);
  }
  struct Case {
    const char* name;
    const char* id;
    bool ready;
  };
  const Case cases[] = {
      {"tcp, engine ready", kId, true},
      {"udp, engine ready", "t-udp", true},
      {"tcp, engine not checked yet", kId, false},
  };
  int delaysBegun = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      MutexLock lock(a.mu);
      a.engineReady = c.ready;
    }
    (void)opens.take();
    Status s = startTunnel(c.id);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(opens.take(), std::make_pair(1, 1));
    std::shared_ptr<run> r = findRun(a, c.id);
    ASSERT_TRUE(r);
    // The engine ends by itself; the relaunch after the delay plans again.
    ASSERT_TRUE(delays.waitBegun(++delaysBegun)) << allLines(*r);
    (void)opens.take();
    delays.releaseBegun();
    ASSERT_TRUE(delays.waitBegun(++delaysBegun)) << allLines(*r);
    EXPECT_EQ(opens.take(), std::make_pair(1, 1)) << allLines(*r);
    EXPECT_EQ(r->snapshot().Restarts, 1);
    stop(a, c.id);
  }
}

// What "--version" reported is remembered per engine file: a udp tunnel, which asks for more
// than the required capabilities, runs it once for its start and its relaunches with one file,
// and once more when another file has been installed.
TEST_F(Supervisor, AUDPRelaunchRunsVersionOnlyForANewEngineFile) {
  const std::string runsFile = data.at("engine-runs");
  const std::string pidsFile = data.at("engine-pids");
  test_support::ScopedEnv runs("ORVANE_DEV_ENGINE_RUNS", runsFile);
  test_support::ScopedEnv pids("ORVANE_DEV_ENGINE_PIDS", pidsFile);
  test_support::ScopedEnv mode("ORVANE_DEV_ENGINE", "exit-after=0.2:0");
  {
    MutexLock lock(a.mu);
    addTunnelLocked("t-udp", "voice", "udp", 24454);
  }
  // Every start of the development engine is in the runs file; only those of a tunnel are in
  // the pids file. Read once the engine has ended (its restart delay has begun).
  auto versionRuns = [&] {
    return test_support::devEngineRunSizes(runsFile).size() -
           test_support::devEnginePids(pidsFile).size();
  };

  ASSERT_TRUE(startTunnel("t-udp").ok());
  std::shared_ptr<run> r = findRun(a, "t-udp");
  ASSERT_TRUE(r);
  ASSERT_TRUE(delays.waitBegun(1)) << allLines(*r);
  EXPECT_EQ(versionRuns(), 1u);
  for (int relaunch = 1; relaunch <= 2; ++relaunch) {
    delays.releaseBegun();
    ASSERT_TRUE(delays.waitBegun(1 + relaunch)) << allLines(*r);
  }
  EXPECT_EQ(test_support::devEnginePids(pidsFile).size(), 3u) << allLines(*r);
  EXPECT_EQ(versionRuns(), 1u) << "the same file is not asked again";

  // Another signed engine in its place: the development engine with bytes appended.
  test_support::devGateway& gw = test_support::devGateway::fresh();
  std::string changed = test_support::readText(test_support::devEnginePath());
  changed.append(4096, '\0');
  ASSERT_EQ(gw.raw("PUT", "/_dev/engine", changed).status, 200);
  const std::string engine = enginePath(data.path());
  ASSERT_TRUE(platform::writeFileDurably(engine, changed).ok());
  ASSERT_TRUE(platform::makeOwnerExecutable(engine).ok());
  ASSERT_TRUE(platform::writeFileDurably(engine + ".sig", test_support::gatewaySignature(gw)).ok());
  delays.releaseBegun();
  ASSERT_TRUE(delays.waitBegun(4)) << allLines(*r);
  EXPECT_EQ(versionRuns(), 2u) << "a new file is asked once";
  std::vector<uint64_t> sizes = test_support::devEngineRunSizes(runsFile);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back(), changed.size()) << "the relaunch ran the new file";
  stop(a, "t-udp");
}

}  // namespace
}  // namespace orvane
