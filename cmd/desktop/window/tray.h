// The rules of the notification-area icon and of the tunnel list's context menu: what the menus
// hold for a model, what the tooltip says, and which run failures become a notice. Plain
// functions and one small class, tested natively; the Win32 host turns them into a popup menu,
// a tooltip and a balloon (window/win32/). Window thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "state/records.h"
#include "window/model.h"

namespace orvane {

// Command ids of the menus. A tunnel item of the tray menu is kTrayTunnelFirst + its index in
// the model's tunnel list.
inline constexpr int kTrayOpen = 12001;
inline constexpr int kTrayStartEntry = 12002;
inline constexpr int kTrayQuit = 12003;
inline constexpr int kTrayUpdate = 12004;
inline constexpr int kTrayTunnelFirst = 12100;
inline constexpr int kTunnelMenuAutoStart = 12010;
inline constexpr int kTunnelMenuRun = 12011;  // window_text::kStart or kStop, as the run is
inline constexpr int kTunnelMenuCheck = 12012;
// The tunnel items of the tray menu's check submenu (window_text::kCheckItem): kTrayCheckFirst +
// the index.
inline constexpr int kTrayCheckFirst = 13100;

// One line of a popup menu; a separator has id 0 and no text. An item with `children` opens
// them as a submenu (its id is not used).
struct menuItem {
  int id = 0;
  std::string text;
  bool checked = false;
  bool enabled = true;
  bool separator = false;
  std::vector<menuItem> children{};
  bool operator==(const menuItem&) const = default;
};

// A menu item's text as the system is given it (AppendMenuW): each "&" doubled. The system takes a
// single "&" as the mark of the item's access key, hides it and underlines the next letter, so
// "website & WebSocket" would show as "website _WebSocket".
std::string menuLabel(std::string_view text);

// The tunnel's run is active: starting or running.
bool runActive(const nativeTunnel& t);

// The tray menu for the model, built fresh each time it opens (texts of window/messages.h):
// kTrayOpen, then kTrayUpdate with the version when a newer release is offered (grayed while the
// window is busy), a separator, one item per tunnel (its name, checked when its run is active;
// grayed while the window is busy, and when it is not active and cannot start), then kCheckItem
// opening one item per tunnel (grayed while busy) and a separator when there are tunnels,
// kTrayStartWithWindows checked as `startEntryOn`, and kTrayQuit.
std::vector<menuItem> trayMenu(const windowModel& m, bool startEntryOn);

// The context menu of one tunnel of the list: window_text::kAutoStartItem checked as `marked` (the
// tunnel is started automatically), kStart or kStop as the run is active, and kCheckItem. All
// grayed while the window is busy; kStart also when the tunnel cannot start.
std::vector<menuItem> tunnelMenu(const windowModel& m, const nativeTunnel& t, bool marked);

// The tunnel's run is active and its local service refused the last look at it ("local_ok"
// false in its run state).
bool localServiceDown(const nativeTunnel& t);
// What the row, the tooltip and the notice say of it: "Dịch vụ local chưa chạy ở " and the
// tunnel's local endpoint.
std::string localDownText(const nativeTunnel& t);

// The tunnel is in the list of tunnels started automatically ("auto_start" in the document).
bool autoStartMarked(const nativeTunnel& t);

// What the status line says of the selected tunnel's mark: window_text::kAutoStartOn when marked,
// else kAutoStartOff.
std::string_view markText(const nativeTunnel& t);

// The tooltip: "Portwarren Orvane", a line break, window_text::kTrayRunning with the number of
// tunnels whose run is running.
std::string trayTooltip(const windowModel& m);

// What the window sees of one run when it looks: the tunnel, the run's identity (a new start
// makes a new run) and its status.
struct runLook {
  std::string tunnelID;
  std::string name;
  std::shared_ptr<const void> run;  // kept, so that a later run never takes its address
  runStatus status;
  bool restartPending = false;
};

// A notice to show: a balloon with the warning icon.
struct failureNotice {
  std::string tunnelID;  // a click shows this tunnel's log; none: the window
  std::string title;
  std::string text;
  bool signIn = false;  // a click shows the login page (the session the gateway refused)
  bool operator==(const failureNotice&) const = default;
};

// Turns what the window sees of the runs, look after look, into notices. A run has failed once
// for every restart it made and once more while it is in "error" (an unexpected exit waiting for
// its restart, or a relaunch that failed), so a failure is seen even when the restart came
// between two looks. A stop the user asked for is no failure. At most one notice per tunnel per
// minute: failures within the minute after a notice are dropped.
class failureWatch {
 public:
  static constexpr std::chrono::seconds kQuiet{60};

  std::vector<failureNotice> look(const std::vector<runLook>& runs,
                                  std::chrono::steady_clock::time_point now);

 private:
  struct seen {
    std::shared_ptr<const void> run;
    int64_t failures = 0;
  };
  std::map<std::string, seen> seen_;
  std::map<std::string, std::chrono::steady_clock::time_point> lastNotice_;
};

// When the tray icon is to be set again. The notification area may move an icon into the place
// of one removed before it without painting it again (Wine's own tray does: after an update the new
// program's icon, added while the old program's was still there, stayed blank once the old one was
// removed). The other client windows on the desktop, each possibly with an icon of its own, are
// looked at when the icon is added and then now and then (identified by any number unique among
// the windows present); once one seen before has gone, its icon has gone with it, and the icon is
// set again.
class trayNeighbours {
 public:
  // At the icon's add: the windows present.
  void added(std::vector<uintptr_t> others);
  // A later look: true when a window seen at the last look has gone.
  bool look(std::vector<uintptr_t> others);

 private:
  std::vector<uintptr_t> seen_;  // sorted
};

// The notice of a failed run.
failureNotice noticeFor(const runLook& r);

// The notice that a newer release is ready, and the one of an update that failed (`error` is the
// route's text: what went wrong, and that the old version runs on). Their tunnelID is empty.
failureNotice updateReadyNotice(std::string_view version);
failureNotice updateFailedNotice(std::string_view error);

}  // namespace orvane
