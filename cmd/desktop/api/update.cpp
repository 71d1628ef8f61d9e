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
#include "state/handover.h"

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
  platform::removeFileQuietly(handOverPath(a.dir));  // this program starts them itself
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

// What step 8 needs of a successful apply.
struct handOver {
  std::unique_ptr<platform::Successor> next;
  std::unique_ptr<platform::PreviousProgramHold> hold;
  std::vector<std::string> runs;
  std::chrono::steady_clock::time_point started;
  std::string version;
};
std::optional<handOver>& pendingHandOver() REQUIRES(hostMu()) {
  static auto* slot = new std::optional<handOver>;
  return *slot;
}

// Steps 1 and 2: nothing of the running client changes before the new program is staged and its
// hash checked.
Status stageRelease(app& a, const updateHost& host, const releaseManifest& m) {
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
  if (host.afterStagedChecked) host.afterStagedChecked(staged);
  return {};
}

// Step 6: P as one open file, hashed through it and started from it, so that a file renamed over
// P.new or P since step 2 never runs; P.old held for step 8 before the new program starts.
Result<std::unique_ptr<platform::Successor>> startInPlace(
    app& a, const updateHost& host, const releaseManifest& m,
    std::unique_ptr<platform::PreviousProgramHold>& hold) {
  Result<std::unique_ptr<platform::HeldFile>> held = platform::HeldFile::openIfExists(host.program);
  if (!held.ok()) return held.error();
  if (!held.value()) return Error("open " + host.program + ": missing");
  Result<std::string> digest = platform::sha256Of(*held.value());
  if (!digest.ok()) return digest.error();
  if (hexEncode(digest.value()) != m.SHA256) return Error(std::string(api_text::kProgramChanged));
  Result<std::unique_ptr<platform::PreviousProgramHold>> taken =
      platform::PreviousProgramHold::take(host.program);
  if (!taken.ok()) return taken.error();
  hold = std::move(taken.value());
  // The same options, and the control key a launcher gave (scripts keep working).
  return platform::Successor::start(
      *held.value(), host.args,
      {{"PORTWARRENORVANE_CONTROL_KEY", a.key}, {kReplacesVariable, "1"}});
}

// Step 7: empty once the new program is up; otherwise why not.
std::string waitUntilUp(platform::Successor& next, platform::UpSignal& signal) {
  const auto deadline = std::chrono::steady_clock::now() + kSuccessorPatience;
  for (;;) {
    if (signal.raised()) return {};
    if (next.ended()) return std::string(api_text::kSuccessorEnded);
    if (std::chrono::steady_clock::now() >= deadline)
      return std::string(api_text::kSuccessorSilent);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Going back after step 5: P.old over P, then as before step 4.
void undoSwap(app& a, const updateHost& host, const std::vector<std::string>& runs,
              std::string why) {
  if (Status s = platform::restorePreviousProgram(host.program); !s.ok()) why += "; " + s.text();
  goBack(a, host, runs, why);
}

Status applyWith(app& a, const updateHost& host, const releaseManifest& m) {
  if (Status s = stageRelease(a, host, m); !s.ok()) return s;
  const std::string staged = platform::stagedProgramPath(host.program);
  // Steps 3 and 4.
  const std::vector<std::string> runs = stopEveryRun(a);
  // The new program starts again what ran here, the tunnels started by hand included.
  if (Status s = writeHandedOverRuns(a.dir, handedOverRuns{m.Version, runs}); !s.ok())
    logLine("[desktop] update: the running tunnels are not handed over: " + s.text());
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
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<platform::PreviousProgramHold> hold;
  Result<std::unique_ptr<platform::Successor>> next = startInPlace(a, host, m, hold);
  if (!next.ok()) {
    hold.reset();
    undoSwap(a, host, runs, next.error().text());
    return failed(next.error());
  }
  if (std::string why = waitUntilUp(*next.value(), *signal.value()); !why.empty()) {
    next.value()->kill();
    hold.reset();
    undoSwap(a, host, runs, why);
    return failed(Error(why));
  }
  logLine(fmt::format("[desktop] update: {} is up (pid {}); watching it", m.Version,
                      next.value()->pid()));
  MutexLock lock(hostMu());
  pendingHandOver() = handOver{std::move(next.value()), std::move(hold), runs, started, m.Version};
  return {};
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
  if (!host || host->program.empty()) return Error(std::string(api_text::kUpdateNotHere));
  if (applying.exchange(true)) return Error(std::string(api_text::kUpdateBusy));
  Status s = applyWith(a, *host, *m);
  if (!s.ok()) applying = false;  // after a success this process only ends
  return s;
}

bool watchSuccessor(app& a) {
  std::optional<handOver> h;
  std::optional<updateHost> host;
  {
    MutexLock lock(hostMu());
    h = std::exchange(pendingHandOver(), std::nullopt);
    host = hostSlot();
  }
  if (!h || !host) return false;
  if (host->leave) host->leave();
  const auto deadline = h->started + host->watch;
  std::optional<uint32_t> status;
  while (!(status = h->next->exitStatus()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!status) {
    logLine(fmt::format("[desktop] update: {} has run for {} s; this process ends", h->version,
                        std::chrono::duration_cast<std::chrono::seconds>(host->watch).count()));
    return true;
  }
  if (*status == 0) {
    logLine(fmt::format("[desktop] update: {} ended cleanly; this process ends", h->version));
    return true;
  }
  const std::string why = fmt::format(api_text::kSuccessorFailed, *status);
  h->hold.reset();
  undoSwap(a, *host, h->runs, why);
  {
    MutexLock lock(a.mu);
    a.updateUndone = std::string(api_text::kUpdateFailed) + why;
  }
  applying = false;
  if (host->comeBack) host->comeBack();
  return false;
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
    if (watchSuccessor(a)) a.exitProcess(0);
  });
}

}  // namespace orvane
