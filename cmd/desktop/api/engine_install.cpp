#include "api/engine_install.h"

#include "api/api.h"
#include "api/state.h"
#include "engine/engine.h"

namespace orvane {

void handleEngineInstall(app& a, responseRecorder& w) {
  {
    MutexLock engineLock(a.engineMu);
    if (Status s = downloadEngine(a, {}); !s.ok()) return writeError(w, 502, s.text());
  }
  {
    MutexLock lock(a.mu);
    a.engineReady = false;
    a.engineError.clear();
  }
  // Checks the new file (and downloads again should that check fail).
  if (Result<std::string> ready = ensureEngine(a, {}); !ready.ok()) {
    return writeError(w, 502, ready.error().text());
  }
  handleState(a, w);
}

}  // namespace orvane
