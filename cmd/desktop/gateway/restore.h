// The remembered sign-in at start, tried again through outages until the gateway answers.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "state/app.h"

namespace orvane {

struct restoreOutcome {
  enum class result {
    signedIn,  // the gateway accepted the remembered token: the client is signed in
    nothing,   // no remembered token, or a session that began meanwhile is kept
    refused,   // the gateway refused it, the account must change its password, or the token
               // cannot be decrypted: a person has to sign in
    passing,   // anything else (no connection, a time-out, HTTP 5xx or 429...): tried again
  };
  result what = result::nothing;
  std::optional<Error> error;  // refused and passing: why
  std::string user;            // signedIn: the account's user name
};

// One attempt of the restore (restoreSession's steps, then the synchronisation). Keeps
// a.restoreRetrying (the reason of a passing failure; emptied otherwise) and a.sessionRefused
// (set by a refusal, cleared by a success) up to date; logs nothing. Call without a.mu.
restoreOutcome restoreOnce(app& a) EXCLUDES(a.mu);

// The delay before the next attempt after `failures` failed ones; retryDelay with jitter unless
// tests say otherwise.
using retrySchedule = std::function<std::chrono::milliseconds(int failures)>;

// Carries a restore on from its first outcome: logs it, and while it is a passing failure tries
// again after the schedule's delay (or at once when reconnects() is notified) until it signs in,
// is refused, or stops mattering (the remembered token changed, someone signed in, or the user
// signed in or out: a.sessionChanges moved). Logs the first failure, each change of its reason
// and the end: "[desktop] remembered sign-in not restored: <error>" (followed by "; trying again"
// while it will be) and "[desktop] remembered sign-in restored for <user>". True when it signed the
// client in: the caller then starts the marked tunnels. Runs as long as the outage: start it as a
// task of its own.
bool keepRestoring(app& a, restoreOutcome first, const retrySchedule& schedule = {}) EXCLUDES(a.mu);

// Whether two failures of the restore give the same reason, and so one log line: their texts
// equal but for the time an attempt took (libcurl's texts say "after 1 ms", then "after 0 ms").
bool sameFailureReason(std::string_view a, std::string_view b);

// Records that the gateway refused the session (the live one, or the remembered one when nobody
// is signed in): sets a.sessionRefused, which the window turns into its one notice. True when it
// was not set yet. Call without a.mu.
bool noteSessionRefused(app& a) EXCLUDES(a.mu);

}  // namespace orvane
