#include "api/update.h"

#include <atomic>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "api/api.h"
#include "api/messages.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "engine/update.h"
#include "gateway/session.h"
#include "platform/files.h"
#include "platform/program_update.h"
#include "platform/signature.h"
#include "runner/run.h"
#include "runner/supervisor.h"

namespace orvane {
namespace {

Mutex& hostMu() {
  static Mutex* mu = new Mutex;  // used by tasks that may run during exit
  return *mu;
}
std::optional<updateHost>& hostSlot() REQUIRES(hostMu()) {
  static auto* slot = new std::optional<updateHost>;
  return *slot;
}
std::atomic<bool> applying{false};

Error failed(const Error& cause) { return Error::wrap(api_text::kUpdateFailed, cause); }

// Step 3: every run leaves the table and is stopped; the IDs of those that were running (or
// starting, or waiting to restart) come back so that going back can start them again.
std::vector<std::string> stopEveryRun(app& a) EXCLUDES(a.mu) {
  std::vector<std::shared_ptr<run>> taken;
  {
    MutexLock lock(a.mu);
    taken = takeRunsLocked(a, [](const std::string&) { return true; });
  }
  std::vector<std::string> active;
  for (const auto& r : taken) {
    if (r->isActive()) active.push_back(r->id());
  }
  stopRuns(taken);
  return active;
}

// Back to how things were before step 4: the lock again, then the runs. Retried for a few
// seconds: the ended successor's lock goes with its process.
void goBack(app& a, const updateHost& host, const std::vector<std::string>& runs,
            const std::string& why) {
  bool locked = false;
  for (int i = 0; i < 50 && !(locked = host.retakeLock()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  logLine("[desktop] update undone: " + why);
  if (!locked) {
    // Someone else holds the folder now: two clients must never share it.
    logLine("[desktop] update: the data directory is locked by another process; ending");
    a.exitProcess(1);
    return;
  }
  if (runs.empty()) return;
  runTask([&a, runs] {
    for (const std::string& id : runs) {
      if (Status s = start(a, id, [&a] { return loadTunnels(a); }); !s.ok())
        logLine(
            fmt::format("[desktop] update undone: tunnel {} not started again: {}", id, s.text()));
    }
  });
}

Status applyWith(app& a, const updateHost& host, const releaseManifest& m) {
  // Steps 1 and 2: nothing of the running client changes before the new program is staged.
  const std::string download = releaseDownloadPath(a.dir);
  if (Status s = downloadRelease(a.currentWebBase(), m, download); !s.ok())
    return failed(s.error());
  Result<std::optional<std::string>> bytes = platform::readFileIfExists(download);
  platform::removeFileQuietly(download);
  if (!bytes.ok()) return failed(bytes.error());
  if (!bytes.value()) return failed(Error("download vanished"));
  const std::string staged = platform::stagedProgramPath(host.program);
  if (Status s = platform::stageProgram(host.program, *bytes.value()); !s.ok()) {
    platform::removeFileQuietly(staged);
    return failed(s.error());
  }
  Result<std::string> digest = platform::sha256File(staged);
  if (!digest.ok() || hexEncode(digest.value()) != m.SHA256) {
    platform::removeFileQuietly(staged);
    return failed(digest.ok() ? Error("staged file differs from the download") : digest.error());
  }

  // Steps 3 and 4.
  const std::vector<std::string> runs = stopEveryRun(a);
  host.releaseLock();
  Result<std::unique_ptr<platform::UpSignal>> signal = platform::UpSignal::create(a.dir);
  if (!signal.ok()) {
    platform::removeFileQuietly(staged);
    goBack(a, host, runs, signal.error().text());
    return failed(signal.error());
  }
  // Step 5.
  if (Status s = platform::swapInProgram(host.program); !s.ok()) {
    platform::removeFileQuietly(staged);
    goBack(a, host, runs, s.text());
    return failed(s.error());
  }
  logLine(fmt::format("[desktop] update: {} is in place, starting it", m.Version));
  // Step 6: the same options, and the control key a launcher gave (scripts keep working).
  Result<std::unique_ptr<platform::Successor>> next = platform::Successor::start(
      host.program, host.args, {{"PORTWARRENORVANE_CONTROL_KEY", a.key}, {kReplacesVariable, "1"}});
  std::string why;
  if (next.ok()) {
    // Step 7.
    const auto deadline = std::chrono::steady_clock::now() + kSuccessorPatience;
    for (;;) {
      if (signal.value()->raised()) {
        logLine(fmt::format("[desktop] update: {} is up (pid {}); this process ends", m.Version,
                            next.value()->pid()));
        return {};
      }
      if (next.value()->ended()) {
        why = std::string(api_text::kSuccessorEnded);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        why = std::string(api_text::kSuccessorSilent);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    next.value()->kill();
  } else {
    why = next.error().text();
  }
  if (Status s = platform::restorePreviousProgram(host.program); !s.ok()) {
    why += "; " + s.text();
  }
  goBack(a, host, runs, why);
  return failed(Error(why));
}

}  // namespace

void setUpdateHost(updateHost host) {
  MutexLock lock(hostMu());
  hostSlot() = std::move(host);
}

Status applyUpdate(app& a) {
  std::optional<updateHost> host;
  {
    MutexLock lock(hostMu());
    host = hostSlot();
  }
  std::optional<releaseManifest> m;
  {
    MutexLock lock(a.mu);
    m = a.update;
  }
  if (!m) return Error(std::string(api_text::kNoUpdate));
  if (!host) return Error(std::string(api_text::kUpdateNotHere));
  if (applying.exchange(true)) return Error(std::string(api_text::kUpdateBusy));
  Status s = applyWith(a, *host, *m);
  if (!s.ok()) applying = false;  // after a success this process only ends
  return s;
}

void handleUpdate(app& a, responseRecorder& w) {
  Status s = applyUpdate(a);
  if (!s.ok()) {
    const std::string text = s.text();
    const int status = text == api_text::kNoUpdate || text == api_text::kUpdateBusy ? 409
                       : text == api_text::kUpdateNotHere                           ? 500
                                                                                    : 502;
    return writeError(w, status, text);
  }
  writeJSON(w, 200, json::okObject());
  // The reply goes out first, as with "quit"; the runs are already stopped.
  runTask([&a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    a.exitProcess(0);
  });
}

}  // namespace orvane
