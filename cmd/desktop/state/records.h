// Records exchanged with the gateway and shown in API replies. Field names mirror their JSON keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/timestamp.h"

namespace orvane {

// The account as the gateway returns it.
struct remoteUser {
  std::string ID;
  std::string Username;
  std::string Email;
  std::string Role;
  bool MustChangePassword = false;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("id", &remoteUser::ID),
        json::field("username", &remoteUser::Username),
        json::field("email", &remoteUser::Email),
        json::field("role", &remoteUser::Role),
        json::field("must_change_password", &remoteUser::MustChangePassword),
    };
  }
  bool operator==(const remoteUser&) const = default;
};

// A tunnel as the gateway returns it.
struct remoteTunnel {
  std::string ID;
  std::string Name;
  std::string Protocol;  // "tcp", "udp" or "http"
  std::string LocalHost;
  int64_t LocalPort = 0;
  std::string LocalURL;
  std::optional<bool> Enabled;  // disabled only when present and false
  int64_t PublicPort = 0;
  std::string PublicHost;
  bool TokenRevoked = false;
  std::string Status;
  Timestamp CreatedAt;
  Timestamp LastSeen;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("id", &remoteTunnel::ID),
        json::field("name", &remoteTunnel::Name),
        json::field("protocol", &remoteTunnel::Protocol),
        json::field("local_host", &remoteTunnel::LocalHost),
        json::field("local_port", &remoteTunnel::LocalPort),
        json::field("local_url", &remoteTunnel::LocalURL),
        json::fieldOmitEmpty("enabled", &remoteTunnel::Enabled),
        json::field("public_port", &remoteTunnel::PublicPort),
        json::field("public_host", &remoteTunnel::PublicHost),
        json::field("token_revoked", &remoteTunnel::TokenRevoked),
        json::field("status", &remoteTunnel::Status),
        json::field("created_at", &remoteTunnel::CreatedAt),
        json::field("last_seen", &remoteTunnel::LastSeen),
    };
  }
  bool disabled() const { return Enabled.has_value() && !*Enabled; }
  bool operator==(const remoteTunnel&) const = default;
};

// The JSON snapshot of one engine run.
struct runStatus {
  std::string Status;  // "starting", "running", "stopped" or "error"
  Timestamp Since;
  int64_t PID = 0;
  int64_t Restarts = 0;
  std::string LastError;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("status", &runStatus::Status),
        json::field("since", &runStatus::Since),
        json::field("pid", &runStatus::PID),
        json::field("restarts", &runStatus::Restarts),
        json::fieldOmitEmpty("last_error", &runStatus::LastError),
    };
  }
  bool operator==(const runStatus&) const = default;
};

// What this machine adds to a tunnel of the document.
struct tunnelLocalState {
  bool TokenSaved = false;            // the token store yields a non-empty token
  bool AutoStart = false;             // in cfg.AutoStart; left out when false
  std::optional<runStatus> RunState;  // left out when the tunnel has no run

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("token_saved", &tunnelLocalState::TokenSaved),
        json::fieldOmitEmpty("auto_start", &tunnelLocalState::AutoStart),
        json::fieldOmitEmpty("run_state", &tunnelLocalState::RunState),
    };
  }
  bool operator==(const tunnelLocalState&) const = default;
};

}  // namespace orvane
