#include "window/win32/app_window.h"

#include <windowsx.h>

#include <functional>
#include <string_view>
#include <utility>

#include "gateway/reconnect.h"
#include "platform/process_clock.h"
#include "platform/start_timeline.h"
#include "platform/win32/win_error.h"
#include "state/app.h"
#include "window/controls.h"
#include "window/scale.h"
#include "window/win32/host_window.h"
#include "window/window.h"

namespace orvane {

namespace {

constexpr DWORD kWindowStyle =
    WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static_assert(kWindowStyle == 0x12CA0000);
constexpr int kWindowX = 20;
constexpr int kWindowY = 20;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 5000;
constexpr UINT_PTR kWatchTimer = 2;  // failure notices and the tooltip
constexpr UINT kWatchMs = 1000;
constexpr WORD kIconResource = 2;
constexpr DWORD kCaptionColorAttribute = 35;  // DWMWA_CAPTION_COLOR
constexpr DWORD kTextColorAttribute = 36;     // DWMWA_TEXT_COLOR

// The window became visible and not minimised, or stopped being so: the silent refresh follows
// (nativeDesktop::windowShown; a hidden window refreshes once in five minutes).
void noteShown(hostWindow& w, bool shown) {
  bool was = w.shown;
  w.shown = shown;
  if (shown && !was) w.desktop.windowShown();
}

// Title bar colours through dwmapi.dll, loaded from the system directory only. A system without
// the library or the attributes keeps its default title bar.
void tintTitleBar(HWND window) {
  HMODULE dwm = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dwm == nullptr) return;
  using setAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  auto set = reinterpret_cast<setAttribute>(
      reinterpret_cast<void*>(::GetProcAddress(dwm, "DwmSetWindowAttribute")));
  if (set != nullptr) {
    DWORD caption = kCaptionColorRef;
    DWORD text = kCaptionTextColorRef;
    (void)set(window, kCaptionColorAttribute, &caption, sizeof caption);
    (void)set(window, kTextColorAttribute, &text, sizeof text);
  }
  ::FreeLibrary(dwm);
}

// Ends the theme on every way out of the message loop, and tells a test what was deleted.
struct themeDisposal {
  hostWindow& w;
  ~themeDisposal() {
    w.theme.dispose();
    if (windowTestHooks* hooks = testHooks(); hooks != nullptr && hooks->themeDisposed) {
      hooks->themeDisposed(w.theme.counts());
    }
  }
};

// The tunnel menu from the keyboard, at the selected item.
bool openMenuFromKey(hostWindow& w) {
  if (!w.desktop.menuKey()) return false;
  openTunnelMenu(w, w.surface.existing(control_id::kList), POINT{-1, -1});
  return true;
}

// The window's keys (docs/keyboard.md), before the dialog manager would take them
// (IsDialogMessageW turns Enter and Esc into button commands): Enter, Esc, Delete, F5, the menu
// key and Shift+F10, Alt+1 to Alt+4.
bool takenKey(hostWindow& w, const MSG& msg) {
  const WPARAM key = msg.wParam;
  if (msg.message == WM_SYSKEYDOWN) {
    if (key == VK_F10 && (::GetKeyState(VK_SHIFT) & 0x8000) != 0) return openMenuFromKey(w);
    if (key >= '1' && key <= '4') return w.desktop.altDigitKey(static_cast<int>(key - '0'));
    return false;
  }
  if (msg.message != WM_KEYDOWN) return false;
  switch (key) {
    case VK_RETURN:
      return w.desktop.returnKey();
    case VK_ESCAPE:
      return w.desktop.escapeKey();
    case VK_DELETE:
      return w.desktop.deleteKey();
    case VK_F5:
      return w.desktop.refreshKey();
    case VK_APPS:
      return openMenuFromKey(w);
    default:
      return false;
  }
}

Status runMessageLoop(hostWindow& w) {
  MSG msg{};
  for (;;) {
    BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) return platform::winError("GetMessageW", "", ::GetLastError());
    if (got == 0) return w.err;
    if (takenKey(w, msg)) {
      // The release of a key that opened the menu would open it again (DefWindowProc's
      // WM_CONTEXTMENU): it goes nowhere.
      if (msg.wParam == VK_APPS || msg.wParam == VK_F10) w.keyUpToDrop = msg.wParam;
      announceChanges(w);
      continue;
    }
    if ((msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) && w.keyUpToDrop != 0 &&
        msg.wParam == w.keyUpToDrop) {
      w.keyUpToDrop = 0;
      continue;
    }
    if (::IsDialogMessageW(w.window, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The test hook hears of the window once it and all its controls exist.
void openedHookCall(hostWindow& w) {
  if (windowTestHooks* hooks = testHooks(); hooks != nullptr && hooks->opened)
    hooks->opened(w.window);
}

// The rest of the start of a window shown at once, after its first frame; once.
void finishStart(hostWindow& w) {
  if (!w.startAfterFrame) return;
  w.startAfterFrame = false;
  if (w.afterFirstFrame) std::exchange(w.afterFirstFrame, nullptr)();
  createWaitingControls(w);
  if (!w.tray.added()) addTrayIcon(w);
  openedHookCall(w);
}

}  // namespace

// Shows the window restored and in front, wherever it was (hidden, minimised, behind others).
void showMainWindow(hostWindow& w) {
  if (::IsIconic(w.window)) {
    ::ShowWindow(w.window, SW_RESTORE);
  } else if (!::IsWindowVisible(w.window)) {
    ::ShowWindow(w.window, SW_SHOW);
  }
  ::SetForegroundWindow(w.window);
}

void closeWindow(hostWindow& w, nativeDesktop::closeFrom from) {
  switch (w.desktop.askToClose(from)) {
    case nativeDesktop::closeAnswer::close:
      ::DestroyWindow(w.window);
      return;
    case nativeDesktop::closeAnswer::keepInTray:
      ::ShowWindow(w.window, SW_HIDE);
      if (std::optional<failureNotice> n = w.desktop.keptInTray()) showNotice(w, *n);
      return;
    case nativeDesktop::closeAnswer::stay:
      return;
  }
}

LRESULT CALLBACK nativeWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // openAppWindow's window object, through CreateWindowExW's last parameter.
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  auto* w = reinterpret_cast<hostWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (w == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_CREATE) {
    w->window = window;
    setRunningHandle(window);
    w->surface.setWindow(window);
    w->startSteps.stepDone("window");
    followHighContrast(*w);
    createControls(*w);
    w->startSteps.stepDone("controls");
    return 0;
  }
  if (w->window == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == w->taskbarCreated && message != 0) {
    w->tray.remove();  // the old shell's icon is gone with it
    addTrayIcon(*w);
    return 0;
  }

  switch (message) {
    case WM_DESTROY:
      w->tray.remove();
      ::PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      paint(*w);
      return 0;
    case WM_CLOSE:
      closeWindow(*w, nativeDesktop::closeFrom::window);
      return 0;
    case kEndWindowMessage:
      ::DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_DRAWITEM:
      drawItemInto(*w, *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      m->itemHeight = static_cast<UINT>(measuredItemHeight(m->CtlType == ODT_LISTBOX, w->scale));
      return TRUE;
    }
    case WM_COMMAND:
      w->desktop.command(LOWORD(wParam), HIWORD(wParam));
      announceChanges(*w);
      return 0;
    case WM_GETOBJECT:
      if (std::optional<LRESULT> r = answerForMainWindow(*w, wParam, lParam)) return *r;
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_TIMER:
      if (wParam == kWatchTimer) {
        finishStart(*w);
        watchRuns(*w);
      } else {
        w->desktop.timerTick(::IsWindowVisible(window) && !::IsIconic(window));
      }
      announceChanges(*w);
      return 0;
    case WM_SHOWWINDOW:  // before the change: the window is not visible yet when it is shown
      noteShown(*w, wParam != FALSE && !::IsIconic(window));
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_SIZE:
      noteShown(*w, wParam != SIZE_MINIMIZED && ::IsWindowVisible(window));
      return ::DefWindowProcW(window, message, wParam, lParam);
    case kTrayMessage:
      trayEvent(*w, LOWORD(lParam));
      return 0;
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
      followHighContrast(*w);
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMRESUMEAUTOMATIC) afterResume(w->a);
      return TRUE;
    case kTrayMenuMessage:
      openTrayMenu(*w);
      if (::IsWindow(window)) ::PostMessageW(window, kTrayMenuDoneMessage, 0, 0);
      return 0;
    case kTrayMenuDoneMessage:
      w->trayMenuPending = false;
      return 0;
    case WM_CONTEXTMENU:
      if (HWND list = w->surface.existing(control_id::kList);
          list != nullptr && reinterpret_cast<HWND>(wParam) == list) {
        openTunnelMenu(*w, list, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_COPYDATA:
      return showRequest(*w, *reinterpret_cast<const COPYDATASTRUCT*>(lParam)) ? TRUE : FALSE;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      return controlColor(*w, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_PRINTCLIENT:
      paintSceneInto(*w, reinterpret_cast<HDC>(wParam));
      return 0;
    case kResultMessage:
      w->desktop.resultArrived();
      announceChanges(*w);
      return 0;
    case kRunQueuedMessage:
      w->calls.runAll(w->desktop, w->surface);
      announceChanges(*w);
      return 0;
    case kFinishStartMessage:
      finishStart(*w);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

Status openAppWindow(app& a, bool startHidden, platform::startTimeline startSteps,
                     std::function<void()> afterFirstFrame) {
  // The calling thread is the window thread from here on: the window, its queue and every GDI
  // object below belong to it.
  const long long entered = startSteps.on() ? platform::msSinceProcessStart() : 0;
  (void)::SetProcessDPIAware();
  double scale = screenScale(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
  const long long scaled = startSteps.on() ? platform::msSinceProcessStart() : 0;
  startSteps.stepDoneAt("window code", entered);
  startSteps.stepDoneAt("DPI and scale", scaled);
  // Never freed: request tasks may still use it after the window has closed ("Lifetime" in
  // window/desktop.h).
  hostWindow& w = *new hostWindow(a, scale, std::move(startSteps));
  w.startSteps.stepDone("fonts and brushes");
  setRunningWindow(&w);
  struct clearReference {
    ~clearReference() {
      setRunningWindow(nullptr);
      setRunningHandle(nullptr);
    }
  } clearOnEveryWayOut;

  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.style = 0;
  wc.lpfnWndProc = nativeWndProc;
  wc.hInstance = instance;
  wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  w.icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                           ::GetSystemMetrics(SM_CXSMICON),
                                           ::GetSystemMetrics(SM_CYSMICON), 0));
  if (w.icon == nullptr) w.icon = wc.hIcon;
  w.taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kWindowClassName;
  if (::RegisterClassW(&wc) == 0) return platform::winError("RegisterClassW", "", ::GetLastError());
  w.startSteps.stepDone("icons and class");
  struct unregister {
    HINSTANCE instance;
    ~unregister() { ::UnregisterClassW(kWindowClassName, instance); }
  } unregisterOnEveryWayOut{instance};

  w.startAfterFrame = !startHidden;
  windowSize size = outerWindowSize(scale);
  const DWORD style = startHidden ? (kWindowStyle & ~WS_VISIBLE) : kWindowStyle;
  HWND window = ::CreateWindowExW(0, kWindowClassName, kWindowTitle, style, kWindowX, kWindowY,
                                  size.width, size.height, nullptr, nullptr, instance, &w);
  themeDisposal disposeOnEveryWayOut{w};
  if (window == nullptr) return platform::winError("CreateWindowExW", "", ::GetLastError());
  w.startSteps.stepDone("window shown");

  // In high contrast the title bar keeps the system's colours.
  if (!w.desktop.model().highContrast) tintTitleBar(window);
  w.startSteps.stepDone("title bar");
  (void)::SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
  (void)::SetTimer(window, kWatchTimer, kWatchMs, nullptr);
  w.desktop.started();
  if (startHidden) {
    if (afterFirstFrame) afterFirstFrame();
    addTrayIcon(w);
    openedHookCall(w);
  } else {
    w.afterFirstFrame = std::move(afterFirstFrame);
  }
  w.startSteps.stepDone(startHidden ? "timers and tray icon" : "timers");
  struct endAccessibilityOnEveryWayOut {
    ~endAccessibilityOnEveryWayOut() { endAccessibility(); }
  } endAccessibilityGuard;
  return runMessageLoop(w);
}

}  // namespace orvane
