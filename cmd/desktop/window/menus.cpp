// What the tray icon's menu, the tunnel list's context menu and the failure notices do in the
// window object. Which items the menus hold is decided in tray.cpp; the host shows them.
#include <memory>
#include <string>
#include <utility>

#include "runner/run.h"
#include "runner/supervisor.h"
#include "window/desktop.h"
#include "window/messages.h"

namespace orvane {

namespace id = control_id;

namespace {

const nativeTunnel* findTunnel(const windowModel& m, std::string_view tunnelID) {
  for (const nativeTunnel& t : m.state.Tunnels) {
    if (t.ID == tunnelID) return &t;
  }
  return nullptr;
}

}  // namespace

void nativeDesktop::toggleRun(std::string_view tunnelID) {
  const nativeTunnel* found = findTunnel(model_, tunnelID);
  if (model_.busy || found == nullptr) return;
  const nativeTunnel t = *found;
  const bool active = runActive(t);
  if (!active && !canStart(t)) return;
  std::optional<std::string> route = tunnelRoute(t.ID, active ? "/stop" : "/start");
  if (!route) return setStatus(window_text::kBadTunnelID);
  begin(active ? requestKind::stop : requestKind::start, std::move(*route), "POST");
}

void nativeDesktop::setAutoStart(std::string_view tunnelID, bool on) {
  if (model_.busy || findTunnel(model_, tunnelID) == nullptr) return;
  std::optional<std::string> route = tunnelRoute(tunnelID, "/autostart");
  if (!route) return setStatus(window_text::kBadTunnelID);
  begin(requestKind::autostart, std::move(*route), "POST", json::Value{{"enabled", on}});
}

std::vector<failureNotice> nativeDesktop::lookAtRuns(std::chrono::steady_clock::time_point now) {
  std::vector<runLook> runs;
  for (const nativeTunnel& t : model_.state.Tunnels) {
    std::shared_ptr<run> r = findRun(app_, t.ID);
    if (!r) continue;
    runs.push_back(runLook{t.ID, t.Name, r, r->snapshot(), r->restartPending()});
  }
  return failures_.look(runs, now);
}

void nativeDesktop::applyUpdate() {
  if (model_.busy || !model_.state.Update) return;
  begin(requestKind::update, "update", "POST");
}

std::vector<failureNotice> nativeDesktop::lookAtUpdate() {
  std::optional<releaseManifest> offered;
  {
    MutexLock lock(app_.mu);
    offered = app_.update;
  }
  if (offered) {
    model_.state.Update = nativeUpdate{offered->Version};
  } else {
    model_.state.Update.reset();
  }
  std::vector<failureNotice> notices = std::move(updateNotices_);
  updateNotices_.clear();
  if (offered && offered->Version != announcedUpdate_) {
    announcedUpdate_ = offered->Version;
    notices.push_back(updateReadyNotice(offered->Version));
  }
  return notices;
}

void nativeDesktop::showTunnelLog(std::string_view tunnelID) {
  const std::vector<nativeTunnel>& tunnels = model_.state.Tunnels;
  for (size_t i = 0; i < tunnels.size(); ++i) {
    if (tunnels[i].ID != tunnelID) continue;
    controls_.selectListItem(static_cast<int>(i));
    updateButtons();
    if (model_.busy) return showPage(page_name::kLogs);
    return action(id::kViewLog);
  }
}

}  // namespace orvane
