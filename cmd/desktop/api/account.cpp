/*
 * Handles sign-in, sign-out, the gateway addresses and the notification switch for the local API.
 * Handlers that take a body decode and check it before they touch the app. Session and
 * configuration fields are shared through the app, so they change under a.mu and are saved while
 * it is still held. Stopping runs, calling the gateway, loading tunnels and building the state
 * document happen outside that lock.
 */
#include "api/account.h"

#include "api/api.h"
#include "api/messages.h"
#include "api/state.h"
#include "base/strings.h"
#include "gateway/remote_json.h"
#include "gateway/session.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/secrets.h"
#include "state/validate.h"

namespace orvane {
void handleLogin(app& a, responseRecorder& w, const request& r) {
  loginRequest req;
  if (!decodeRequestBody(r, req)) return writeError(w, 400, api_text::kInvalidRequest);
  std::string username(trimSpace(req.Username));
  if (username.empty() || req.Password.empty())
    return writeError(w, 400, api_text::kCredentialsRequired);

  {
    // A sign-in at the keyboard ends the tries of a remembered one.
    MutexLock lock(a.mu);
    ++a.sessionChanges;
  }
  loginData data;
  json::Value body = {{"password", req.Password}, {"username", username}};
  if (Status s = remoteJSON(sessionAccess(a), "POST", "/auth/login", body, &data); !s.ok())
    return writeError(w, 401, s.text());
  // Refused before the session fields are written, so the token just received is dropped and a.jwt
  // and a.user stay as they were.
  if (data.User.MustChangePassword) {
    return writeError(w, 403,
                      std::string(api_text::kMustChangePasswordBefore) +
                          std::string(trimTrailingSlashes(a.currentWebBase())) +
                          std::string(api_text::kMustChangePasswordAfter));
  }

  // Comes after the gateway has accepted the credentials, so a mistyped password leaves running
  // tunnels alone.
  stopAll(a);
  Status remembered;
  {
    MutexLock lock(a.mu);
    a.jwt = data.Token;
    a.user = data.User;
    a.sessionRefused = false;
    a.cfg.Username = data.User.Username;
    a.cfg.TunnelTokens.clear();
    a.cache.emplace();
    // Cleared before the branch, so neither a sign-in without "remember" nor a failed protection
    // keeps the previous session's token in memory.
    a.cfg.RememberToken.clear();
    if (req.Remember) {
      Result<std::string> p = protectSecret(data.Token);
      if (p.ok()) a.cfg.RememberToken = p.value();
      Status saved = a.saveLocked();
      // Saves even when the token could not be protected, because the new user name and the
      // emptied tunnel tokens belong in the file too. The protection error then takes precedence
      // over the result of the save.
      remembered = p.ok() ? saved : Status(p.error());
      // A session counts as remembered only once its token is in the file: the state document's
      // "saved_session" tells what the next start will find. (The file may still hold an older
      // session's token; the next save that succeeds removes it.)
      if (!remembered.ok()) {
        a.cfg.RememberToken.clear();
        remembered = Error::wrap(api_text::kSignInNotRemembered, remembered.error());
      }
    } else {
      a.saveOrLogLocked();
    }
  }
  // Signed in either way, as after a failed synchronisation: the reply tells what did not work.
  Status synchronised = loadTunnels(a);
  if (!remembered.ok()) return writeError(w, 500, remembered.text());
  if (!synchronised.ok()) return writeError(w, 502, synchronised.text());
  handleState(a, w);
}

void handleLogout(app& a, responseRecorder& w) {
  stopAll(a);
  {
    MutexLock lock(a.mu);
    ++a.sessionChanges;
    a.jwt.clear();
    a.user.reset();
    a.sessionRefused = false;
    a.cfg.RememberToken.clear();
    a.cfg.TunnelTokens.clear();
    a.cache.emplace();
    a.tunnels.clear();
    a.saveOrLogLocked();
  }
  writeJSON(w, 200, json::okObject());
}

void handleSettings(app& a, responseRecorder& w, const request& r) {
  settingsRequest req;
  if (!decodeRequestBody(r, req)) return writeError(w, 400, api_text::kInvalidRequest);
  std::string server(trimSpace(req.Server));
  std::string webBase(trimTrailingSlashes(trimSpace(req.WebBase)));
  if (Status s = validateServer(server); !s.ok()) return writeError(w, 400, s.text());
  if (Status s = validateWebBase(webBase); !s.ok()) return writeError(w, 400, s.text());

  Status saved;
  {
    MutexLock lock(a.mu);
    // Tested under the same lock as the assignments below, so no session can be stored between the
    // two.
    if (!a.jwt.empty() || !a.cfg.RememberToken.empty())
      return writeError(w, 409, api_text::kSignOutBeforeSettings);
    // Has to be computed before the assignments; afterwards both sides would be equal and
    // engineReady would never be dropped.
    bool differs = server != a.cfg.Server || webBase != a.cfg.WebBase;
    a.cfg.Server = server;
    a.cfg.WebBase = webBase;
    if (differs) a.engineReady = false;
    saved = a.saveLocked();
  }
  if (!saved.ok()) return writeError(w, 500, saved.text());
  handleState(a, w);
}

void handleNotifications(app& a, responseRecorder& w, const request& r) {
  notificationsRequest req;
  // The optional tells a missing key from false: {} is refused, while {"notify_connections":
  // false} turns the notices off.
  if (!decodeRequestBody(r, req) || !req.NotifyConnections)
    return writeError(w, 400, api_text::kInvalidRequest);
  Status saved;
  {
    MutexLock lock(a.mu);
    a.cfg.NotifyConnections = *req.NotifyConnections;
    saved = a.saveLocked();
  }
  if (!saved.ok()) return writeError(w, 500, saved.text());
  handleState(a, w);
}

}  // namespace orvane
