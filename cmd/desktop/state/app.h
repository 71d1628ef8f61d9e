// The one application object, shared by every task for the life of the process.
//
// Locks nest only in this order: engineMu, then mu, then a run's own lock (the clang build checks
// the annotations). mu guards the fields marked GUARDED_BY(mu) and is held only for short
// sections: never across a gateway request, a download, a process start or a wait for a process.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/timestamp.h"
#include "state/config.h"
#include "state/records.h"
#include "state/release.h"
#include "state/tunnel_list.h"

namespace orvane {

class run;

// How long a restart delay still lasts at most after cutRestartDelays: the network usually needs
// a few seconds after a resume.
inline constexpr std::chrono::seconds kRestartAfterResume{3};

// Sleeps for `d`, or until kRestartAfterResume after a cutRestartDelays that comes first.
void waitRestartDelay(std::chrono::seconds d);
// Shortens every restart delay being waited out (the computer has resumed from sleep).
void cutRestartDelays();
// How many waitRestartDelay calls wait now, and how many cuts there have been: what a test
// waits for before it cuts, and what it counts.
int restartDelaysWaiting();
uint64_t restartDelayCutCount();

class app {
 public:
  // Set once at start-up before any task starts (baseURL and hostHeader as soon as the headless
  // port is bound), read-only afterwards.
  std::string dir;         // data directory
  std::string baseURL;     // "http://127.0.0.1:<port>" in headless mode; empty in window mode
  std::string hostHeader;  // baseURL without "http://"
  std::string key;         // control key: 48 lowercase hexadecimal digits; never logged or stored
  Timestamp startedAt;
  std::chrono::steady_clock::time_point startedClock;  // same moment, for the uptime

  // Held across an engine download and its check; taken before mu, never while holding it.
  Mutex engineMu ACQUIRED_BEFORE(mu);
  Mutex mu;
  config cfg GUARDED_BY(mu);
  std::string jwt GUARDED_BY(mu);                 // empty when signed out
  std::optional<remoteUser> user GUARDED_BY(mu);  // empty when signed out
  tunnelList tunnels GUARDED_BY(mu);              // replaced whole
  // The run table, keyed by tunnel id. Only the run supervisor (runner/) reads or changes it;
  // other layers go through its functions.
  std::map<std::string, std::shared_ptr<run>> runs GUARDED_BY(mu);
  bool engineReady GUARDED_BY(mu) = false;
  std::string engineError GUARDED_BY(mu);
  // What "--version" printed for the engine file last run with it, a run that exited with 0, and
  // the SHA-256 of that file's verified bytes: a file with the same hash is not run again to learn
  // it (engine/engine.h). Empty until the first such run.
  std::string engineReportSHA256 GUARDED_BY(engineMu);
  std::string engineReport GUARDED_BY(engineMu);
  std::optional<std::map<std::string, std::string>> cache GUARDED_BY(mu);  // plain tunnel tokens
  // A newer release whose manifest a trusted key signed (engine/update.h); empty otherwise.
  std::optional<releaseManifest> update GUARDED_BY(mu);
  // Why an update was undone after its new program had come up (api/update.h, step 8); the
  // window shows it once as a notice and clears it.
  std::string updateUndone GUARDED_BY(mu);
  // The release this program came up as by an update, once it has started again the tunnels the
  // old program ran (state/handover.h); the window says so once as a notice and clears it.
  std::string updatedTo GUARDED_BY(mu);

  // When afterResume last counted a resume (reconnect.h): reports within kReconnectSpacing of it
  // are the same resume.
  std::chrono::steady_clock::time_point lastResume GUARDED_BY(mu){};

  // Counts the sign-ins and sign-outs asked for by the user, so that a restore being tried again
  // stops after one.
  uint64_t sessionChanges GUARDED_BY(mu) = 0;
  // While the remembered sign-in's restore is tried again: why the last attempt failed.
  std::string restoreRetrying GUARDED_BY(mu);
  // The gateway refused the session (the remembered one, or the live one later); cleared by the
  // next sign-in, restore or sign-out.
  bool sessionRefused GUARDED_BY(mu) = false;

  // Ends the process with the given status. Start-up puts its shutdown here; tests replace it.
  std::function<void(int)> exitProcess;

  // Called once the remembered sign-in has been tried at start (the first attempt, whatever its
  // outcome), by whoever tries it (headless start-up, the window's first restore): start-up's up
  // signal waits for it. Empty in tests.
  std::function<void()> restoreTried;

  // Waits out a run's restart delay (waitRestartDelay). Tests replace it to check the delays
  // without waiting.
  std::function<void(std::chrono::seconds)> restartSleep = [](std::chrono::seconds d) {
    waitRestartDelay(d);
  };

  // Called with the path of an engine file (installed or downloaded) whose signature has just
  // been verified, before anything runs it. Empty except in tests, which change the file there.
  std::function<void(const std::string& path)> afterEngineVerified;
  // Called with the path of the installed engine, or of the signature beside it, each time the
  // engine's preparation opens one of them to verify it. Empty except in tests, which count them.
  std::function<void(const std::string& path)> engineFileOpened;

  // dir joined with "config.json".
  std::string configPath() const;

  // Reads "config.json" over the defaults, migrates old default addresses and writes the file
  // when it was missing or migrated. Called once at start-up before other tasks exist.
  Status load() EXCLUDES(mu);

  // Writes cfg to "config.json".
  Status save() REQUIRES(mu);

  // save() for callers that carry on whatever happens: a failure is logged with its text.
  void saveOrLog() REQUIRES(mu);

  // Copies of cfg.Server and cfg.WebBase taken under mu; for callers that do not hold it.
  std::string currentServer() EXCLUDES(mu);
  std::string currentWebBase() EXCLUDES(mu);
};

// A new application object with dir, a fresh control key (or `key` when given) and startedAt.
Result<std::unique_ptr<app>> newApp(std::string dir, std::optional<std::string> key = std::nullopt);

// Ends the process at once with the status, after flushing standard error.
[[noreturn]] void exitNow(int status);

}  // namespace orvane
