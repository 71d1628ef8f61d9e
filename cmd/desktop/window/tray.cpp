#include "window/tray.h"

#include <algorithm>
#include <iterator>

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
    items.push_back({kTrayUpdate, fmt::format(window_text::kTrayUpdate, m.state.Update->Version),
                     false, !m.busy});
  }
  items.push_back(separator());
  const std::vector<nativeTunnel>& tunnels = m.state.Tunnels;
  for (size_t i = 0; i < tunnels.size(); ++i) {
    const nativeTunnel& t = tunnels[i];
    const bool active = runActive(t);
    menuItem item{kTrayTunnelFirst + static_cast<int>(i), t.Name, active};
    item.enabled = !m.busy && (active || canStart(t));
    items.push_back(std::move(item));
  }
  if (!tunnels.empty()) {
    menuItem check{0, std::string(window_text::kCheckItem), false, !m.busy};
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
  return runActive(t) && t.RunState->LocalOK == false;
}

std::string localDownText(const nativeTunnel& t) {
  return std::string(window_text::kLocalDownPrefix) + localEndpoint(t);
}

std::string formatBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::format(window_text::kBytesB, std::max<int64_t>(0, bytes));
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;  // KB, MB, GB
  // Rounded as shown, so 1023.96 KB reads "1,0 MB" rather than "1024,0 KB".
  while (unit < 2 && value >= 1023.95) {
    value /= 1024;
    ++unit;
  }
  std::string number = fmt::format("{:.1f}", value);
  std::replace(number.begin(), number.end(), '.', ',');
  switch (unit) {
    case 0:
      return fmt::format(window_text::kBytesKB, number);
    case 1:
      return fmt::format(window_text::kBytesMB, number);
    default:
      return fmt::format(window_text::kBytesGB, number);
  }
}

std::string trafficLine(int64_t connections, int64_t bytesIn, int64_t bytesOut) {
  return fmt::format(window_text::kTraffic, connections, formatBytes(bytesIn),
                     formatBytes(bytesOut));
}

std::string trafficText(const nativeTunnel& t) {
  if (!runActive(t) || !t.RunState->Traffic) return {};
  const runTraffic& traffic = *t.RunState->Traffic;
  return trafficLine(traffic.Connections, traffic.BytesIn, traffic.BytesOut);
}

std::string trayTooltip(const windowModel& m) {
  int running = 0;
  const nativeTunnel* down = nullptr;
  bool counted = false;
  runTraffic sum;
  for (const nativeTunnel& t : m.state.Tunnels) {
    if (t.RunState && t.RunState->Status == runState::running) ++running;
    if (down == nullptr && localServiceDown(t)) down = &t;
    if (runActive(t) && t.RunState->Traffic) {
      counted = true;
      sum.Connections += t.RunState->Traffic->Connections;
      sum.BytesIn += t.RunState->Traffic->BytesIn;
      sum.BytesOut += t.RunState->Traffic->BytesOut;
    }
  }
  std::string tip = fmt::format("{}\n{}", window_text::kTrayTitle,
                                fmt::format(window_text::kTrayRunning, running));
  if (counted) tip += "\n" + trafficLine(sum.Connections, sum.BytesIn, sum.BytesOut);
  // The first tunnel whose local service is off: the tooltip has room for one line more.
  if (down != nullptr) tip += "\n" + localDownText(*down);
  return tip;
}

failureNotice updateReadyNotice(std::string_view version) {
  failureNotice n;
  n.title = fmt::format(window_text::kUpdateReadyTitle, version);
  n.text = fmt::format(window_text::kUpdateReady, version);
  return n;
}

failureNotice updateFailedNotice(std::string_view error) {
  failureNotice n;
  n.title = std::string(window_text::kUpdateFailedTitle);
  n.text = std::string(error);
  return n;
}

std::vector<failureNotice> connectionWatch::look(const std::vector<runLook>& runs,
                                                 std::chrono::steady_clock::time_point now,
                                                 bool on) {
  std::vector<failureNotice> out;
  std::map<std::string, seen> next;
  for (const runLook& r : runs) {
    seen s;
    if (auto it = seen_.find(r.tunnelID); it != seen_.end() && it->second.run == r.run) {
      s = it->second;
    }
    s.run = r.run;
    const std::optional<runTraffic>& traffic = r.status.Traffic;
    if (r.status.Status == runState::running && traffic) {
      const bool busy = traffic->Connections > 0 || traffic->Accepted > s.accepted;
      s.accepted = traffic->Accepted;
      if (busy) {
        const bool quietBefore = !s.lastBusy || now - *s.lastBusy >= kQuiet;
        auto last = lastNotice_.find(r.tunnelID);
        const bool mayTell = last == lastNotice_.end() || now - last->second >= kQuiet;
        if (on && quietBefore && mayTell) {
          failureNotice n;
          n.tunnelID = r.tunnelID;
          n.title = fmt::format(window_text::kConnectedTitle, r.name);
          n.text =
              fmt::format(window_text::kConnectedText, std::max<int64_t>(1, traffic->Connections));
          out.push_back(std::move(n));
          lastNotice_[r.tunnelID] = now;
        }
        s.lastBusy = now;
      }
    }
    next[r.tunnelID] = std::move(s);
  }
  seen_ = std::move(next);
  return out;
}

void trayNeighbours::added(std::vector<uintptr_t> others) {
  std::sort(others.begin(), others.end());
  seen_ = std::move(others);
}

bool trayNeighbours::look(std::vector<uintptr_t> others) {
  std::sort(others.begin(), others.end());
  const bool gone = !std::includes(others.begin(), others.end(), seen_.begin(), seen_.end());
  seen_ = std::move(others);
  return gone;
}

failureNotice noticeFor(const runLook& r) {
  failureNotice n;
  n.tunnelID = r.tunnelID;
  n.title = fmt::format(window_text::kNoticeTitle, r.name);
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
    if (auto it = seen_.find(r.tunnelID); it != seen_.end() && it->second.run == r.run)
      before = it->second.failures;
    seen_[r.tunnelID] = seen{r.run, failures};
    if (failures <= before) continue;
    auto last = lastNotice_.find(r.tunnelID);
    if (last != lastNotice_.end() && now - last->second < kQuiet) continue;
    lastNotice_[r.tunnelID] = now;
    out.push_back(noticeFor(r));
  }
  return out;
}

}  // namespace orvane
