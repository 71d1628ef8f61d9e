#include "api/state.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "base/sorted_walk.h"
#include "runner/run.h"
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

namespace {

// What this machine adds to each tunnel of the list, by position in the list. The IDs are walked
// in ascending order beside the token cache, the start-up list and the run table: one pass over
// each instead of a search per tunnel.
struct localParts {
  std::vector<char> tokenSaved, autoStart;
  std::vector<run*> runs;
};

localParts localPartsLocked(app& a) REQUIRES(a.mu) {
  const std::vector<size_t>& order = a.tunnels.byID();
  std::vector<std::string_view> ids;
  ids.reserve(order.size());
  for (size_t i : order) ids.push_back(a.tunnels[i].ID);
  std::vector<char> saved = tunnelTokensSavedLocked(a, ids);
  std::vector<run*> runs = runsOfLocked(a, ids);
  std::vector<std::string_view> autoStart(a.cfg.AutoStart.begin(), a.cfg.AutoStart.end());
  std::sort(autoStart.begin(), autoStart.end());

  localParts parts;
  parts.tokenSaved.resize(order.size());
  parts.autoStart.resize(order.size());
  parts.runs.resize(order.size());
  walkSorted(ids, autoStart, [&](size_t k, auto it) {
    const size_t i = order[k];
    parts.tokenSaved[i] = saved[k];
    parts.autoStart[i] = it != autoStart.end();
    parts.runs[i] = runs[k];
  });
  return parts;
}

}  // namespace

std::string stateDocumentLocked(app& a) {
  const localParts parts = localPartsLocked(a);
  json::Writer w;
  w.reserve(512 + a.tunnels.size() * 400);
  w.beginObject();
  w.key("engine_error");
  w.string(a.engineError);
  w.key("engine_ready");
  w.boolean(a.engineReady);
  // Written only while they say something, so the document of a client without an outage stays
  // as it was.
  if (!a.restoreRetrying.empty()) {
    w.key("restore_retrying");
    w.string(a.restoreRetrying);
  }
  w.key("saved_session");
  w.boolean(!a.cfg.RememberToken.empty());
  w.key("server");
  w.string(a.cfg.Server);
  if (a.sessionRefused) {
    w.key("session_refused");
    w.boolean(true);
  }
  w.key("tunnels");
  w.beginArray();
  for (size_t i = 0; i < a.tunnels.size(); ++i) {
    // The fields of tunnelState: the gateway's record, encoded when the list was set, then the
    // local flags. The whole object is written again only when those flags or the run changed.
    tunnelLocalState local;
    local.TokenSaved = parts.tokenSaved[i];
    local.AutoStart = parts.autoStart[i];
    if (run* r = parts.runs[i]) local.RunState = r->snapshot();
    auto& written = a.tunnels.written(i);
    if (!written || written->local != local) {
      json::Writer object;
      object.beginObject();
      object.members(a.tunnels.membersJSON(i));
      json::Codec<tunnelLocalState>::writeFields(object, local);
      object.endObject();
      written = tunnelList::writtenObject{std::move(local), object.take()};
    }
    w.encoded(written->text);
  }
  w.endArray();
  if (a.update) {
    // A newer release that a trusted key signed; absent otherwise.
    w.key("update");
    w.beginObject();
    w.key("version");
    w.string(a.update->Version);
    w.endObject();
  }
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

}  // namespace orvane
