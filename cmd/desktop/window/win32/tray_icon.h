// The window's notification-area icon (Shell_NotifyIconW): added when the window opens, its
// tooltip kept up to date, balloons for failure notices, added again after the shell restarts
// ("TaskbarCreated"), removed when the window ends. Window thread only.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <string_view>

namespace orvane {

class trayIcon {
 public:
  trayIcon() = default;
  trayIcon(const trayIcon&) = delete;
  trayIcon& operator=(const trayIcon&) = delete;
  ~trayIcon() { remove(); }

  // Adds the icon owned by `window`; its mouse and keyboard events arrive as `callbackMessage`
  // (lParam: the event, NOTIFYICON_VERSION rules). False when the shell refused it (then
  // `add` may be called again, as after "TaskbarCreated").
  bool add(HWND window, UINT callbackMessage, HICON icon, std::string_view tooltip);
  // Changes the tooltip when it differs from the one shown.
  void setTooltip(std::string_view tooltip);
  // Shows a balloon with the warning icon. Texts longer than the shell takes are cut.
  bool balloon(std::string_view title, std::string_view text);
  // Sets the icon's picture again, as the shell is to paint it anew (trayNeighbours).
  void redraw();
  // Removes the icon, if added.
  void remove();

  bool added() const { return added_; }

 private:
  NOTIFYICONDATAW base() const;

  HWND window_ = nullptr;
  UINT callback_ = 0;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  bool added_ = false;
};

}  // namespace orvane
