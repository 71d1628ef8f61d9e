// The state document: the one JSON picture of the client that "state", "refresh" and every
// endpoint that changes something answer with, and its decoding for the window.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "base/mutex.h"
#include "state/app.h"
#include "state/records.h"

namespace orvane {

// One tunnel of the document: the gateway's record, then the local flags, in one object.
struct tunnelState : remoteTunnel, tunnelLocalState {
  static constexpr auto jsonFields() {
    return std::tuple_cat(remoteTunnel::jsonFields(), tunnelLocalState::jsonFields());
  }
  bool operator==(const tunnelState&) const = default;
};

// The window's view of the document (it does not read "uptime").
using nativeTunnel = tunnelState;

// The document's "update": a newer release is ready to apply.
struct nativeUpdate {
  std::string Version;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("version", &nativeUpdate::Version)};
  }
  bool operator==(const nativeUpdate&) const = default;
};

struct nativeState {
  std::optional<remoteUser> User;
  std::vector<nativeTunnel> Tunnels;
  std::string Server;
  std::string WebBase;
  bool SavedSession = false;
  bool EngineReady = false;
  std::string EngineError;
  std::string RestoreRetrying;  // why the remembered sign-in's restore is being tried again
  bool SessionRefused = false;  // the gateway refused the session
  std::optional<nativeUpdate> Update;
  bool NotifyConnections = true;  // the connection notices are on ("notify_connections")

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("user", &nativeState::User),
        json::field("tunnels", &nativeState::Tunnels),
        json::field("server", &nativeState::Server),
        json::field("web_base", &nativeState::WebBase),
        json::field("saved_session", &nativeState::SavedSession),
        json::field("engine_ready", &nativeState::EngineReady),
        json::field("engine_error", &nativeState::EngineError),
        json::field("restore_retrying", &nativeState::RestoreRetrying),
        json::field("session_refused", &nativeState::SessionRefused),
        json::field("update", &nativeState::Update),
        json::field("notify_connections", &nativeState::NotifyConnections),
    };
  }
};

// Builds the document under a.mu (held for the whole build) and writes it with status 200.
void handleState(app& a, responseRecorder& w) EXCLUDES(a.mu);

// The document's JSON text (without the reply's newline).
std::string stateDocumentLocked(app& a) REQUIRES(a.mu);

// Elapsed time rounded to the nearest second (halves up), as "26h3m7s", "1m1s", "0s".
std::string formatUptime(std::chrono::nanoseconds elapsed);

// Decodes a state document for the window.
Result<nativeState> decodeNativeState(std::string_view text);

}  // namespace orvane
