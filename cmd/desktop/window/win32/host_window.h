// The one window of the Win32 host and the jobs around it, one file each (all on the window
// thread unless said otherwise):
//   app_window.cpp       the window class, the window procedure, the message loop, the start
//   window_controls.cpp  the child controls, created row by row from the control table
//   window_paint.cpp     the double-buffered scene, owner-drawn items and control colours
//   window_tray.cpp      the tray icon's events, the tray and tunnel menus, failure notices
//   check_box.cpp        the connection check's result box
//   single_instance.cpp  a second launch's request to show the running window
//   window_seams.cpp     the test seams: the calls queued for the window thread and the hooks
//   window_accessible.cpp the accessible tree of the window, its answers and announcements
//                        (accessible_win32.h serves any tree through IAccessible)
// The start-up timeline is platform/start_timeline.h, shared with start-up (startup/startup.cpp).
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/mutex.h"
#include "platform/start_timeline.h"
#include "window/accessible.h"
#include "window/desktop.h"
#include "window/surface.h"
#include "window/tray.h"
#include "window/win32/accessible_win32.h"
#include "window/win32/app_window.h"
#include "window/win32/gdi_theme.h"
#include "window/win32/hwnd_surface.h"
#include "window/win32/tray_icon.h"

namespace orvane {

class app;

// Calls from other threads waiting for the window thread (callOnWindowThread). A caller whose
// message never reached the window takes its call back out, so no call outlives the caller that
// queued it; calls run in the order queued.
class windowCallQueue {
 public:
  using call = std::function<void(nativeDesktop&, controlSurface&)>;

  // Another thread: queues fn, has `window` run the queue and waits until fn has run. False when
  // the window did not take the message within 30 s; fn then never runs.
  bool callAndWait(HWND window, call fn) EXCLUDES(mu_);
  // The window thread: runs every queued call, oldest first.
  void runAll(nativeDesktop& desktop, controlSurface& surface) EXCLUDES(mu_);

 private:
  struct queued {
    unsigned long long number;
    call fn;
  };
  Mutex mu_;
  CondVar ran_;  // signalled each time a call has run
  std::deque<queued> queue_ GUARDED_BY(mu_);
  unsigned long long queuedCount_ GUARDED_BY(mu_) = 0;
  // The number of the last call that ran: every call numbered up to it has run or was taken back.
  unsigned long long lastRun_ GUARDED_BY(mu_) = 0;
};

// Everything of the one window. Made by openAppWindow and never freed: request tasks may still
// use the window object after the window has closed ("Lifetime" in window/desktop.h). The window
// procedure finds it through the window's GWLP_USERDATA (set at WM_NCCREATE), the test seams
// through `runningWindow` (window_seams.cpp). Only `calls` is used from other threads.
struct hostWindow {
  hostWindow(app& a, double scale, platform::startTimeline startSteps)
      : a(a),
        scale(scale),
        theme(scale),
        desktop(a, surface, scale),
        startSteps(std::move(startSteps)) {}

  app& a;
  double scale;
  HWND window = nullptr;
  hwndSurface surface;
  gdiTheme theme;
  nativeDesktop desktop;
  Status err;  // the last control that could not be created
  // The start-up steps before the first frame; when on, the first paint logs them and turns it
  // off.
  platform::startTimeline startSteps;
  trayIcon tray;
  trayNeighbours trayOthers;  // the other client windows, whose icons may sit before this one
  // A window shown at once leaves the rest of its start until after its first frame, which it
  // would otherwise hold up: openAppWindow's `afterFirstFrame`, the controls of the pages it does
  // not show first and its tray icon (finishStart). A hidden one has no frame to wait for; an
  // unpainted one (started minimised) finishes on its first watch tick.
  bool startAfterFrame = false;
  std::function<void()> afterFirstFrame;
  HICON icon = nullptr;
  UINT taskbarCreated = 0;  // the shell's message after it (re)started
  // From a right click on the icon until the events already queued behind its menu are handled.
  bool trayMenuPending = false;
  failureNotice notice;  // the last balloon, for its click
  // The window was visible and not minimised when last told; a change to shown refreshes.
  bool shown = false;
  windowCallQueue calls;
  // A reader asked for the window's accessible object; from then on changes are announced,
  // against the tree as last announced.
  bool readerAsked = false;
  // The key whose release is dropped: the menu key or F10, after it opened the tunnel menu.
  WPARAM keyUpToDrop = 0;
  std::optional<accessibleNode> announced;
};

// app_window.cpp
// Shows the window restored and in front, wherever it was (hidden, minimised, behind others).
void showMainWindow(hostWindow& w);
// WM_CLOSE and the tray's "Thoát": destroys the window, hides it to keep running in the tray, or
// leaves it, as nativeDesktop::askToClose answers.
void closeWindow(hostWindow& w, nativeDesktop::closeFrom from);

// window_controls.cpp
// WM_CREATE: the theme first, then the controls in table order, then the "login" page. A window
// shown at once creates only the controls of the "login" page and the status line now; the
// others wait for its first frame (createWaitingControls), or for the first use that needs them.
void createControls(hostWindow& w);
// Creates the controls still waiting, then puts every control in tab order (tabOrder; a control
// created later would otherwise come after the status line).
void createWaitingControls(hostWindow& w);

// window_paint.cpp
// WM_PAINT: the double-buffered repaint; the first one logs the start-up steps (when timed) and
// a window shown at once then posts kFinishStartMessage.
void paint(hostWindow& w);
// The whole scene into `dc` (WM_PRINTCLIENT, and the buffer of paint).
void paintSceneInto(hostWindow& w, HDC dc);
// WM_DRAWITEM.
void drawItemInto(hostWindow& w, const DRAWITEMSTRUCT& d);
// WM_CTLCOLOR*: sets the control's text and background colours and returns its brush.
LRESULT controlColor(hostWindow& w, HDC dc, HWND control);
// The system's colours when its high-contrast mode is on (SPI_GETHIGHCONTRAST, or the test
// hook's answer), else none.
std::optional<systemColours> systemHighContrast();
// Takes the mode into the model and repaints the window and its controls when it changed (at
// creation, and on WM_SETTINGCHANGE and WM_SYSCOLORCHANGE).
void followHighContrast(hostWindow& w);

// check_box.cpp
// The connection check's result box over the window, drawn in its theme; returns once closed.
void showCheckBox(hostWindow& w, const checkView& view, std::string_view caption);

// window_tray.cpp
void addTrayIcon(hostWindow& w);
// kTrayMessage: an event of the tray icon.
void trayEvent(hostWindow& w, UINT event);
// kTrayMenuMessage: shows the tray menu and does what was chosen.
void openTrayMenu(hostWindow& w);
// WM_CONTEXTMENU on the tunnel list, at the screen point `at` ((-1, -1) from the keyboard).
void openTunnelMenu(hostWindow& w, HWND list, POINT at);
// The watch timer: failure notices as balloons, and the tooltip's count.
void watchRuns(hostWindow& w);
// A balloon, remembered for its click, and told to the test hook.
void showNotice(hostWindow& w, const failureNotice& n);

// single_instance.cpp
// WM_COPYDATA: true when it was a second launch's request for this window's data directory, which
// then shows the window.
bool showRequest(hostWindow& w, const COPYDATASTRUCT& data);

// window_accessible.cpp
// The window's accessible tree as its controls stand, read on the window thread.
accessibleSource accessibleSourceOf(hostWindow& w);
// Subclasses a created control so that it answers WM_GETOBJECT for itself.
void answerForControl(hostWindow& w, HWND control, int id);
// The window's own WM_GETOBJECT; nothing for an object id other than OBJID_CLIENT.
std::optional<LRESULT> answerForMainWindow(hostWindow& w, WPARAM wParam, LPARAM lParam);
// After a message that may have changed what the window shows: NotifyWinEvent for each change
// since the last announcement (accessibleChanges), once a reader (or a test hook) listens.
void announceChanges(hostWindow& w);

// window_seams.cpp
// Makes `w` the window callOnWindowThread reaches, or none (nullptr).
void setRunningWindow(hostWindow* w);
// The handle closeAppWindow posts to, or none (nullptr).
void setRunningHandle(HWND window);
// The hooks a test set (setWindowTestHooks), or nullptr.
windowTestHooks* testHooks();

}  // namespace orvane
