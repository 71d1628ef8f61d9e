// Every call to the gateway's web API: URL below the web base and "/api/v1", JSON body, bearer
// token, a 25 s limit for the whole exchange, at most 4 MiB of reply read, the reply envelope
// unwrapped, and one error whose text the user sees unchanged.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "state/app.h"
#include "state/records.h"

namespace orvane {

// What one gateway request needs of the client's state, copied so no lock is held during it.
struct gatewayAccess {
  std::string webBase;  // cfg.WebBase
  std::string token;    // bearer token; empty sends no "Authorization"
};

// cfg.WebBase with `token`, or with the current session's token (jwt) when `token` is empty;
// copied under a.mu.
gatewayAccess sessionAccess(app& a, std::string_view token = {}) EXCLUDES(a.mu);

inline constexpr std::chrono::milliseconds kGatewayTimeout{25000};
inline constexpr size_t kGatewayMaxReply = 4 << 20;

// The envelope of every reply body of the API.
struct apiEnvelope {
  bool Success = false;
  json::Value Data;  // kept undecoded; null when absent
  std::string Error;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("success", &apiEnvelope::Success),
        json::field("data", &apiEnvelope::Data),
        json::field("error", &apiEnvelope::Error),
    };
  }
};

// The payload of the sign-in reply.
struct loginData {
  remoteUser User;
  std::string Token;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("user", &loginData::User),
                      json::field("token", &loginData::Token)};
  }
};

// The payload of the create and rotate replies: the tunnel and its new plain token.
struct tokenTunnel : remoteTunnel {
  std::string AuthToken;

  static constexpr auto jsonFields() {
    return std::tuple_cat(remoteTunnel::jsonFields(),
                          std::tuple{json::field("auth_token", &tokenTunnel::AuthToken)});
  }
};

// What a reply's status says of a failure: 401 and 403 are the gateway's refusal of the
// credentials, 429 and 5xx a gateway that is busy or away for a while, anything else says
// nothing.
faultKind replyFault(int status);

// The API base: the web base without trailing "/" followed by "/api/v1".
std::string apiBase(std::string_view webBase);

// Sends one request and returns the envelope's "data" (null when absent) when the gateway
// reports success. Failures say their kind: network when no whole reply came, else that of
// replyFault for the reply's status. `body` is sent as compact JSON (no body and no Content-Type
// without it). Takes no lock. The time limit is a parameter for tests; callers use the default.
Result<json::Value> remoteCall(const gatewayAccess& to, std::string_view method,
                               std::string_view path, const std::optional<json::Value>& body,
                               std::chrono::milliseconds timeout = kGatewayTimeout);

// remoteCall, then the payload decoded into target (when given and the payload is present).
template <class T>
Status remoteJSON(const gatewayAccess& to, std::string_view method, std::string_view path,
                  const std::optional<json::Value>& body, T* target) {
  Result<json::Value> data = remoteCall(to, method, path, body);
  if (!data.ok()) return data.error();
  if (target != nullptr) return json::decodeValue(std::move(data).value(), *target);
  return {};
}

// For calls whose payload is ignored.
inline Status remoteJSON(const gatewayAccess& to, std::string_view method, std::string_view path,
                         const std::optional<json::Value>& body = std::nullopt) {
  return remoteCall(to, method, path, body).status();
}

}  // namespace orvane
