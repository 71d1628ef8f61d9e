/*
 * Turns the window's model into menus, a tooltip and notices. The menu builders keep no state:
 * they return new items whose ids carry the tunnel's index, so a chosen id has meaning only
 * against the list the menu was built from. The two watchers do keep state: each look is compared
 * with the one before and then replaces it, so a change is reported once.
 */
#include "window/tray.h"

#include <algorithm>

#include <fmt/format.h>

#include "state/validate.h"
#include "window/messages.h"

namespace orvane {

namespace {

menuItem separator() {
  menuItem s;
  s.separator = true;
  return s;
}

// The restarts made, and one more while the run is in error.
int64_t failuresOf(const runStatus& s) {
  // A failure counts the same before and after its restart: in error with 2 restarts gives 3, and
  // running again with 3 restarts is still 3, so it is not noticed twice.
  switch (s.Status) {
    case runState::error:
      return s.Restarts + 1;
    case runState::starting:
    case runState::running:
    case runState::stopped:
      return s.Restarts;
  }
  return s.Restarts;
}

}  // namespace

std::string menuLabel(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Scanning bytes is enough for UTF-8, where no part of a multi-byte character equals "&". "A &
  // B" becomes "A && B".
  for (char c : text) {
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

bool runActive(const nativeTunnel& t) {
  if (!t.RunState) return false;
  switch (t.RunState->Status) {
    case runState::starting:
    case runState::running:
      return true;
    case runState::stopped:
    case runState::error:
      return false;
  }
  return false;
}

std::vector<menuItem> trayMenu(const windowModel& m, bool startEntryOn) {
  std::vector<menuItem> items;
  items.push_back({kTrayOpen, std::string(window_text::kTrayOpen)});
  if (m.state.Update) {
    items.push_back({kTrayUpdate,
                     fmt::format(fmt::runtime(window_text::kTrayUpdate), m.state.Update->Version),
                     false, !m.busy});
  }
  items.push_back(separator());
  const std::vector<nativeTunnel>& tunnels = m.state.Tunnels;
  for (size_t i = 0; i < tunnels.size(); ++i) {
    const nativeTunnel& t = tunnels[i];
    const bool active = runActive(t);
    menuItem item{kTrayTunnelFirst + static_cast<int>(i), t.Name, active};
    // An active tunnel stays enabled even when canStart refuses it, so that a run can still be
    // stopped.
    item.enabled = !m.busy && (active || canStart(t));
    items.push_back(std::move(item));
  }
  if (!tunnels.empty()) {
    menuItem check{0, std::string(window_text::kCheckItem), false, !m.busy};
    // The third tunnel gets 13102 here and 12102 in the main list. The two id ranges stay apart
    // only up to 1000 tunnels, as index 1000 of the main list would be 13100.
    for (size_t i = 0; i < tunnels.size(); ++i) {
      check.children.push_back(
          {kTrayCheckFirst + static_cast<int>(i), tunnels[i].Name, false, !m.busy});
    }
    items.push_back(std::move(check));
    items.push_back(separator());
  }
  items.push_back({kTrayStartEntry, std::string(window_text::kTrayStartWithWindows), startEntryOn});
  items.push_back({kTrayQuit, std::string(window_text::kTrayQuit)});
  return items;
}

std::vector<menuItem> tunnelMenu(const windowModel& m, const nativeTunnel& t, bool marked) {
  const bool active = runActive(t);
  menuItem mark{kTunnelMenuAutoStart, std::string(window_text::kAutoStartItem), marked, !m.busy};
  menuItem run{kTunnelMenuRun, std::string(active ? window_text::kStop : window_text::kStart),
               false, !m.busy && (active || canStart(t))};
  menuItem check{kTunnelMenuCheck, std::string(window_text::kCheckItem), false, !m.busy};
  return {mark, run, check};
}

bool autoStartMarked(const nativeTunnel& t) { return t.AutoStart; }

std::string_view markText(const nativeTunnel& t) {
  return autoStartMarked(t) ? window_text::kAutoStartOn : window_text::kAutoStartOff;
}

bool localServiceDown(const nativeTunnel& t) {
  // runActive must come first: it is false without a run state, which keeps the dereference from
  // being reached.
  return runActive(t) && t.RunState->LocalOK == false;
}

std::string localDownText(const nativeTunnel& t) {
  return std::string(window_text::kLocalDownPrefix) + localEndpoint(t);
}

std::string trayTooltip(const windowModel& m) {
  int running = 0;
  const nativeTunnel* down = nullptr;
  for (const nativeTunnel& t : m.state.Tunnels) {
    // A starting tunnel is not counted here, yet it can supply the local service line below, since
    // localServiceDown accepts each active run.
    if (t.RunState && t.RunState->Status == runState::running) ++running;
    if (down == nullptr && localServiceDown(t)) down = &t;
  }
  std::string tip = fmt::format("{}\n{}", window_text::kTrayTitle,
                                fmt::format(fmt::runtime(window_text::kTrayRunning), running));
  // The first tunnel whose local service is off: the tooltip has room for one line more.
  if (down != nullptr) tip += "\n" + localDownText(*down);
  return tip;
}

failureNotice updateReadyNotice(std::string_view version) {
  failureNotice n;
  n.title = fmt::format(fmt::runtime(window_text::kUpdateReadyTitle), version);
  n.text = fmt::format(fmt::runtime(window_text::kUpdateReady), version);
  return n;
}

failureNotice updateFailedNotice(std::string_view error) {
  failureNotice n;
  n.title = std::string(window_text::kUpdateFailedTitle);
  n.text = std::string(error);
  return n;
}

void trayNeighbours::added(std::vector<uintptr_t> others) {
  // std::includes in look needs both lists sorted, so the order is set before the list is kept.
  std::sort(others.begin(), others.end());
  seen_ = std::move(others);
}

bool trayNeighbours::look(std::vector<uintptr_t> others) {
  std::sort(others.begin(), others.end());
  // Windows that appear do not count: after {3, 5}, a look at {3, 5, 9} gives false, and a
  // following {5, 9} gives true because 3 has gone.
  const bool gone = !std::includes(others.begin(), others.end(), seen_.begin(), seen_.end());
  seen_ = std::move(others);
  return gone;
}

failureNotice noticeFor(const runLook& r) {
  failureNotice n;
  n.tunnelID = r.tunnelID;
  n.title = fmt::format(fmt::runtime(window_text::kNoticeTitle), r.name);
  n.text = r.status.LastError.empty() ? std::string(window_text::kNoticeEngineExited)
                                      : r.status.LastError;
  if (r.restartPending) {
    n.text += '\n';
    n.text += window_text::kNoticeRetrying;
  }
  return n;
}

std::vector<failureNotice> failureWatch::look(const std::vector<runLook>& runs,
                                              std::chrono::steady_clock::time_point now) {
  std::vector<failureNotice> out;
  for (const runLook& r : runs) {
    const int64_t failures = failuresOf(r.status);
    int64_t before = 0;
    // The old count holds only for the same run. A new run starts from 0, so failures it already
    // has at its first look are news.
    if (auto it = seen_.find(r.tunnelID); it != seen_.end() && it->second.run == r.run)
      before = it->second.failures;
    // Recorded before the checks below, so a failure within the quiet minute is used up and not
    // announced later.
    seen_[r.tunnelID] = seen{r.run, failures};
    if (failures <= before) continue;
    auto last = lastNotice_.find(r.tunnelID);
    // The time is kept by tunnel and not by run, so a new start does not end the quiet. A failure
    // exactly 60 seconds after the last notice is shown.
    if (last != lastNotice_.end() && now - last->second < kQuiet) continue;
    lastNotice_[r.tunnelID] = now;
    out.push_back(noticeFor(r));
  }
  return out;
}

}  // namespace orvane
