// The records of the state document, the one JSON picture of the running client that the control
// API's "state" route and every route that changes something answer with (api/state.h builds
// it). The window and the command line (portwarren-orvane) both read the document through these
// records, so a field is declared once for the side that writes it and the sides that read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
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
    };
  }
};

// The replies of the other routes the window and the command line read.

// "tunnels/<id>/check": one step of the check: "local", "engine" or "public"; "ok", "failed" or
// "unknown"; and what was tried with which address, with the reason of a failure (Vietnamese, for
// the user).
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

// "tunnels/<id>/logs": the run's recent lines, oldest first, and its state ("stopped" without a
// run).
struct logsReply {
  std::vector<std::string> Lines;
  runState Status = runState::stopped;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("lines", &logsReply::Lines),
        json::field("status", &logsReply::Status),
    };
  }
  bool operator==(const logsReply&) const = default;
};

// "startup": whether the client starts with the system; also the body of its POST.
struct startupReply {
  std::optional<bool> Enabled;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("enabled", &startupReply::Enabled)};
  }
  bool operator==(const startupReply&) const = default;
};

// Decodes a state document (the window's and the command line's reading).
Result<nativeState> decodeNativeState(std::string_view text);

}  // namespace orvane
