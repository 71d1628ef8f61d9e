// The connection check of one tunnel: from the local service, through this machine's engine and
// the gateway's view of it, to the public endpoint, as a player would come in.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "api/http.h"
#include "base/json.h"

namespace orvane {

class app;

// One step of the check: "local", "engine" or "public"; "ok", "failed" or "unknown"; and what
// was tried with which address, with the reason of a failure (Vietnamese, for the user).
struct checkStep {
  std::string Name;
  std::string Status;
  std::string Text;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("name", &checkStep::Name),
        json::field("status", &checkStep::Status),
        json::field("text", &checkStep::Text),
    };
  }
  bool operator==(const checkStep&) const = default;
};

// The reply: always the three steps in order; "ok" is true when no step failed.
struct checkReply {
  bool OK = false;
  std::vector<checkStep> Steps;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("ok", &checkReply::OK),
        json::field("steps", &checkReply::Steps),
    };
  }
};

// Time limits of the steps; together they keep a check within about 10 s.
inline constexpr std::chrono::milliseconds kCheckConnectLimit{2000};  // a TCP connection
inline constexpr std::chrono::milliseconds kCheckHoldFor{2000};    // a public connection kept open
inline constexpr std::chrono::milliseconds kCheckUDPWait{1000};    // an answer to one datagram
inline constexpr std::chrono::milliseconds kCheckHTTPLimit{3000};  // one GET
inline constexpr std::chrono::seconds kCheckSyncLimit{4};          // the synchronisation

// Runs the check of the listed tunnel with this id ("check" route, POST): 200 with checkReply,
// or 404 with the supervisor's "tunnel not found" text. Changes nothing but what the
// synchronisation of the engine step brings; holds a.mu only to copy what it needs, never across
// a network call. Call without locks.
void handleTunnelCheck(app& a, responseRecorder& w, const std::string& id);

}  // namespace orvane
