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
//   4. release the data-directory lock and prepare the up signal;
//   5. swap: the running program becomes P.old, P.new becomes P;
//   6. start P with the same options (and, for scripts, the same control key);
//   7. wait up to kSuccessorPatience for it to announce that it holds the lock. Up: success, and
//      the caller ends this process. Otherwise it is ended, P.old goes back to P, the lock is
//      taken again and the runs of step 3 are started again.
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
  std::function<void()> releaseLock;
  std::function<bool()> retakeLock;  // true when the lock is held again
};

// Called once by start-up before anything can ask for an update.
void setUpdateHost(updateHost host);

// Applies a.update. Success means the new program is up and this one must end (its runs are
// stopped and its lock released); any error means this program is back as it was (api_text::
// kNoUpdate, kUpdateBusy, kUpdateNotHere, or kUpdateFailed wrapping why). Call without locks; one
// apply at a time.
Status applyUpdate(app& a) EXCLUDES(a.mu);

// POST "update": applyUpdate, then {"ok":true} and the process ends 250 ms later; 409 without an
// update or during another apply, 500 where the process cannot replace itself, 502 when the apply
// failed (and was undone).
void handleUpdate(app& a, responseRecorder& w) EXCLUDES(a.mu);

}  // namespace orvane
