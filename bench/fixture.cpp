/*
 * Builds an application object in memory: default configuration, a signed-in user and n generated
 * tunnels, each with an entry in both the configuration's token map and the token cache. The
 * object's own mutex is held for the whole fill and released before the object is returned.
 */
#include "bench/fixture.h"

#include <string>

namespace orvane::bench {

std::unique_ptr<app> appWithTunnels(int n) {
  auto a = std::make_unique<app>();
  MutexLock lock(a->mu);
  a->cfg = defaultConfig();
  a->startedClock = std::chrono::steady_clock::now();
  a->jwt = "session";
  a->user = remoteUser{"u_1", "demo", "demo@example.com", "user", false};
  a->cache.emplace();
  const tunnelProtocol protocols[] = {tunnelProtocol::tcp, tunnelProtocol::udp,
                                      tunnelProtocol::http};
  std::vector<remoteTunnel> list;
  for (int i = 0; i < n; ++i) {
    remoteTunnel t;
    t.ID = "tn_" + std::to_string(100000 + i);
    t.Name = "tunnel-" + std::to_string(i);
    t.Protocol = protocols[i % 3];
    t.LocalHost = "127.0.0.1";
    // The remainder keeps a large n inside the valid port range, 20000 to 59999: tunnel 40001 gets
    // 20001 again, so local ports repeat beyond 40000 tunnels.
    t.LocalPort = 20000 + i % 40000;
    if (t.Protocol == tunnelProtocol::http)
      t.LocalURL = "http://127.0.0.1:" + std::to_string(t.LocalPort);
    if (i % 2 == 0) t.Enabled = true;
    t.PublicPort = 40000 + i % 20000;
    t.PublicHost = t.Name + ".tunnels.example:" + std::to_string(t.PublicPort);
    t.Status = i % 4 == 0 ? "active" : "inactive";
    t.CreatedAt = parseRFC3339("2026-11-01T08:30:00.125+07:00").value();
    t.LastSeen = parseRFC3339("2026-12-15T04:28:52Z").value();
    a->cfg.TunnelTokens[t.ID] = "dpapi:not-used-while-cached";
    (*a->cache)[t.ID] = "token-" + t.ID;
    list.push_back(std::move(t));
  }
  a->tunnels = std::move(list);
  lock.unlock();
  return a;
}

}  // namespace orvane::bench
