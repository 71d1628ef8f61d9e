/*
 * Keeps the list of running tunnels as JSON in a single file, which taking the list consumes.
 */
#include "state/handover.h"

#include "base/log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace orvane {

std::string handOverPath(const std::string& dataDir) {
  return platform::joinPath(dataDir, std::string(kHandOverFileName));
}

Status writeHandedOverRuns(const std::string& dataDir, const handedOverRuns& runs) {
  return platform::writeFileDurably(handOverPath(dataDir), json::encode(runs));
}

std::optional<handedOverRuns> takeHandedOverRuns(const std::string& dataDir) {
  const std::string path = handOverPath(dataDir);
  Result<std::optional<std::string>> text = platform::readFileIfExists(path);
  // Only a missing file returns here; a failed read goes on, so that the file is removed too.
  if (text.ok() && !text.value()) return std::nullopt;
  // Removed before decoding, so a damaged file is not met again at the next start.
  platform::removeFileQuietly(path);
  if (!text.ok()) {
    logLine("[desktop] update: the tunnels that ran before cannot be read: " + text.error().text());
    return std::nullopt;
  }
  handedOverRuns runs;
  if (Status s = json::decode(*text.value(), runs); !s.ok()) {
    logLine("[desktop] update: the tunnels that ran before cannot be read: " + s.text());
    return std::nullopt;
  }
  return runs;
}

}  // namespace orvane
