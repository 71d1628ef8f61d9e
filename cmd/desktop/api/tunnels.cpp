#include "api/tunnels.h"

#include <algorithm>
#include <optional>

#include "api/api.h"
#include "api/check.h"
#include "api/messages.h"
#include "api/state.h"
#include "base/strings.h"
#include "gateway/remote_json.h"
#include "gateway/session.h"
#include "runner/messages.h"
#include "runner/run.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/secrets.h"
#include "state/validate.h"

namespace orvane {
namespace {

// Replies with the state document after a synchronisation, or 502 with its error.
void syncAndReply(app& a, responseRecorder& w) {
  if (Status s = loadTunnels(a); !s.ok()) return writeError(w, 502, s.text());
  handleState(a, w);
}

void storeToken(app& a, const std::string& id, const std::string& token) {
  MutexLock lock(a.mu);
  storeTunnelToken(a, id, token);
}

void forgetToken(app& a, const std::string& id) {
  MutexLock lock(a.mu);
  forgetTunnelToken(a, id);
  a.saveOrLog();
}

void replyLogs(app& a, responseRecorder& w, const std::string& id) {
  logsReply reply;
  if (std::shared_ptr<run> r = findRun(a, id)) {
    reply.Lines = r->logs();
    reply.Status = r->snapshot().Status;
  }
  writeJSONText(w, 200, json::encode(reply));
}

// Marks the tunnel to be started after every restored sign-in, or unmarks it. Marking stores the
// record's command-line fields with the mark, also for a tunnel already marked: the user has seen
// the tunnel as it is now.
void markAutoStart(app& a, responseRecorder& w, const request& r, const std::string& id) {
  autoStartRequest req;
  bool valid = decodeRequestBody(r, req) && req.Enabled.has_value();
  Status saved;
  {
    MutexLock lock(a.mu);
    const remoteTunnel* t = a.tunnels.find(id);
    if (t == nullptr) return writeError(w, 404, runner_text::kTunnelNotFound);
    if (!valid) return writeError(w, 400, api_text::kInvalidRequest);
    std::vector<std::string>& marked = a.cfg.AutoStart;
    bool isMarked = std::find(marked.begin(), marked.end(), id) != marked.end();
    bool changed = false;
    if (*req.Enabled) {
      if (!isMarked) marked.push_back(id);
      changed = confirmAutoStartLocked(a, *t) || !isMarked;
    } else {
      std::erase(marked, id);
      changed = a.cfg.AutoStartFields.erase(id) != 0 || isMarked;
    }
    if (changed) saved = a.save();
  }
  if (!saved.ok()) return writeError(w, 500, saved.text());
  handleState(a, w);
}

// A start the user asked for. For a marked tunnel it confirms the record it started from as the
// one the auto-start may start.
void startByHand(app& a, responseRecorder& w, const std::string& id) {
  std::optional<remoteTunnel> admitted;
  Status s = start(
      a, id, [&a] { return loadTunnels(a); },
      [&admitted](const remoteTunnel& t) {
        admitted = t;
        return Status();
      });
  if (!s.ok()) return writeError(w, 400, s.text());
  {
    MutexLock lock(a.mu);
    if (admitted && confirmAutoStartLocked(a, *admitted)) a.saveOrLog();
  }
  handleState(a, w);
}

// The tunnel a route's segment names: an id of the list first, then the one tunnel of that name
// (letter case aside), so a caller that knows only the name asks once. A name that several
// tunnels share is refused with their ids; a segment that names nothing is passed on as an id,
// for the action to answer as it does for an unknown one.
Result<std::string> tunnelOfSegment(app& a, const std::string& segment) {
  MutexLock lock(a.mu);
  if (a.tunnels.find(segment) != nullptr) return segment;
  const std::string wanted = toLowerUnicode(trimSpace(segment));
  std::vector<std::string> ids;
  for (const remoteTunnel& t : a.tunnels) {
    if (!wanted.empty() && toLowerUnicode(t.Name) == wanted) ids.push_back(t.ID);
  }
  if (ids.empty()) return segment;
  if (ids.size() == 1) return ids[0];
  std::string text = std::string(api_text::kSharedNameBefore) + std::to_string(ids.size()) +
                     std::string(api_text::kSharedNameMiddle) + segment +
                     std::string(api_text::kSharedNameAfter);
  for (size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : ", ") + ids[i];
  return Error(std::move(text));
}

}  // namespace

void handleCreateTunnel(app& a, responseRecorder& w, const request& r) {
  createTunnelRequest req;
  if (!decodeRequestBody(r, req)) return writeError(w, 400, api_text::kInvalidRequest);
  remoteTunnel t;
  t.Name = toLowerUnicode(trimSpace(req.Name));
  t.Protocol = protocolOfWord(toLowerASCII(trimSpace(req.Protocol)));
  t.LocalHost = req.LocalHost.empty() ? "127.0.0.1" : req.LocalHost;
  t.LocalPort = req.LocalPort;
  t.LocalURL = req.LocalURL;
  if (t.Protocol == tunnelProtocol::unknown) return writeError(w, 400, api_text::kBadProtocol);
  if (t.Protocol == tunnelProtocol::http) {
    Result<std::string> url = tunnelLocalURL(t);
    if (!url.ok()) return writeError(w, 400, url.error().text());
    Result<localURLParts> parts = parseLocalURL(url.value());
    if (!parts.ok()) return writeError(w, 400, parts.error().text());
    t.LocalURL = parts.value().url;
    t.LocalHost = parts.value().host;
    t.LocalPort = parts.value().port;
  } else if (!t.LocalURL.empty() || t.LocalPort < 1 || t.LocalPort > 65535) {
    return writeError(w, 400, api_text::kBadTCPUDPLocal);
  }

  // The gateway reads these keys in this order.
  json::Value body = json::Value::object();
  body["local_host"] = t.LocalHost;
  body["local_port"] = t.LocalPort;
  body["local_url"] = t.LocalURL;
  body["name"] = t.Name;
  body["protocol"] = std::string(protocolWord(t.Protocol));
  tokenTunnel created;
  if (Status s = remoteJSON(sessionAccess(a), "POST", "/tunnels", body, &created); !s.ok()) {
    return writeError(w, 400, s.text());
  }
  storeToken(a, created.ID, created.AuthToken);
  syncAndReply(a, w);
}

void handleTunnelAction(app& a, responseRecorder& w, const request& r, std::string_view rest) {
  if (rest.empty()) return writeError(w, 404, api_text::kNotFound);
  size_t slash = rest.find('/');
  Result<std::string> named = tunnelOfSegment(a, std::string(rest.substr(0, slash)));
  if (!named.ok()) return writeError(w, 409, named.error().text());
  const std::string id = std::move(named.value());
  std::string action;
  if (slash != std::string_view::npos) {
    std::string_view after = rest.substr(slash + 1);
    action = std::string(after.substr(0, after.find('/')));
  }
  const std::string& m = r.method;
  const std::string path = "/tunnels/" + escapePathSegment(id);

  if (action.empty() && m == "DELETE") {
    if (Status s = remoteJSON(sessionAccess(a), "DELETE", path); !s.ok())
      return writeError(w, 400, s.text());
    stop(a, id);
    forgetToken(a, id);
    (void)loadTunnels(a);  // the tunnel is gone at the gateway whatever the synchronisation says
    return handleState(a, w);
  }
  if (action == "rotate" && m == "POST") {
    stop(a, id);  // before the gateway is asked: the old token stops working there
    tokenTunnel rotated;
    if (Status s = remoteJSON(sessionAccess(a), "POST", path + "/token", std::nullopt, &rotated);
        !s.ok()) {
      return writeError(w, 400, s.text());
    }
    storeToken(a, id, rotated.AuthToken);
    return syncAndReply(a, w);
  }
  if (action == "revoke" && m == "POST") {
    if (Status s = remoteJSON(sessionAccess(a), "POST", path + "/token/revoke"); !s.ok())
      return writeError(w, 400, s.text());
    stop(a, id);
    forgetToken(a, id);
    return syncAndReply(a, w);
  }
  if (action == "start" && m == "POST") return startByHand(a, w, id);
  if (action == "stop" && m == "POST") {
    stop(a, id);
    return handleState(a, w);
  }
  if (action == "autostart" && m == "POST") return markAutoStart(a, w, r, id);
  if (action == "logs" && m == "GET") return replyLogs(a, w, id);
  if (action == "check" && m == "POST") return handleTunnelCheck(a, w, id);
  writeError(w, 404, api_text::kNotFound);
}

}  // namespace orvane
