// Trying again through outages: the schedule of attempts after a failure, which failures are
// tried again, and the wake-up of the waiting attempts when the network comes back or the
// computer resumes.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/error.h"
#include "base/mutex.h"
#include "state/app.h"

namespace orvane {

// How far each delay may stray from its step, either way, as a fraction of it.
inline constexpr double kRetryJitter = 0.2;
// The steps of the schedule: 2, 4, 8, 16 and 32 seconds, then 60 for every later attempt.
inline constexpr std::chrono::seconds kRetryFirst{2};
inline constexpr std::chrono::seconds kRetryLast{60};

// The delay before the next attempt after `failures` (1 or more) failed ones in a row: its step
// scaled by 1 - kRetryJitter + 2 * kRetryJitter * unit, unit being in [0, 1).
std::chrono::milliseconds retryDelay(int failures, double unit);
// A uniform number in [0, 1) for retryDelay, from a generator of each thread's own.
double jitterUnit();

// Whether a failed restore of the remembered sign-in is tried again: always, except when the
// gateway refused the credentials (or the remembered token itself is unusable, which the restore
// reports as a refusal too).
bool restoreTriedAgain(const Error& e);
// Whether a failed start-up preparation of the engine is tried again: while it is the network's
// or a busy gateway's.
bool enginePreparationTriedAgain(const Error& e);

// The attempts waiting out a delay are woken early by notify (the network came back, the
// computer resumed), each at most once per kReconnectSpacing: a notification that comes sooner
// after the last one it woke a waiter for wakes that waiter once the spacing has passed.
inline constexpr std::chrono::seconds kReconnectSpacing{3};

class reconnectSignal {
 public:
  struct waiter {
    uint64_t seen = 0;
    std::chrono::steady_clock::time_point lastWoken{};
  };
  // A waiter that takes the notifications from now on.
  waiter newWaiter() EXCLUDES(mu_);
  void notify() EXCLUDES(mu_);
  // How many notifications there have been: a reader that keeps the last number it saw learns of
  // a change or a resume since then without waiting.
  uint64_t notifications() EXCLUDES(mu_);
  // Waits until `delay` has passed or a notification new to `w` wakes it; true for the latter.
  bool wait(waiter& w, std::chrono::milliseconds delay) EXCLUDES(mu_);
  // How many wait calls are in progress (what a test waits for before it notifies).
  int waiting() EXCLUDES(mu_);

 private:
  bool waitLocked(waiter& w, std::chrono::steady_clock::time_point end) REQUIRES(mu_);

  Mutex mu_;
  CondVar cv_;
  uint64_t count_ GUARDED_BY(mu_) = 0;
  int waiting_ GUARDED_BY(mu_) = 0;
};

// The process's signal.
reconnectSignal& reconnects();

// Starts the platform's network watch (once per process): a change notifies reconnects(), a
// resume calls afterResume.
void watchReconnects(app& a) EXCLUDES(a.mu);

// The computer has resumed from sleep (the network watch, or the window's WM_POWERBROADCAST):
// notifies reconnects(), cuts the restart delays of the runs to kRestartAfterResume and
// synchronises the tunnels once, silently, when someone is signed in. Reports of one resume
// that come within kReconnectSpacing of each other count once (a.lastResume).
void afterResume(app& a) EXCLUDES(a.mu);

// The start-up preparation of the engine, tried again on the schedule while it fails for the
// network (enginePreparationTriedAgain), so that the engine is ready once the gateway answers.
// Runs until it succeeds or fails otherwise: start it as a task of its own.
void keepPreparingEngine(app& a) EXCLUDES(a.engineMu, a.mu);

}  // namespace orvane
