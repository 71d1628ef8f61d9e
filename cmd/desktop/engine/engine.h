// Placeholder until engine provisioning lands: the installed engine, when start-up marked it ready.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "state/app.h"

namespace orvane {

// dir/engine/portwarrenorvane-engine-v3.exe
std::string enginePath(const std::string& dataDir);

// The engine's path once it is usable for the extra capabilities asked.
Result<std::string> ensureEngine(app& a, const std::vector<std::string>& extra = {}) EXCLUDES(a.engineMu, a.mu);

}  // namespace orvane
