#include "gateway/session.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "gateway/messages.h"
#include "gateway/remote_json.h"
#include "gateway/restore.h"
#include "runner/engine_args.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/handover.h"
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
  const std::vector<std::string>& marked = a.cfg.AutoStart;
  std::erase_if(a.cfg.AutoStartFields, [&](const auto& e) {
    return std::find(marked.begin(), marked.end(), e.first) == marked.end();
  });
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

// The tunnels the program before an update ran, started again as the user had started them
// (the marked ones are started by their rule first); the release is then said once.
void startHandedOverRuns(app& a, const handedOverRuns& runs) {
  int started = 0;
  for (const std::string& id : runs.Running) {
    if (Status s = start(a, id, [&a] { return loadTunnels(a); }); !s.ok()) {
      logLine("[desktop] update: tunnel " + id + " not started again: " + s.text());
      continue;
    }
    ++started;
  }
  logLine(fmt::format("[desktop] update: now {}; {} of {} tunnels running again", runs.Version,
                      started, runs.Running.size()));
  MutexLock lock(a.mu);
  a.updatedTo = runs.Version;
}

void autoStartTunnels(app& a) {
  std::vector<std::string> marked;
  {
    MutexLock lock(a.mu);
    marked = a.cfg.AutoStart;
  }
  const std::optional<handedOverRuns> handedOver = takeHandedOverRuns(a.dir);
  for (const std::string& id : marked) {
    // The record the start went ahead with: the one stored with the mark, or for a mark without
    // fields the first one seen, which is then stored.
    std::optional<remoteTunnel> admitted;
    auto admit = [&a, &admitted](const remoteTunnel& t) -> Status {
      MutexLock lock(a.mu);
      auto stored = a.cfg.AutoStartFields.find(t.ID);
      if (stored != a.cfg.AutoStartFields.end() && !sameLocalSide(stored->second, t))
        return Error(std::string(gateway_text::kAutoStartChanged));
      admitted = t;
      return {};
    };
    Status s = start(
        a, id, [&a] { return loadTunnels(a); }, admit);
    if (s.ok()) {
      MutexLock lock(a.mu);
      if (admitted && confirmAutoStartLocked(a, *admitted)) a.saveOrLog();
      continue;
    }
    std::string name = id;
    {
      MutexLock lock(a.mu);
      if (const remoteTunnel* t = a.tunnels.find(id)) name = t->Name;
    }
    logLine("[desktop] auto-start " + name + ": " + s.text());
  }
  if (handedOver) startHandedOverRuns(a, *handedOver);
}

bool confirmAutoStartLocked(app& a, const remoteTunnel& t) {
  const std::vector<std::string>& marked = a.cfg.AutoStart;
  if (std::find(marked.begin(), marked.end(), t.ID) == marked.end()) return false;
  remoteTunnel fields = commandLineFields(t);
  auto [it, added] = a.cfg.AutoStartFields.try_emplace(t.ID, fields);
  if (added) return true;
  if (it->second == fields) return false;
  it->second = std::move(fields);
  return true;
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
