/*
 * Keeps one notification-area icon in step with the shell through Shell_NotifyIconW. Each request
 * starts from base() and flags just the fields it fills, so a modify leaves the rest of the icon
 * alone. add() stores the window and picture that later requests reuse, and until the shell
 * accepts it the other methods send nothing.
 */
#include "window/win32/tray_icon.h"

#include <algorithm>

#include "platform/win32/wide.h"

namespace orvane {

namespace {

constexpr UINT kIconID = 1;

// Copies text into a fixed buffer of the structure, cut to fit with its terminating zero.
template <size_t N>
void copyInto(wchar_t (&to)[N], const std::wstring& text) {
  // One unit is held back for the terminator: 200 units into the 128 of szTip copy 127.
  size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, to);
  to[n] = L'\0';
}

}  // namespace

// The shell finds the icon by window and id together, so window_ must be set before this is
// called.
NOTIFYICONDATAW trayIcon::base() const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window_;
  d.uID = kIconID;
  return d;
}

bool trayIcon::add(HWND window, UINT callbackMessage, HICON icon, std::string_view tooltip) {
  window_ = window;
  callback_ = callbackMessage;
  icon_ = icon;
  tooltip_ = platform::toWide(tooltip);
  NOTIFYICONDATAW d = base();
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  d.uCallbackMessage = callback_;
  d.hIcon = icon_;
  copyInto(d.szTip, tooltip_);
  added_ = ::Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
  // The version can only be set on an icon that exists, hence after NIM_ADD.
  if (added_) {
    // Left click and Enter arrive as NIN_SELECT / NIN_KEYSELECT, the menu key and right click as
    // WM_CONTEXTMENU (besides the plain mouse messages).
    d.uVersion = NOTIFYICON_VERSION;
    (void)::Shell_NotifyIconW(NIM_SETVERSION, &d);
  }
  return added_;
}

void trayIcon::setTooltip(std::string_view tooltip) {
  std::wstring wide = platform::toWide(tooltip);
  if (wide == tooltip_) return;
  tooltip_ = std::move(wide);
  if (!added_) return;
  NOTIFYICONDATAW d = base();
  d.uFlags = NIF_TIP | NIF_SHOWTIP;
  copyInto(d.szTip, tooltip_);
  (void)::Shell_NotifyIconW(NIM_MODIFY, &d);
}

bool trayIcon::balloon(std::string_view title, std::string_view text) {
  if (!added_) return false;
  NOTIFYICONDATAW d = base();
  d.uFlags = NIF_INFO;
  d.dwInfoFlags = NIIF_WARNING;
  copyInto(d.szInfoTitle, platform::toWide(title));
  copyInto(d.szInfo, platform::toWide(text));
  return ::Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

void trayIcon::redraw() {
  if (!added_) return;
  NOTIFYICONDATAW d = base();
  d.uFlags = NIF_ICON;
  d.hIcon = icon_;
  (void)::Shell_NotifyIconW(NIM_MODIFY, &d);
}

void trayIcon::remove() {
  if (!added_) return;
  NOTIFYICONDATAW d = base();
  (void)::Shell_NotifyIconW(NIM_DELETE, &d);
  // Makes a second call, such as the destructor's, do nothing.
  added_ = false;
}

}  // namespace orvane
