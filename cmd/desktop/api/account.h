// Sign-in, sign-out and the gateway addresses.
#pragma once

#include "api/http.h"
#include "base/json.h"

namespace orvane {

class app;

struct loginRequest {
  std::string Username;  // trimmed before use
  std::string Password;  // used exactly as sent
  bool Remember = false;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("username", &loginRequest::Username),
                      json::field("password", &loginRequest::Password),
                      json::field("remember", &loginRequest::Remember)};
  }
};

struct settingsRequest {
  std::string Server;
  std::string WebBase;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("server", &settingsRequest::Server),
                      json::field("web_base", &settingsRequest::WebBase)};
  }
};

// POST "login": exchanges the credentials for a session at the gateway, optionally remembers
// the session token (protected), and synchronises the tunnels. Once the gateway has accepted the
// credentials the client stays signed in whatever fails next, and the reply names the first
// failure: 500 when the token to remember could not be protected or written to "config.json"
// (the session is then not remembered, and the state document's "saved_session" is false), else
// 502 when the synchronisation failed.
void handleLogin(app& a, responseRecorder& w, const request& r);

// POST "logout": forgets the session and every tunnel token locally; the gateway is not told.
void handleLogout(app& a, responseRecorder& w);

struct notificationsRequest {
  std::optional<bool> NotifyConnections;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("notify_connections", &notificationsRequest::NotifyConnections)};
  }
};

// POST "notifications" {"notify_connections": bool}: turns the window's connection notices on or
// off, signed in or not, kept in "config.json"; answers with the state document.
void handleNotifications(app& a, responseRecorder& w, const request& r);

// POST "settings": changes the gateway addresses while no session exists or is remembered.
void handleSettings(app& a, responseRecorder& w, const request& r);

}  // namespace orvane
