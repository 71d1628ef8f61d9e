#include "gateway/session.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/app.h"
#include "core/secrets.h"
#include "gateway/remote_json.h"
#include "runner/run.h"

namespace orvane {
namespace {

// The fields whose change makes a running engine out of date.
bool changed(const remoteTunnel& before, const remoteTunnel& after) {
  return before.Name != after.Name || before.Protocol != after.Protocol || before.LocalHost != after.LocalHost ||
         before.LocalPort != after.LocalPort || before.LocalURL != after.LocalURL;
}

}  // namespace

void restoreSession(app& a) {
  std::string remembered;
  bool usernameEmpty;
  {
    std::lock_guard<std::mutex> lock(a.mu);
    remembered = a.cfg.RememberToken;
    usernameEmpty = a.cfg.Username.empty();
  }
  if (remembered.empty()) return;
  Result<std::string> token = unprotectSecret(remembered);
  if (!token.ok() || token.value().empty()) return;

  remoteUser user;
  if (!remoteJSON(a, "GET", "/profile", std::nullopt, &user, token.value()).ok()) return;
  if (user.MustChangePassword) return;
  {
    std::lock_guard<std::mutex> lock(a.mu);
    a.jwt = token.value();
    a.user = user;
    if (usernameEmpty) a.cfg.Username = user.Username;
    (void)a.save();
  }
  (void)loadTunnels(a);
}

Status loadTunnels(app& a) {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(a.mu);
    token = a.jwt;
  }
  if (token.empty()) return {};

  std::vector<remoteTunnel> list;
  if (Status s = remoteJSON(a, "GET", "/tunnels", std::nullopt, &list, token); !s.ok()) return s;
  std::map<std::string, std::string> tokens;
  if (Status s = remoteJSON(a, "POST", "/tunnels/sync", std::nullopt, &tokens, token); !s.ok()) {
    return Error::wrap("không thể đồng bộ token tunnel: ", s.error());
  }

  Status result;
  std::vector<std::shared_ptr<run>> toStop;
  {
    std::lock_guard<std::mutex> lock(a.mu);
    std::vector<std::string> stopList;
    [&] {
      if (a.jwt != token) {
        result = Error("phiên đăng nhập đã thay đổi");
        return;
      }
      std::map<std::string, const remoteTunnel*> index;  // a later duplicate wins
      for (const remoteTunnel& t : list) index[t.ID] = &t;
      auto known = [&](const std::string& id) { return index.count(id) != 0; };

      for (const remoteTunnel& current : a.tunnels) {
        auto it = index.find(current.ID);
        if (it == index.end() || changed(current, *it->second) || it->second->disabled()) {
          stopList.push_back(current.ID);
        }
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
      for (const auto& [id, r] : a.runs) {
        if (!known(id)) stopList.push_back(id);
      }
      std::erase_if(a.cfg.AutoStart, [&](const std::string& id) { return !known(id); });
      if (!known(a.cfg.LastSelected)) a.cfg.LastSelected.clear();

      for (remoteTunnel& t : list) {
        if (t.disabled()) stopList.push_back(t.ID);
        auto given = tokens.find(t.ID);
        std::string plain = given == tokens.end() ? std::string() : given->second;
        if (t.TokenRevoked || plain.empty()) {
          t.TokenRevoked = true;
          forgetTunnelToken(a, t.ID);
          stopList.push_back(t.ID);
          continue;
        }
        std::string stored = tunnelTokenLocked(a, t.ID);
        if (plain == stored) continue;
        if (!stored.empty()) stopList.push_back(t.ID);
        Result<std::string> protectedText = protectSecret(plain);
        if (!protectedText.ok()) {
          result = Error::wrap("không thể bảo vệ token: ", protectedText.error());
          return;
        }
        a.cfg.TunnelTokens[t.ID] = protectedText.value();
        tunnelTokenCache(a, t.ID, plain);
      }
      a.tunnels = std::move(list);
      result = a.save();
    }();
    for (const std::string& id : stopList) {
      auto it = a.runs.find(id);
      if (it == a.runs.end()) continue;
      toStop.push_back(it->second);
      a.runs.erase(it);
    }
  }
  // Stopping waits for process trees to end, so it happens after mu is released.
  for (auto& r : toStop) r->stop();
  return result;
}

}  // namespace orvane
