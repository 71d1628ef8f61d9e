#include "engine/engine.h"

#include "platform/paths.h"

namespace orvane {

std::string enginePath(const std::string& dataDir) {
  return platform::joinPath(platform::joinPath(dataDir, "engine"), "portwarrenorvane-engine-v3.exe");
}

Result<std::string> ensureEngine(app& a, const std::vector<std::string>& extra) {
  MutexLock engine(a.engineMu);
  MutexLock lock(a.mu);
  if (a.engineReady) return enginePath(a.dir);
  return Error("không thể cài tunnel engine: engine is not installed");
}

}  // namespace orvane
