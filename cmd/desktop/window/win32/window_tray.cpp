#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/paths.h"
#include "platform/start_entry.h"
#include "platform/win32/wide.h"
#include "window/controls.h"
#include "window/tray.h"
#include "window/win32/host_window.h"

namespace orvane {

namespace {

HMENU buildMenu(const std::vector<menuItem>& items) {
  HMENU menu = ::CreatePopupMenu();
  for (const menuItem& item : items) {
    if (item.separator) {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING | (item.checked ? MF_CHECKED : MF_UNCHECKED) |
                 (item.enabled ? MF_ENABLED : MF_GRAYED);
    std::wstring text = platform::toWide(menuLabel(item.text));
    UINT_PTR id = static_cast<UINT_PTR>(item.id);
    if (!item.children.empty()) {
      flags |= MF_POPUP;  // destroyed with the menu it belongs to
      id = reinterpret_cast<UINT_PTR>(buildMenu(item.children));
    }
    ::AppendMenuW(menu, flags, id, text.c_str());
  }
  return menu;
}

// Shows the menu at the pointer (or at `at` when given) and returns the chosen id, 0 when
// dismissed. A test may take the menu instead.
int popupMenu(hostWindow& w, const std::vector<menuItem>& items,
              std::optional<POINT> at = std::nullopt) {
  HMENU menu = buildMenu(items);
  int chosen = 0;
  if (windowTestHooks* hooks = testHooks(); hooks != nullptr && hooks->chooseFromMenu) {
    chosen = hooks->chooseFromMenu(menu);
  } else {
    POINT p{};
    if (at) {
      p = *at;
    } else {
      ::GetCursorPos(&p);
    }
    // The menu of a notification icon closes on a click elsewhere only when its owner is in
    // front, and a message after it lets the next one open at once.
    ::SetForegroundWindow(w.window);
    chosen = static_cast<int>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                               p.x, p.y, 0, w.window, nullptr));
    ::PostMessageW(w.window, WM_NULL, 0, 0);
  }
  ::DestroyMenu(menu);
  return chosen;
}

// The other top-level client windows on the desktop (hidden ones too), as handles.
std::vector<uintptr_t> otherClientWindows(HWND own) {
  std::vector<uintptr_t> out;
  for (HWND h = ::FindWindowExW(nullptr, nullptr, kWindowClassName, nullptr); h != nullptr;
       h = ::FindWindowExW(nullptr, h, kWindowClassName, nullptr)) {
    if (h != own) out.push_back(reinterpret_cast<uintptr_t>(h));
  }
  return out;
}

}  // namespace

void openTrayMenu(hostWindow& w) {
  const std::string exe = platform::executablePath();
  Result<bool> on = platform::startEntryOn(exe);
  // The ids of the tunnels as listed now: the list may change while the menu is open.
  std::vector<std::string> ids;
  for (const nativeTunnel& t : w.desktop.model().state.Tunnels) ids.push_back(t.ID);
  const int chosen = popupMenu(w, trayMenu(w.desktop.model(), on.ok() && on.value()));
  switch (chosen) {
    case 0:
      return;
    case kTrayOpen:
      return showMainWindow(w);
    case kTrayUpdate:
      return w.desktop.applyUpdate();
    case kTrayStartEntry: {
      Status s = platform::setStartEntry(!(on.ok() && on.value()), exe);
      if (!s.ok()) w.desktop.setStatus(s.text());
      return;
    }
    case kTrayQuit:
      // The close button's rule (refused with the wait text while busy, a question while
      // tunnels run), without the offer to keep running in the tray.
      return closeWindow(w, nativeDesktop::closeFrom::tray);
    default:
      if (size_t i = static_cast<size_t>(chosen - kTrayTunnelFirst);
          chosen >= kTrayTunnelFirst && i < ids.size()) {
        w.desktop.toggleRun(ids[i]);
      }
      if (size_t i = static_cast<size_t>(chosen - kTrayCheckFirst);
          chosen >= kTrayCheckFirst && i < ids.size()) {
        w.desktop.checkConnection(ids[i]);
      }
  }
}

// The context menu of the tunnel list: on the item under the pointer, or on the selected one
// when opened from the keyboard (`at` is (-1, -1) then).
void openTunnelMenu(hostWindow& w, HWND list, POINT at) {
  std::optional<POINT> where;
  if (at.x != -1 || at.y != -1) {
    POINT client = at;
    ::ScreenToClient(list, &client);
    LRESULT hit = ::SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(client.x, client.y));
    if (HIWORD(hit) != 0) return;  // not on an item
    ::SendMessageW(list, LB_SETCURSEL, LOWORD(hit), 0);
    w.desktop.command(control_id::kList, kListSelectionChanged);
    where = at;
  } else {
    RECT item{};
    LRESULT index = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (index < 0 || ::SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index),
                                    reinterpret_cast<LPARAM>(&item)) == LB_ERR) {
      return;
    }
    POINT p{item.left + 16, item.bottom};
    ::ClientToScreen(list, &p);
    where = p;
  }
  const nativeTunnel* selected = w.desktop.selected();
  if (selected == nullptr) return;
  const std::string tunnelID = selected->ID;
  const bool marked = autoStartMarked(*selected);
  const int chosen = popupMenu(w, tunnelMenu(w.desktop.model(), *selected, marked), where);
  if (chosen == kTunnelMenuAutoStart) w.desktop.setAutoStart(tunnelID, !marked);
  if (chosen == kTunnelMenuRun) w.desktop.toggleRun(tunnelID);
  if (chosen == kTunnelMenuCheck) w.desktop.checkConnection(tunnelID);
}

// An event of the tray icon. Right click can arrive both as the button message and as
// WM_CONTEXTMENU, and the second may be queued only after the first was handled: the menu is
// opened once, from a posted message, and the click counts as handled only once a message posted
// after the menu closed comes round, so every event of the same click has been seen by then.
void trayEvent(hostWindow& w, UINT event) {
  switch (event) {
    case WM_LBUTTONUP:
    case NIN_SELECT:
    case NIN_KEYSELECT:
      return showMainWindow(w);
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      if (!w.trayMenuPending) {
        w.trayMenuPending = true;
        ::PostMessageW(w.window, kTrayMenuMessage, 0, 0);
      }
      return;
    case NIN_BALLOONUSERCLICK:
      showMainWindow(w);
      // The session's notice has no tunnel: it leads to the login page.
      if (w.notice.signIn) return w.desktop.showSignInAgain();
      if (!w.notice.tunnelID.empty()) return w.desktop.showTunnelLog(w.notice.tunnelID);
      return;
    default:
      return;
  }
}

void showNotice(hostWindow& w, const failureNotice& n) {
  w.notice = n;
  (void)w.tray.balloon(n.title, n.text);
  if (windowTestHooks* hooks = testHooks(); hooks != nullptr && hooks->noticeShown)
    hooks->noticeShown(n);
}

// The watch timer: failure notices as balloons, and the tooltip's count.
void watchRuns(hostWindow& w) {
  std::vector<failureNotice> notices = w.desktop.lookAtRuns(std::chrono::steady_clock::now());
  if (std::optional<failureNotice> refused = w.desktop.lookAtSession())
    notices.push_back(std::move(*refused));
  for (failureNotice& n : w.desktop.lookAtUpdate()) notices.push_back(std::move(n));
  for (const failureNotice& n : notices) showNotice(w, n);
  w.tray.setTooltip(trayTooltip(w.desktop.model()));
  w.desktop.followLog(::IsWindowVisible(w.window) && !::IsIconic(w.window));
  if (w.tray.added() && w.trayOthers.look(otherClientWindows(w.window))) w.tray.redraw();
}

void addTrayIcon(hostWindow& w) {
  if (w.tray.add(w.window, kTrayMessage, w.icon, trayTooltip(w.desktop.model())))
    w.trayOthers.added(otherClientWindows(w.window));
}

}  // namespace orvane
