// What the tray icon's menu, the tunnel list's context menu and the failure notices do in the
// window object. Which items the menus hold is decided in tray.cpp; the host shows them.
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "runner/run.h"
#include "runner/supervisor.h"
#include "window/check_view.h"
#include "window/desktop.h"
#include "window/messages.h"

namespace orvane {

namespace id = control_id;

namespace {

// The pointer leads into the model's tunnel list and is valid only until that list changes.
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
  // Works on a copy, so the values used below do not depend on the list `found` points into.
  const nativeTunnel t = *found;
  const bool active = runActive(t);
  // Only a start can be refused here; an active run can be stopped even when `canStart` is false.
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

void nativeDesktop::checkConnection(std::string_view tunnelID) {
  const nativeTunnel* found = findTunnel(model_, tunnelID);
  if (model_.busy || found == nullptr) return;
  std::optional<std::string> route = tunnelRoute(tunnelID, "/check");
  if (!route) return setStatus(window_text::kBadTunnelID);
  const std::string name = found->Name;
  begin(requestKind::check, std::move(*route), "POST");
  setStatus(fmt::format(fmt::runtime(window_text::kCheckRunning), name));
}

void nativeDesktop::showCheck(const nativeResult& r) {
  // The route is "tunnels/" + id + "/check"; the box is captioned with the tunnel's name, and a
  // failed local step names its service.
  std::string_view tunnelID = r.path;
  if (tunnelID.starts_with("tunnels/")) tunnelID.remove_prefix(8);
  if (tunnelID.ends_with("/check")) tunnelID.remove_suffix(6);
  const nativeTunnel* t = findTunnel(model_, tunnelID);
  Result<checkView> view = describeCheck(r.data, t);
  if (!view.ok()) return setStatus(view.error().text());
  const std::string name = t != nullptr ? t->Name : std::string(tunnelID);
  setStatus(view.value().status);
  controls_.showCheck(view.value(), fmt::format(fmt::runtime(window_text::kCheckCaption), name));
}

std::vector<failureNotice> nativeDesktop::lookAtRuns(std::chrono::steady_clock::time_point now) {
  const std::vector<runLook> runs = followRuns();
  std::vector<failureNotice> notices = failures_.look(runs, now);
  // A run that failed may have failed for what the gateway knows (a tunnel deleted or changed
  // elsewhere): the next tick asks for the list, hidden or not.
  if (!notices.empty()) lastRefresh_.reset();
  // A local service that refuses: one notice per run.
  std::set<std::shared_ptr<const void>> noticed;
  for (const runLook& r : runs) {
    if (localDownNoticed_.count(r.run) != 0) {
      noticed.insert(r.run);
      continue;
    }
    const nativeTunnel* t = findTunnel(model_, r.tunnelID);
    if (t == nullptr || !localServiceDown(*t)) continue;
    noticed.insert(r.run);
    notices.push_back(failureNotice{r.tunnelID,
                                    std::string(window_text::kLocalDownTitlePrefix) + r.name +
                                        std::string(window_text::kLocalDownTitleSuffix),
                                    localDownText(*t)});
  }
  // The runs no longer in the table are forgotten; a new run of the tunnel is noticed anew.
  localDownNoticed_ = std::move(noticed);
  return notices;
}

std::vector<runLook> nativeDesktop::followRuns() {
  std::vector<runLook> runs;
  bool changed = false;
  for (nativeTunnel& t : model_.state.Tunnels) {
    // The run table is this PC's own: the tray menu, the tooltip and the buttons follow it at
    // once (a tunnel the table has no run for has none, as in the state document), while the
    // gateway's side of the list waits for the next refresh.
    std::shared_ptr<run> r = findRun(app_, t.ID);
    std::optional<runStatus> seen =
        r ? std::optional<runStatus>(r->snapshot()) : std::optional<runStatus>();
    if (r) runs.push_back(runLook{t.ID, t.Name, r, *seen, r->restartPending()});
    if (t.RunState != seen) {
      t.RunState = std::move(seen);
      changed = true;
    }
  }
  if (changed) {
    // The list's items show the runs too: refilled as a refresh would, the selection kept.
    const nativeTunnel* keep = selected();
    refillList(keep != nullptr ? keep->ID : std::string(), false);
    updateButtons();
  }
  return runs;
}

std::optional<failureNotice> nativeDesktop::lookAtSession() {
  bool refused;
  {
    MutexLock lock(app_.mu);
    refused = app_.sessionRefused;
  }
  if (!refused) {
    refusalNoticed_ = false;
    return std::nullopt;
  }
  if (std::exchange(refusalNoticed_, true)) return std::nullopt;
  return failureNotice{"", std::string(window_text::kSessionRefusedTitle),
                       std::string(window_text::kSessionRefusedText), true};
}

void nativeDesktop::showSignInAgain() {
  showPage(windowPage::login);
  setStatus(window_text::kSessionRefusedText);
}

void nativeDesktop::applyUpdate() {
  if (model_.busy || !model_.state.Update) return;
  if (!mayStopRunning(window_text::kAnswerUpdate) || model_.busy) return;
  begin(requestKind::update, "update", "POST");
}

std::vector<failureNotice> nativeDesktop::lookAtUpdate() {
  std::optional<releaseManifest> offered;
  std::string undone, updated;
  {
    MutexLock lock(app_.mu);
    offered = app_.update;
    undone = std::exchange(app_.updateUndone, std::string());
    updated = std::exchange(app_.updatedTo, std::string());
  }
  if (offered) {
    model_.state.Update = nativeUpdate{offered->Version};
  } else {
    model_.state.Update.reset();
  }
  std::vector<failureNotice> notices = std::move(updateNotices_);
  updateNotices_.clear();
  // An update undone after its new program had come up: this window opened again for it.
  if (!undone.empty()) notices.push_back(updateFailedNotice(undone));
  if (!updated.empty()) {
    notices.push_back(failureNotice{"",
                                    std::string(window_text::kUpdatedPrefix) + updated +
                                        std::string(window_text::kUpdatedSuffix),
                                    std::string(window_text::kUpdatedText)});
  }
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
    if (model_.busy) return showPage(windowPage::logs);
    return action(id::kViewLog);
  }
}

}  // namespace orvane
