#include "gateway/restore.h"

#include <utility>

#include "base/log.h"
#include "gateway/messages.h"
#include "gateway/reconnect.h"
#include "gateway/remote_json.h"
#include "gateway/session.h"
#include "state/app.h"
#include "state/secrets.h"

namespace orvane {
namespace {

using result = restoreOutcome::result;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text after a number says it is a time the attempt took ("after 1 ms", "after 25001
// milliseconds" in libcurl's texts).
bool isDuration(std::string_view rest) {
  return rest.starts_with(" ms") || rest.starts_with(" milliseconds");
}

restoreOutcome failed(app& a, Error e) {
  const bool passing = restoreTriedAgain(e);
  {
    MutexLock lock(a.mu);
    if (passing) {
      a.restoreRetrying = e.text();
    } else {
      a.restoreRetrying.clear();
    }
  }
  if (!passing) (void)noteSessionRefused(a);
  return restoreOutcome{passing ? result::passing : result::refused, std::move(e), {}};
}

Error refusal(std::string_view text) { return Error(std::string(text), faultKind::refused); }

}  // namespace

restoreOutcome restoreOnce(app& a) {
  std::string remembered;
  bool usernameEmpty;
  {
    MutexLock lock(a.mu);
    remembered = a.cfg.RememberToken;
    usernameEmpty = a.cfg.Username.empty();
  }
  if (remembered.empty()) return {};
  Result<std::string> token = unprotectSecret(remembered);
  if (!token.ok()) {
    return failed(
        a, Error::wrap(gateway_text::kRememberedUnreadable, token.error(), faultKind::refused));
  }
  if (token.value().empty()) return failed(a, refusal(gateway_text::kRememberedEmpty));

  remoteUser user;
  if (Status s =
          remoteJSON(sessionAccess(a, token.value()), "GET", "/profile", std::nullopt, &user);
      !s.ok()) {
    return failed(a, s.error());
  }
  if (user.MustChangePassword) return failed(a, refusal(gateway_text::kRestoreMustChangePassword));
  {
    MutexLock lock(a.mu);
    a.restoreRetrying.clear();
    // A sign-in that completed while the gateway was asked has its own session: keep it.
    if (!a.jwt.empty()) return {};
    a.jwt = token.value();
    a.user = user;
    a.sessionRefused = false;
    if (usernameEmpty) a.cfg.Username = user.Username;
    a.saveOrLogLocked();
  }
  (void)loadTunnels(a);
  return restoreOutcome{result::signedIn, std::nullopt, user.Username};
}

bool restoreSession(app& a) { return restoreOnce(a).what == result::signedIn; }

bool sameFailureReason(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t endA = i, endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      const bool duration = isDuration(a.substr(endA)) && isDuration(b.substr(endB));
      if (!duration && a.substr(i, endA - i) != b.substr(j, endB - j)) return false;
      i = endA, j = endB;
      continue;
    }
    if (a[i] != b[j]) return false;
    ++i, ++j;
  }
  return i == a.size() && j == b.size();
}

bool keepRestoring(app& a, restoreOutcome first, const retrySchedule& schedule) {
  uint64_t changes;
  std::string remembered;
  {
    MutexLock lock(a.mu);
    changes = a.sessionChanges;
    remembered = a.cfg.RememberToken;
  }
  reconnectSignal::waiter wake = reconnects().newWaiter();
  std::string lastReason;
  restoreOutcome o = std::move(first);
  for (int failures = 1;; ++failures) {
    switch (o.what) {
      case result::signedIn:
        logLine("[desktop] remembered sign-in restored for " + o.user);
        return true;
      case result::nothing:
        return false;
      case result::refused:
        logLine("[desktop] remembered sign-in not restored: " + o.error->text());
        return false;
      case result::passing:
        break;
    }
    // Each attempt's failure is not logged: the first one, and each change of its reason.
    if (failures == 1 || !sameFailureReason(o.error->text(), lastReason)) {
      lastReason = o.error->text();
      logLine("[desktop] remembered sign-in not restored: " + lastReason + "; trying again");
    }
    (void)reconnects().wait(wake,
                            schedule ? schedule(failures) : retryDelay(failures, jitterUnit()));
    {
      MutexLock lock(a.mu);
      if (a.sessionChanges != changes || a.cfg.RememberToken != remembered || !a.jwt.empty()) {
        a.restoreRetrying.clear();
        return false;
      }
    }
    o = restoreOnce(a);
  }
}

bool noteSessionRefused(app& a) {
  MutexLock lock(a.mu);
  return !std::exchange(a.sessionRefused, true);
}

}  // namespace orvane
