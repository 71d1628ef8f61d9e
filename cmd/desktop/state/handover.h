// The tunnels an update hands over: the old program writes which tunnels were running into a
// file beside "config.json" before it stops them and starts the new program; the new program
// reads the file once, removes it, and starts those tunnels again once it is signed in, beside
// the ones marked to start by themselves. A file that cannot be read is removed and forgotten:
// what it held only saves the user one start by hand per tunnel.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane {

inline constexpr std::string_view kHandOverFileName = "update-runs.json";

struct handedOverRuns {
  std::string Version;               // the release the update brought
  std::vector<std::string> Running;  // the tunnels' IDs, in the order they ran

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("version", &handedOverRuns::Version),
        json::field("running", &handedOverRuns::Running),
    };
  }
  bool operator==(const handedOverRuns&) const = default;
};

// The file's path in the data directory.
std::string handOverPath(const std::string& dataDir);
// Writes the file durably (owner-only), replacing one that is there.
Status writeHandedOverRuns(const std::string& dataDir, const handedOverRuns& runs);
// Reads the file and removes it; none when it is missing or unreadable (then said in the log).
std::optional<handedOverRuns> takeHandedOverRuns(const std::string& dataDir);

}  // namespace orvane
