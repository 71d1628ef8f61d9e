// The connection check of one tunnel: from the local service, through this machine's engine and
// the gateway's view of it, to the public endpoint, as a player would come in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/http.h"
#include "base/json.h"
#include "platform/probe.h"
#include "state/records.h"
#include "state/state_document.h"  // checkStep, checkReply

namespace orvane {

class app;

// Time limits of the steps; together they keep a check within about 10 s. A step's name lookup
// is counted in its limit: in kCheckConnectLimit for tcp and udp, in kCheckHTTPLimit for http.
inline constexpr std::chrono::milliseconds kCheckConnectLimit{2000};  // a TCP connection
inline constexpr std::chrono::milliseconds kCheckHoldFor{2000};    // a public connection kept open
inline constexpr std::chrono::milliseconds kCheckUDPWait{1000};    // an answer to one datagram
inline constexpr std::chrono::milliseconds kCheckHTTPLimit{3000};  // one GET
inline constexpr std::chrono::seconds kCheckSyncLimit{4};          // the synchronisation
// A run younger than this may still be connecting: its failing steps are tried again every
// kCheckSettleRetry until it is this old.
inline constexpr std::chrono::seconds kCheckSettling{10};
inline constexpr std::chrono::milliseconds kCheckSettleRetry{500};

// Runs the check of the listed tunnel with this id ("check" route, POST): 200 with checkReply,
// or 404 with the supervisor's "tunnel not found" text. Changes nothing but what the
// synchronisation of the engine step brings; holds a.mu only to copy what it needs, never across
// a network call. Call without locks.
void handleTunnelCheck(app& a, responseRecorder& w, const std::string& id);

// How often the tunnel's local service is looked at while its run is active, at most.
inline constexpr std::chrono::seconds kLocalLookSpacing{5};

// Looks at the local service of every active run (the check's local step, on a task of its own
// per run, at most once per kLocalLookSpacing each) and records in the run whether it answered,
// which the state document then shows as "local_ok". Returns at once; the refresh route calls
// it. Call without locks.
void lookAtLocalSides(app& a);

// The public step of the check for tunnel record `t`, with `server` the tunnel server this client
// is configured with (config "server") and `localStatus` the local step's HTTP status, if any.
// It reaches only a host and a port taken from the record: a login, a path, a query or a
// fragment in "public_host" fails the step and nothing is sent; an http step asks for "/".
// Names are looked up once, by `lookup` within the step's limit, and only the addresses
// checked are connected to: an address on a loopback, private, link-local or unspecified
// network is left out unless it is the configured tunnel server's, and with none left the step
// is "unknown". Call without locks.
checkStep checkPublicStep(const remoteTunnel& t, std::string_view server,
                          std::optional<int> localStatus, const platform::hostLookup& lookup);

}  // namespace orvane
