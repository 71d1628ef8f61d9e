// Compiled by scripts/check-lock-order, never linked. With ORVANE_REVERSED it takes the
// application's locks against their declared order (engineMu before mu), which the clang build
// must refuse; without it, the same locks in order, which must compile, so the refusal is known
// to come from the order alone.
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

}  // namespace orvane
