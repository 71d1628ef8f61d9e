// Applying a newer release (engine/update.h finds it; app::update holds it): the "update" route,
// which the window's tray item uses too.
//
// The steps, in order; whatever step a crash or a power loss interrupts, a start finds a whole
// program at the program's path, and removeUpdateLeftovers (platform/program_update.h) clears the
// rest:
//   1. download the file into the data directory (size and SHA-256 checked against the signed
//      manifest; the partial file removed on every failure);
//   2. stage it beside the program as P.new, written durably, and hash it again;
//   3. stop every run, remembering those that were running;
//   4. stop serving (the channel, the loopback port; a request on a connection still open is
//      refused from now on), release the data-directory lock and prepare the up signal;
//   5. swap: the running program becomes P.old, P.new becomes P;
//   6. open P, hash it through that open file and start the new program from it, with the same
//      options (and, for scripts, the same control key), holding P.old meanwhile;
//   7. wait up to kSuccessorPatience for it to announce that it is up (it serves, its channel
//      too, and has tried its session restore). Otherwise it is ended, P.old goes back to P, the
//      lock is taken again, serving begins again and the runs of step 3 are started again;
//   8. up: the route answers, and this process leaves the desktop (no window) and watches the
//      new program until it has run for kSuccessorWatch. When it ends with a failure before
//      that, step 7's going back follows, with a notice (app::updateUndone) and a log line. When
//      it ends cleanly (its user quit) or the watch is over, this process ends; the new program
//      removes P.old once it has.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "api/http.h"
#include "base/error.h"
#include "base/retry.h"
#include "state/app.h"

namespace orvane {

inline constexpr std::chrono::seconds kSuccessorPatience{30};
// How long after its start the new program is watched (step 8).
inline constexpr std::chrono::seconds kSuccessorWatch{120};
// Set ("1") for the new program only. The new program, seeing it, waits for the loopback port
// this one still holds instead of failing to bind it.
inline constexpr char kReplacesVariable[] = "PORTWARRENORVANE_REPLACES";
// How the new program waits for what the program it replaces may still hold for a moment: its
// loopback port, and its channel's name (a pipe instance the system has not let go of yet).
inline constexpr retryPolicy kTakeOverRetry{.attempts = 100,
                                            .interval = std::chrono::milliseconds(100)};

// What start-up hands over so that the process can replace itself.
struct updateHost {
  std::string program;            // the running program's file
  std::vector<std::string> args;  // the options it was started with
  // Stops serving (the channel, the loopback port) and releases the lock.
  std::function<void()> releaseLock;
  // Takes the lock and serves again; true when the lock is held again.
  std::function<bool()> retakeLock;
  // After the new program is up: the window goes (step 8).
  std::function<void()> leave;
  // The update was undone after leave: the window comes back.
  std::function<void()> comeBack;
  // Step 8's watch: kSuccessorWatch but in tests.
  std::chrono::milliseconds watch = kSuccessorWatch;
  // For tests: called with P.new once its hash has been checked, before anything is stopped.
  std::function<void(const std::string& staged)> afterStagedChecked;
};

// Called once by start-up before anything can ask for an update.
void setUpdateHost(updateHost host);

// Applies a.update (steps 1 to 7). Success means the new program is up and this one must hand
// over (watchSuccessor; its runs are stopped and its lock released); any error means this program
// is back as it was (api_text:: kNoUpdate, kUpdateBusy, kUpdateNotHere, or kUpdateFailed wrapping
// why). Call without locks; one apply at a time.
Status applyUpdate(app& a) EXCLUDES(a.mu);

// Step 8 after a successful applyUpdate. True once the new program has run for the watch or has
// ended cleanly: the caller ends this process. False after going back (this program serves
// again), or without such an apply.
bool watchSuccessor(app& a) EXCLUDES(a.mu);

// POST "update": applyUpdate, then {"ok":true}, and 250 ms later watchSuccessor, after which the
// process ends unless the update was undone; 409 without an
// update or during another apply, 500 where the process cannot replace itself, 502 when the apply
// failed (and was undone).
void handleUpdate(app& a, responseRecorder& w) EXCLUDES(a.mu);

}  // namespace orvane
