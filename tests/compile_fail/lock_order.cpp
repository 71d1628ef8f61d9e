// Compiled by scripts/check-lock-order, never linked. With ORVANE_REVERSED it takes the
// application's locks against their declared order (engineMu before mu), which the clang build
// must refuse; with ORVANE_UNLOCKED it calls an operation named "...Locked" without the lock it
// requires; without either, the same calls with the locks in order, which must compile, so each
// refusal is known to come from the order or the missing lock alone.
#include "state/app.h"

namespace orvane {

void takeBoth(app& a) {
#ifdef ORVANE_REVERSED
  MutexLock held(a.mu);
  MutexLock engine(a.engineMu);
#else
  MutexLock engine(a.engineMu);
  MutexLock held(a.mu);
#endif
}

void saveWithTheLock(app& a) {
#ifndef ORVANE_UNLOCKED
  MutexLock held(a.mu);
#endif
  a.saveOrLogLocked();
}

}  // namespace orvane
