// Records exchanged with the gateway and shown in API replies. Field names mirror their JSON keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// A tunnel's protocol. `unknown` stands for a word this client does not know (a newer gateway's,
// or a typing error in a request): such a tunnel is listed, but its command line is refused
// (runner_text::kBadProtocol), and a request to create one too (api_text::kBadProtocol).
enum class tunnelProtocol { tcp, udp, http, unknown };

// The word of each protocol, as the gateway, the control API, the state document and
// "config.json" write it: the one table both directions use, in the order of the enumerators.
inline constexpr std::pair<tunnelProtocol, std::string_view> kProtocolWords[] = {
    {tunnelProtocol::tcp, "tcp"},
    {tunnelProtocol::udp, "udp"},
    {tunnelProtocol::http, "http"},
};

constexpr bool protocolWordsInOrder() {
  for (size_t i = 0; i < std::size(kProtocolWords); ++i) {
    if (static_cast<size_t>(kProtocolWords[i].first) != i) return false;
  }
  return std::size(kProtocolWords) == static_cast<size_t>(tunnelProtocol::unknown);
}
static_assert(protocolWordsInOrder(), "kProtocolWords names every known protocol once, in order");

// The protocol's word; empty for tunnelProtocol::unknown, which has none.
constexpr std::string_view protocolWord(tunnelProtocol p) {
  if (p == tunnelProtocol::unknown) return {};
  return kProtocolWords[static_cast<size_t>(p)].second;
}

// The protocol a word names, exactly (lower case); tunnelProtocol::unknown for any other text.
constexpr tunnelProtocol protocolOfWord(std::string_view word) {
  for (const auto& [protocol, w] : kProtocolWords) {
    if (w == word) return protocol;
  }
  return tunnelProtocol::unknown;
}

namespace json {

// A protocol is written as its word and read from any text (see protocolOfWord).
template <>
struct Codec<tunnelProtocol> {
  static void write(Writer& w, tunnelProtocol v) { w.string(protocolWord(v)); }
  static bool empty(tunnelProtocol) { return false; }
  static Status read(Value& v, tunnelProtocol& out, std::string_view key) {
    if (!v.is_string()) return typeError(v, key, "string");
    out = protocolOfWord(v.get_ref<const std::string&>());
    return {};
  }
};

}  // namespace json

// A tunnel as the gateway returns it.
struct remoteTunnel {
  std::string ID;
  std::string Name;
  tunnelProtocol Protocol = tunnelProtocol::unknown;  // also when the JSON has none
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

// Where a run is in its life: created and not yet launched, a process started, stopped on
// request, or failed (an unexpected exit waiting for its relaunch, or a launch that failed).
enum class runState { starting, running, stopped, error };

// The word of each run state, as the state document and the "logs" reply write it: the one
// table both directions use, in the order of the enumerators.
inline constexpr std::pair<runState, std::string_view> kRunStateWords[] = {
    {runState::starting, "starting"},
    {runState::running, "running"},
    {runState::stopped, "stopped"},
    {runState::error, "error"},
};

constexpr bool runStateWordsInOrder() {
  for (size_t i = 0; i < std::size(kRunStateWords); ++i) {
    if (static_cast<size_t>(kRunStateWords[i].first) != i) return false;
  }
  return std::size(kRunStateWords) == static_cast<size_t>(runState::error) + 1;
}
static_assert(runStateWordsInOrder(), "kRunStateWords names every run state once, in order");

constexpr std::string_view runStateWord(runState s) {
  return kRunStateWords[static_cast<size_t>(s)].second;
}

// The state a word names; a word this client does not write reads as runState::stopped, the
// state every rule of the window treats such a word as (not active, not running, no failure).
constexpr runState runStateOfWord(std::string_view word) {
  for (const auto& [state, w] : kRunStateWords) {
    if (w == word) return state;
  }
  return runState::stopped;
}

namespace json {

// A run state is written as its word and read from any text (see runStateOfWord).
template <>
struct Codec<runState> {
  static void write(Writer& w, runState v) { w.string(runStateWord(v)); }
  static bool empty(runState) { return false; }
  static Status read(Value& v, runState& out, std::string_view key) {
    if (!v.is_string()) return typeError(v, key, "string");
    out = runStateOfWord(v.get_ref<const std::string&>());
    return {};
  }
};

}  // namespace json

// The JSON snapshot of one engine run.
struct runStatus {
  runState Status = runState::stopped;  // also when the JSON has no word (see runStateOfWord)
  Timestamp Since;
  int64_t PID = 0;
  int64_t Restarts = 0;
  std::string LastError;
  // Whether the tunnel's local service answered the last look at it while the run was active
  // (lookAtLocalSides); none before the first look.
  std::optional<bool> LocalOK;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("status", &runStatus::Status),
        json::field("since", &runStatus::Since),
        json::field("pid", &runStatus::PID),
        json::field("restarts", &runStatus::Restarts),
        json::fieldOmitEmpty("last_error", &runStatus::LastError),
        json::fieldOmitEmpty("local_ok", &runStatus::LocalOK),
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
