/*
 * Repeats failed attempts on a growing, randomised schedule and lets a network change or a resume
 * end the waiting early. keepPreparingEngine alternates an attempt with a wait on the one shared
 * signal, while the network watch and afterResume raise that signal's counter. A waiter compares
 * the counter with the value it last took, so a notification that falls between two waits is not
 * lost.
 */
#include "gateway/reconnect.h"

#include <algorithm>
#include <random>

#include "base/tasks.h"
#include "engine/engine.h"
#include "gateway/session.h"
#include "platform/network_watch.h"
#include "state/app.h"

namespace orvane {

std::chrono::milliseconds retryDelay(int failures, double unit) {
  using std::chrono::milliseconds;
  milliseconds step = kRetryLast;
  // Three failures give 2 s * (1 << 2) = 8 s. Counts below 1 are treated as 1, and counts above 5
  // skip the shift, so it can neither go negative nor overflow.
  if (failures <= 5) step = milliseconds(kRetryFirst) * (1 << (std::max(failures, 1) - 1));
  unit = std::clamp(unit, 0.0, 1.0);
  const double factor = 1.0 - kRetryJitter + 2.0 * kRetryJitter * unit;
  return milliseconds(static_cast<int64_t>(static_cast<double>(step.count()) * factor));
}

double jitterUnit() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

bool restoreTriedAgain(const Error& e) { return e.kind() != faultKind::refused; }

bool enginePreparationTriedAgain(const Error& e) {
  return e.kind() == faultKind::network || e.kind() == faultKind::busy;
}

reconnectSignal::waiter reconnectSignal::newWaiter() {
  MutexLock lock(mu_);
  return waiter{count_, {}};
}

void reconnectSignal::notify() {
  {
    MutexLock lock(mu_);
    ++count_;
  }
  cv_.notifyAll();
}

uint64_t reconnectSignal::notifications() {
  MutexLock lock(mu_);
  return count_;
}

bool reconnectSignal::wait(waiter& w, std::chrono::milliseconds delay) {
  const auto end = std::chrono::steady_clock::now() + delay;
  MutexLock lock(mu_);
  ++waiting_;
  const bool woken = waitLocked(w, end);
  --waiting_;
  return woken;
}

int reconnectSignal::waiting() {
  MutexLock lock(mu_);
  return waiting_;
}

bool reconnectSignal::waitLocked(waiter& w, std::chrono::steady_clock::time_point end) {
  for (;;) {
    // The predicate compares counts, so a notification older than this call ends the wait too.
    if (!cv_.waitFor(mu_, end - std::chrono::steady_clock::now(),
                     [&]() REQUIRES(mu_) { return count_ != w.seen; })) {
      return false;
    }
    // A notification: taken at once, or once the spacing since the last one taken has passed.
    const auto allowed = w.lastWoken + kReconnectSpacing;
    const auto now = std::chrono::steady_clock::now();
    if (w.lastWoken == std::chrono::steady_clock::time_point{} || now >= allowed) {
      w.seen = count_;
      w.lastWoken = now;
      return true;
    }
    // Woken at 0 s, notified at 1 s, delay ending at 2 s: the spacing would last until 3 s, so the
    // delay runs out and the result is false.
    if (allowed >= end) {
      // The delay ends first: the notification is taken with it.
      (void)cv_.waitFor(mu_, end - now, [] { return false; });
      w.seen = count_;
      return false;
    }
    (void)cv_.waitFor(mu_, allowed - now, [] { return false; });
    // Read again after the pause, so notifications that arrived during it are merged into this
    // wake-up.
    w.seen = count_;
    w.lastWoken = std::chrono::steady_clock::now();
    return true;
  }
}

reconnectSignal& reconnects() {
  static auto* signal = new reconnectSignal;  // waited on by tasks until the process ends
  return *signal;
}

void watchReconnects(app& a) {
  platform::watchNetwork([&a](platform::networkEvent event) {
    if (event == platform::networkEvent::resumed) return afterResume(a);
    reconnects().notify();
  });
}

void afterResume(app& a) {
  {
    MutexLock lock(a.mu);
    const auto now = std::chrono::steady_clock::now();
    if (a.lastResume != std::chrono::steady_clock::time_point{} &&
        now - a.lastResume < kReconnectSpacing)
      return;
    // Ignored reports leave this time alone, so the spacing runs from the last counted resume.
    a.lastResume = now;
  }
  reconnects().notify();
  cutRestartDelays();
  bool signedIn;
  {
    MutexLock lock(a.mu);
    signedIn = !a.jwt.empty();
  }
  if (signedIn) runTask([&a] { (void)loadTunnels(a); });
}

void keepPreparingEngine(app& a) {
  // Created before the first attempt, so a notification during prepareEngine shortens the wait
  // that follows it.
  reconnectSignal::waiter w = reconnects().newWaiter();
  for (int failures = 1;; ++failures) {
    Status s = prepareEngine(a);
    if (s.ok() || !enginePreparationTriedAgain(s.error())) return;
    (void)reconnects().wait(w, retryDelay(failures, jitterUnit()));
  }
}

}  // namespace orvane
