// The "engine/install" endpoint: a forced new download of the engine, whatever the state of the
// installed one.
#pragma once

#include "api/http.h"
#include "base/mutex.h"
#include "state/app.h"

namespace orvane {

// Downloads, checks and installs the engine (holding engineMu for the download), then makes it
// usable again with ensureEngine. Replies with the state document, or 502 {"error": text}: the
// download's failure unwrapped, or ensureEngine's wrapped one. A failed download changes neither
// engineReady nor engineError.
void handleEngineInstall(app& a, responseRecorder& w) EXCLUDES(a.engineMu, a.mu);

}  // namespace orvane
