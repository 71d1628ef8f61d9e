// The Win32 host of the native window: registers the class, creates the top-level window and its
// controls, runs the message loop and turns messages into calls of the window object
// (`nativeDesktop`). `openAppWindow` (window/window.h) is its entry point; host_window.h says
// which file of window/win32/ does which of its jobs.
//
// Beside it, two seams for the window tests, which open the real window on a thread of their own:
// a way to run code on the window thread, and a report of the theme's GDI objects at the end.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "window/desktop.h"
#include "window/surface.h"
#include "window/tray.h"
#include "window/win32/gdi_theme.h"

namespace orvane {

// The window class and title.
inline constexpr wchar_t kWindowClassName[] = L"PortwarrenOrvaneNative";
// The window class of the connection check's result box.
inline constexpr wchar_t kCheckBoxClassName[] = L"PortwarrenOrvaneCheck";
inline constexpr wchar_t kWindowTitle[] = L"Portwarren Orvane";

// Messages of the window besides the system's.
inline constexpr UINT kResultMessage = WM_APP + 1;     // a request result waits in the slot
inline constexpr UINT kRunQueuedMessage = WM_APP + 2;  // run the calls queued by callOnWindowThread
inline constexpr UINT kTrayMessage = WM_APP + 3;       // an event of the tray icon (lParam)
inline constexpr UINT kTrayMenuMessage =
    WM_APP + 4;  // open the tray menu (posted, so one per click)
inline constexpr UINT kTrayMenuDoneMessage = WM_APP + 5;  // the tray menu closed (posted after it)
inline constexpr UINT kFinishStartMessage = WM_APP + 6;   // posted by the first paint
inline constexpr UINT kEndWindowMessage = WM_APP + 7;     // closeAppWindow: destroy without asking

// WM_COPYDATA's dwData of a second launch's request to show the window; the data is the data
// directory of the second launch, UTF-16 without a terminating zero.
inline constexpr ULONG_PTR kShowWindowRequest = 0x4F52564E;

// Observes the window for tests. Set before `openAppWindow` and cleared after it returned; the
// shipped program never sets it.
struct windowTestHooks {
  // Called on the window thread when the window and all its controls exist: as the message loop
  // is about to start, or, for a window shown at once, once the controls that waited for its first
  // frame were created.
  std::function<void(HWND)> opened;
  // Called on the window thread once the theme is disposed, with the final counts.
  std::function<void(const gdiCounts&)> themeDisposed;
  // When set, a popup menu (the tray's or a tunnel's) is handed to it instead of being shown,
  // and the command id it returns is taken as chosen (0: dismissed).
  std::function<int(HMENU)> chooseFromMenu;
  // Called on the window thread with every failure notice the tray icon showed.
  std::function<void(const failureNotice&)> noticeShown;
  // Called on the window thread with every accessibility event the window announced
  // (EVENT_OBJECT_*), the control's id and the child (0: the control itself, n: list item n).
  std::function<void(DWORD event, int control, int child)> accessibleEvent;
  // When set, answers in place of SPI_GETHIGHCONTRAST whether the system's high-contrast mode is
  // on (a system whose setting a test cannot change).
  std::function<bool()> highContrast;
};
void setWindowTestHooks(windowTestHooks* hooks);

// Runs fn on the window thread, with the window object and its control surface, and returns when
// it has run. Call from another thread of the process while the window exists. False when the
// window is gone or did not take the call within 30 s; fn then never runs.
bool callOnWindowThread(HWND window, std::function<void(nativeDesktop&, controlSurface&)> fn);

// The window procedure of the class. CreateWindowExW's last parameter is the window's object
// (host_window.h), which WM_NCCREATE keeps in GWLP_USERDATA.
LRESULT CALLBACK nativeWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace orvane
