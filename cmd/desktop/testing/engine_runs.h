// A fixture for the runner's tests: an app (appTest) with one tunnel in the list and its token
// stored, the development engine installed as a download leaves it, no gateway and no control API.
// The runs are started and stopped through the supervisor's own functions.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/mutex.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "runner/run.h"
#include "runner/run_log.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/config.h"
#include "state/secrets.h"
#include "testing/app_test.h"
#include "testing/dev_engine.h"
#include "testing/dev_gateway.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::test_support {

// Stands in for the restart delay: counts the delays begun and holds each one until released,
// so a test can look at a run while it waits to relaunch.
class heldDelays {
 public:
  void operator()(std::chrono::seconds) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    const int ticket = begun_++;
    cv_.notifyAll();
    cv_.wait(mu_, [&]() REQUIRES(mu_) { return released_ > ticket; });
  }
  // True once n delays have begun; false when the limit passed first.
  bool waitBegun(int n, std::chrono::seconds limit = std::chrono::seconds(30)) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return cv_.waitFor(mu_, limit, [&]() REQUIRES(mu_) { return begun_ >= n; });
  }
  // Lets the delays begun so far end; later ones are held again.
  void releaseBegun() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    released_ = std::max(released_, begun_);
    cv_.notifyAll();
  }
  void releaseAll() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    released_ = begun_ + 1000;
    cv_.notifyAll();
  }

 private:
  Mutex mu_;
  CondVar cv_;
  int begun_ GUARDED_BY(mu_) = 0;
  int released_ GUARDED_BY(mu_) = 0;
};

class engineRunTest : public appTest {
 protected:
  static constexpr const char* kId = "t-1";  // the tunnel "mc", tcp to 127.0.0.1:25565

  void SetUp() override {
    ASSERT_TRUE(platform::createDirectories(data.at("engine")).ok());
    ASSERT_TRUE(platform::createDirectories(data.at("logs")).ok());
    // Installed as a download leaves it: the file with its signature beside it.
    ASSERT_TRUE(installSignedDevEngine(devGateway::fresh(), enginePath(data.path())));
    a.restartSleep = [this](std::chrono::seconds d) { delays(d); };
    MutexLock lock(a.mu);
    a.cfg = defaultConfig();
    a.cfg.Server = "localhost:8882";
    a.engineReady = true;
    addTunnelLocked(kId, "mc", "tcp", 25565);
  }
  // Waiting tasks hold their run (and through it this fixture's app) until they end.
  void TearDown() override {
    stopAll(a);
    delays.releaseAll();
    for (const std::weak_ptr<run>& r : started) {
      EXPECT_TRUE(eventually([&] { return r.expired(); }, std::chrono::seconds(15)))
          << "a waiting task outlived its stop";
    }
  }

  // Adds a tunnel to the list, with a token stored for it.
  void addTunnelLocked(const std::string& id, const std::string& name, const std::string& protocol,
                       int port) REQUIRES(a.mu) {
    remoteTunnel t;
    t.ID = id;
    t.Name = name;
    t.Protocol = protocolOfWord(protocol);
    t.LocalHost = "127.0.0.1";
    t.LocalPort = port;
    std::vector<remoteTunnel> records = a.tunnels.records();
    records.push_back(t);
    a.tunnels = tunnelList(records);
    storeTunnelToken(a, id, "tok-0123456789");
  }

  // start() for the tunnel, without a synchronisation (every tunnel has its token); the status.
  Status startTunnel(const std::string& id) {
    Status s = start(a, id, [] { return Status(Error("no synchronisation in these tests")); });
    if (std::shared_ptr<run> r = findRun(a, id)) started.push_back(r);
    return s;
  }
  // Starts the fixture's tunnel, which must succeed; its run.
  std::shared_ptr<run> startTunnel() {
    Status s = startTunnel(kId);
    EXPECT_TRUE(s.ok()) << s.text();
    return findRun(a, kId);
  }

  // The run log file of the tunnel with this name.
  std::string runLogPath(const std::string& name) { return logFilePath(a.dir, name); }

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

  ScopedEnv engineMode{"ORVANE_DEV_ENGINE", std::nullopt};
  ScopedEnv enginePids{"ORVANE_DEV_ENGINE_PIDS", std::nullopt};
  heldDelays delays;
  std::vector<std::weak_ptr<run>> started;
};

}  // namespace orvane::test_support
