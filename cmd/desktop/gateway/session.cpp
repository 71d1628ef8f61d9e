#include "gateway/session.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/log.h"
#include "gateway/messages.h"
#include "gateway/remote_json.h"
#include "gateway/restore.h"
#include "runner/engine_args.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/secrets.h"

namespace orvane {
namespace {

// Merges a fetched list and its tokens into a (see loadTunnels) and names the tunnels whose runs
// must stop in `stop`.
Status mergeTunnelsLocked(app& a, std::vector<remoteTunnel> list,
                          const std::map<std::string, std::string>& tokens,
                          std::set<std::string>& stop) REQUIRES(a.mu) {
  std::map<std::string, const remoteTunnel*> index;  // a later duplicate wins
  for (const remoteTunnel& t : list) index[t.ID] = &t;
  auto known = [&](const std::string& id) { return index.count(id) != 0; };

  for (const remoteTunnel& current : a.tunnels) {
    auto it = index.find(current.ID);
    if (it == index.end() || !sameCommandLine(current, *it->second) || it->second->disabled())
      stop.insert(current.ID);
  }
  for (auto it = a.cfg.TunnelTokens.begin(); it != a.cfg.TunnelTokens.end();) {
    if (known(it->first)) {
      ++it;
      continue;
    }
    if (a.cache) a.cache->erase(it->first);
    it = a.cfg.TunnelTokens.erase(it);
  }
  if (a.cache) std::erase_if(*a.cache, [&](const auto& e) { return !known(e.first); });
  std::erase_if(a.cfg.AutoStart, [&](const std::string& id) { return !known(id); });
  if (!known(a.cfg.LastSelected)) a.cfg.LastSelected.clear();

  for (remoteTunnel& t : list) {
    if (t.disabled()) stop.insert(t.ID);
    auto given = tokens.find(t.ID);
    std::string plain = given == tokens.end() ? std::string() : given->second;
    if (t.TokenRevoked || plain.empty()) {
      t.TokenRevoked = true;
      forgetTunnelToken(a, t.ID);
      stop.insert(t.ID);
      continue;
    }
    std::string stored = tunnelTokenLocked(a, t.ID);
    if (plain == stored) continue;
    if (!stored.empty()) stop.insert(t.ID);
    Result<std::string> protectedText = protectSecret(plain);
    if (!protectedText.ok())
      return Error::wrap(gateway_text::kTokenProtectFailed, protectedText.error());
    a.cfg.TunnelTokens[t.ID] = protectedText.value();
    tunnelTokenCache(a, t.ID, plain);
  }
  a.tunnels = std::move(list);
  return a.save();
}

// A refusal of the live session (it expired while tunnels run) is noted once: the runs go on,
// nobody is signed out, and the window tells the user.
Status noteRefusal(app& a, const gatewayAccess& session, Status s) {
  if (s.error().kind() != faultKind::refused || sessionAccess(a).token != session.token) return s;
  if (noteSessionRefused(a)) logLine("[desktop] the gateway refused the session: " + s.text());
  return s;
}

}  // namespace

void autoStartTunnels(app& a) {
  std::vector<std::string> marked;
  {
    MutexLock lock(a.mu);
    marked = a.cfg.AutoStart;
  }
  for (const std::string& id : marked) {
    Status s = start(a, id, [&a] { return loadTunnels(a); });
    if (s.ok()) continue;
    std::string name = id;
    {
      MutexLock lock(a.mu);
      if (const remoteTunnel* t = a.tunnels.find(id)) name = t->Name;
    }
    logLine("[desktop] auto-start " + name + ": " + s.text());
  }
}

Status loadTunnels(app& a) {
  gatewayAccess session = sessionAccess(a);
  if (session.token.empty()) return {};

  std::vector<remoteTunnel> list;
  if (Status s = remoteJSON(session, "GET", "/tunnels", std::nullopt, &list); !s.ok())
    return noteRefusal(a, session, s);
  std::map<std::string, std::string> tokens;
  if (Status s = remoteJSON(session, "POST", "/tunnels/sync", std::nullopt, &tokens); !s.ok()) {
    return noteRefusal(a, session, Error::wrap(gateway_text::kTokenSyncFailed, s.error()));
  }

  Status result;
  std::vector<std::shared_ptr<run>> toStop;
  {
    MutexLock lock(a.mu);
    if (a.jwt != session.token) {
      result = Error(std::string(gateway_text::kSessionChanged));
    } else {
      std::set<std::string> listed, stop;
      for (const remoteTunnel& t : list) listed.insert(t.ID);
      result = mergeTunnelsLocked(a, std::move(list), tokens, stop);
      // Runs of tunnels the gateway no longer lists stop too.
      toStop = takeRunsLocked(
          a, [&](const std::string& id) { return stop.count(id) != 0 || listed.count(id) == 0; });
    }
  }
  stopRuns(toStop);
  return result;
}

}  // namespace orvane
