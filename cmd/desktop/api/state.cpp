#include "api/state.h"

#include <algorithm>

#include "api/api.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/secrets.h"

namespace orvane {

std::string formatUptime(std::chrono::nanoseconds elapsed) {
  int64_t ns = elapsed.count();
  if (ns < 0) ns = 0;
  int64_t total = (ns + 500000000) / 1000000000;
  int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s) + "s";
  return out;
}

std::string stateDocumentLocked(app& a) {
  json::Writer w;
  w.reserve(512 + a.tunnels.size() * 400);
  w.beginObject();
  w.key("engine_error");
  w.string(a.engineError);
  w.key("engine_ready");
  w.boolean(a.engineReady);
  w.key("saved_session");
  w.boolean(!a.cfg.RememberToken.empty());
  w.key("server");
  w.string(a.cfg.Server);
  w.key("tunnels");
  w.beginArray();
  for (size_t i = 0; i < a.tunnels.size(); ++i) {
    // The fields of tunnelState: the gateway's record, encoded when the list was set, then the
    // local flags.
    const remoteTunnel& t = a.tunnels[i];
    tunnelLocalState local;
    local.TokenSaved = !tunnelTokenLocked(a, t.ID).empty();
    local.AutoStart =
        std::find(a.cfg.AutoStart.begin(), a.cfg.AutoStart.end(), t.ID) != a.cfg.AutoStart.end();
    local.RunState = runStatusLocked(a, t.ID);
    w.beginObject();
    w.members(a.tunnels.membersJSON(i));
    json::Codec<tunnelLocalState>::writeFields(w, local);
    w.endObject();
  }
  w.endArray();
  w.key("uptime");
  w.string(formatUptime(std::chrono::steady_clock::now() - a.startedClock));
  w.key("user");
  json::Codec<std::optional<remoteUser>>::write(w, a.user);
  w.key("web_base");
  w.string(a.cfg.WebBase);
  w.endObject();
  return w.take();
}

void handleState(app& a, responseRecorder& w) {
  MutexLock lock(a.mu);
  writeJSONText(w, 200, stateDocumentLocked(a));
}

Result<nativeState> decodeNativeState(std::string_view text) {
  nativeState s;
  if (Status st = json::decode(text, s); !st.ok()) return st.error();
  return s;
}

}  // namespace orvane
