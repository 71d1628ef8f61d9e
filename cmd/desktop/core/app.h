// The one application object, shared by every task for the life of the process.
//
// Locks nest only in this order: engineMu, then mu, then a run's own lock. mu guards the fields
// marked below and is held only for short sections: never across a gateway request, a download,
// a process start or a wait for a process.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "core/records.h"
#include "core/timestamp.h"
#include "core/tunnel_list.h"

namespace orvane {

class run;

class app {
 public:
  // Set once at start-up, read-only afterwards.
  std::string dir;         // data directory
  std::string baseURL;     // "http://127.0.0.1:<port>" in headless mode; empty in window mode
  std::string hostHeader;  // baseURL without "http://"
  std::string key;         // control key: 48 lowercase hexadecimal digits; never logged or stored
  Timestamp startedAt;
  std::chrono::steady_clock::time_point startedClock;  // same moment, for the uptime

  std::mutex mu;
  config cfg;                                          // guarded by mu
  std::string jwt;                                     // guarded by mu; empty when signed out
  std::optional<remoteUser> user;                      // guarded by mu; empty when signed out
  tunnelList tunnels;                                  // guarded by mu; replaced whole
  std::map<std::string, std::shared_ptr<run>> runs;    // guarded by mu
  std::mutex engineMu;
  bool engineReady = false;                            // guarded by mu
  std::string engineError;                             // guarded by mu
  std::optional<std::map<std::string, std::string>> cache;  // guarded by mu; plain tunnel tokens

  // Ends the process with the given status. Tests replace it.
  std::function<void(int)> exitProcess;

  // dir joined with "config.json".
  std::string configPath() const;

  // Reads "config.json" over the defaults, migrates old default addresses and writes the file
  // when it was missing or migrated. Called once at start-up before other tasks exist.
  Status load();

  // Writes cfg to "config.json". The caller holds mu (except load).
  Status save();

  // Copies of cfg.Server and cfg.WebBase taken under mu; for callers that do not hold it.
  std::string currentServer();
  std::string currentWebBase();
};

// A new application object with dir, a fresh control key (or `key` when given) and startedAt.
Result<std::unique_ptr<app>> newApp(std::string dir, std::optional<std::string> key = std::nullopt);

// Ends the process at once with the status, after flushing standard error.
[[noreturn]] void exitNow(int status);

}  // namespace orvane
