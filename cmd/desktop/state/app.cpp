/*
 * Builds the app object and runs restart delays that can be cut short across the process. Each
 * waiter sleeps on one shared condition variable until its time is up or the cut count moves, then
 * sits out a brief remainder. The lock for this is separate from the app's own mu, under which the
 * getters copy settings.
 */
#include "state/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/strings.h"
#include "platform/random.h"

namespace orvane {

Result<std::unique_ptr<app>> newApp(std::string dir, std::optional<std::string> key) {
  auto a = std::make_unique<app>();
  a->dir = std::move(dir);
  if (key) {
    a->key = std::move(*key);
  } else {
    // 24 random bytes give a 48-digit hex key; if the random source fails, no app is returned.
    char bytes[24];
    if (Status s = platform::randomBytes(bytes, sizeof bytes); !s.ok()) return s.error();
    a->key = hexEncode(std::string_view(bytes, sizeof bytes));
  }
  a->startedAt = Timestamp::now();
  a->startedClock = std::chrono::steady_clock::now();
  a->exitProcess = [](int status) { exitNow(status); };
  return a;
}

namespace {

// The cuts of restart delays, for every run of the process.
struct restartDelayCuts {
  Mutex mu;
  CondVar cut;
  uint64_t count GUARDED_BY(mu) = 0;
  int waiting GUARDED_BY(mu) = 0;
};

restartDelayCuts& delayCuts() {
  static auto* cuts = new restartDelayCuts;  // used by tasks until the process ends
  return *cuts;
}

}  // namespace

void waitRestartDelay(std::chrono::seconds d) {
  restartDelayCuts& cuts = delayCuts();
  const auto end = std::chrono::steady_clock::now() + d;
  MutexLock lock(cuts.mu);
  // Only a cut made after this read counts, and spurious wakeups leave the count unchanged.
  const uint64_t seen = cuts.count;
  ++cuts.waiting;
  if (cuts.cut.waitFor(cuts.mu, d, [&]() REQUIRES(cuts.mu) { return cuts.count != seen; })) {
    // The earlier end wins, so a cut never lengthens a delay. The constant-false predicate keeps
    // later cuts from ending this remainder.
    const auto shortened = std::chrono::steady_clock::now() + kRestartAfterResume;
    (void)cuts.cut.waitFor(cuts.mu, std::min(end, shortened) - std::chrono::steady_clock::now(),
                           [] { return false; });
  }
  --cuts.waiting;
}

int restartDelaysWaiting() {
  restartDelayCuts& cuts = delayCuts();
  MutexLock lock(cuts.mu);
  return cuts.waiting;
}

uint64_t restartDelayCutCount() {
  restartDelayCuts& cuts = delayCuts();
  MutexLock lock(cuts.mu);
  return cuts.count;
}

void cutRestartDelays() {
  restartDelayCuts& cuts = delayCuts();
  {
    MutexLock lock(cuts.mu);
    ++cuts.count;
  }
  cuts.cut.notifyAll();
}

std::string app::currentServer() {
  MutexLock lock(mu);
  return cfg.Server;
}

std::string app::currentWebBase() {
  MutexLock lock(mu);
  return cfg.WebBase;
}

// Flushes by hand because _Exit may drop buffered output.
void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Other threads may still be serving; skip static destructors rather than race them.
  std::_Exit(status);
}

}  // namespace orvane
