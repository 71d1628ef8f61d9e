// The persisted settings record, the content of "config.json".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "state/records.h"

namespace orvane {

struct config {
  std::string Server;                               // engine's gateway: "host:port" or "wss://..."
  std::string WebBase;                              // gateway web API base URL
  std::string RememberToken;                        // protected session token, when remembered
  std::string Username;                             // last signed-in user name
  std::map<std::string, std::string> TunnelTokens;  // tunnel id -> protected token
  std::vector<std::string> AutoStart;               // tunnel ids
  // Marked tunnel id -> the fields of its engine's command line (commandLineFields) when the user
  // last marked or started it: the auto-start starts it only while its record still has them.
  std::map<std::string, remoteTunnel> AutoStartFields;
  std::string LastSelected;  // tunnel id
  // The window's notice of a tunnel's first connection after a quiet while; written only once
  // the user turned it off or on again (absent: on).
  std::optional<bool> NotifyConnections;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("server", &config::Server),
        json::field("web_base", &config::WebBase),
        json::fieldOmitEmpty("remember_token", &config::RememberToken),
        json::fieldOmitEmpty("username", &config::Username),
        json::fieldOmitEmpty("tunnel_tokens", &config::TunnelTokens),
        json::fieldOmitEmpty("auto_start", &config::AutoStart),
        json::fieldOmitEmpty("auto_start_fields", &config::AutoStartFields),
        json::fieldOmitEmpty("last_selected", &config::LastSelected),
        json::fieldOmitEmpty("notify_connections", &config::NotifyConnections),
    };
  }
  bool operator==(const config&) const = default;
};

// Whether the connection notices are on (NotifyConnections, on when absent).
inline bool notifyConnections(const config& c) { return c.NotifyConnections.value_or(true); }

// Where a fresh install points (deployment values).
std::string defaultServer();   // default gateway host + ":8882"
std::string defaultWebBase();  // "https://" + default web host

// The settings a fresh install starts from.
config defaultConfig();

// The file's text: two-space indentation, no newline after the closing brace.
std::string encodeConfig(const config& c);

// Replaces an empty Server or WebBase (after trimming white space, and trailing "/" for WebBase)
// and the older default addresses with the current defaults. True when something changed.
bool migrateConfig(config& c);

// Writes data to path + ".tmp", makes it durable, and renames it over path. A failed rename
// removes the temporary file; a failed write may leave it behind.
Status writeFileAtomic(const std::string& path, std::string_view data);

}  // namespace orvane
