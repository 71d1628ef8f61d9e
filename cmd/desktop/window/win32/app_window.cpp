#include "window/win32/app_window.h"

#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/mutex.h"
#include "gateway/reconnect.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process_clock.h"
#include "platform/start_entry.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "state/app.h"
#include "window/controls.h"
#include "window/scale.h"
#include "window/scenes.h"
#include "window/win32/hwnd_surface.h"
#include "window/win32/tray_icon.h"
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

// Everything of the one window that lives on the window thread.
struct hostWindow {
  hostWindow(app& a, double scale) : a(a), scale(scale), theme(scale), desktop(a, surface, scale) {}

  app& a;
  double scale;
  HWND window = nullptr;
  hwndSurface surface;
  gdiTheme theme;
  nativeDesktop desktop;
  Status err;  // the last control that could not be created
  // With PORTWARRENORVANE_LOG_FIRST_PAINT=1 the first frame is logged, after the start-up steps
  // that led to it: each one's end in milliseconds after process start.
  bool logFirstPaint = false;
  std::string startSteps;
  void stepDone(std::string_view step) {
    if (!logFirstPaint) return;
    if (!startSteps.empty()) startSteps += "; ";
    startSteps += fmt::format("{} {}", step, platform::msSinceProcessStart());
  }
  trayIcon tray;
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
  std::string noticeTunnel;  // the tunnel of the last balloon
  // The window was visible and not minimised when last told; a change to shown refreshes.
  bool shown = false;
};

// The window became visible and not minimised, or stopped being so: the silent refresh follows
// (nativeDesktop::windowShown; a hidden window refreshes once a minute).
void noteShown(hostWindow& w, bool shown) {
  bool was = w.shown;
  w.shown = shown;
  if (shown && !was) w.desktop.windowShown();
}

// The process-wide reference through which the window procedure finds the window. Set before
// CreateWindowExW, because WM_CREATE arrives before it returns.
hostWindow* theWindow = nullptr;

std::atomic<windowTestHooks*> testHooks{nullptr};

// Calls waiting for the window thread. A caller whose message never reached the window takes its
// call back out, so no call outlives the caller that queued it.
Mutex queuedMu;
CondVar queuedDone;  // signalled each time a call has run
struct queuedCall {
  std::function<void(nativeDesktop&, controlSurface&)> fn;
  bool done GUARDED_BY(queuedMu) = false;
};
std::deque<std::shared_ptr<queuedCall>> queued GUARDED_BY(queuedMu);

std::string initialTextOf(hostWindow& w, const controlSpec& c) {
  switch (c.source) {
    case initialText::savedUsername: {
      MutexLock lock(w.a.mu);
      return w.a.cfg.Username;
    }
    case initialText::currentServer:
      return w.a.currentServer();
    case initialText::currentWebBase:
      return w.a.currentWebBase();
    case initialText::fixed:
      break;
  }
  return std::string(c.text);
}

// Creates one child control from its table row, with the row's id and bounds (hidden when
// `hidden`); a failure is kept as the window's error and the control recorded with a null handle.
void createControl(hostWindow& w, const controlSpec& c, bool hidden = false) {
  const int id = c.id;
  controlBounds b = controlPixels(c, w.scale);
  std::wstring className = platform::toWide(c.className);
  std::wstring text = platform::toWide(initialTextOf(w, c));
  const DWORD style = hidden ? createStyle(c) & ~WS_VISIBLE : createStyle(c);
  HWND h = ::CreateWindowExW(0, className.c_str(), text.c_str(), style, b.x, b.y, b.width, b.height,
                             w.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
  if (h == nullptr) {
    DWORD code = ::GetLastError();
    w.err =
        Error::wrap(fmt::format("control {}: ", c.className), Error(platform::winErrorText(code)));
  } else {
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::body)), TRUE);
  }
  w.surface.add(id, h);

  switch (id) {
    case control_id::kRemember:
      ::SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
      break;
    case control_id::kList:
      ::SendMessageW(h, LB_SETITEMHEIGHT, 0, measuredItemHeight(true, w.scale));
      break;
    case control_id::kLogs:
      ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::mono)), TRUE);
      break;
    case control_id::kStatus:
      ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::small)), TRUE);
      break;
    default:
      break;
  }
}

// WM_CREATE: the theme first, then the controls in table order, then the "login" page. A window
// shown at once creates only the controls of the "login" page and the status line now; the
// others wait for its first frame (createWaitingControls), or for the first use that needs them.
void createControls(hostWindow& w) {
  w.theme.init();
  w.surface.setCreator([&w](int id) {
    if (const controlSpec* c = findControl(id)) createControl(w, *c, true);
  });
  for (const controlSpec& c : controlTable()) {
    if (w.startAfterFrame && c.group != page_name::kLogin && c.group != page_name::kCommon) {
      w.surface.defer(c.id);
    } else {
      createControl(w, c);
    }
  }
  w.desktop.showPage(page_name::kLogin);
}

// Creates the controls still waiting, then puts every control in table order, which is the tab
// order (a control created later would otherwise come after the status line).
void createWaitingControls(hostWindow& w) {
  HWND previous = HWND_TOP;
  for (const controlSpec& c : controlTable()) {
    HWND h = w.surface.control(c.id);
    if (h == nullptr) continue;
    ::SetWindowPos(h, previous, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    previous = h;
  }
}

void paintSceneInto(hostWindow& w, HDC dc) {
  RECT client{};
  ::GetClientRect(w.window, &client);
  (void)w.desktop.selected();  // the model follows the list's selection
  drawList scene = paintScene(w.desktop.model(),
                              nativeRect{client.left, client.top, client.right, client.bottom},
                              w.surface.focusedControl());
  w.theme.execute(dc, scene);
}

// The double-buffered repaint: the whole scene into a memory bitmap, then one copy to the screen.
void paint(hostWindow& w) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(w.window, &ps);
  RECT client{};
  ::GetClientRect(w.window, &client);
  HDC memory = ::CreateCompatibleDC(dc);
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  paintSceneInto(w, memory);
  ::BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::EndPaint(w.window, &ps);
  if (w.logFirstPaint) {
    w.logFirstPaint = false;
    const long long painted = platform::msSinceProcessStart();
    logLine(fmt::format("[desktop] start-up steps (ms after process start): {}; first paint {}",
                        w.startSteps, painted));
    logLine(fmt::format("[desktop] first frame painted {} ms after process start", painted));
  }
  if (w.startAfterFrame) ::PostMessageW(w.window, kFinishStartMessage, 0, 0);
}

// Text and background of a system-drawn control, as 0xRRGGBB.
struct controlColours {
  std::uint32_t text;
  std::uint32_t background;
};

controlColours coloursOf(hostWindow& w, HWND control) {
  if (control != nullptr && control == w.surface.existing(control_id::kLogs)) {
    return {palette::kLogText, palette::kLogPanel};
  }
  if (control != nullptr && control == w.surface.existing(control_id::kIdentity)) {
    return {palette::kWhite, palette::kDarkPanel};
  }
  if (control != nullptr && control == w.surface.existing(control_id::kStatus)) {
    bool login = w.desktop.model().page == page_name::kLogin;
    return {palette::kMuted, login ? palette::kWhite : palette::kPageBackground};
  }
  return {palette::kInk, palette::kWhite};
}

LRESULT controlColor(hostWindow& w, HDC dc, HWND control) {
  controlColours c = coloursOf(w, control);
  ::SetTextColor(dc, colorRef(c.text));
  ::SetBkColor(dc, colorRef(c.background));
  return reinterpret_cast<LRESULT>(w.theme.brush(c.background));
}

void drawItemInto(hostWindow& w, const DRAWITEMSTRUCT& d) {
  ownerDrawItem item;
  item.ctlType = d.CtlType;
  item.ctlID = static_cast<int>(d.CtlID);
  item.itemID = d.itemID;
  item.itemState = d.itemState;
  item.rect = nativeRect{d.rcItem.left, d.rcItem.top, d.rcItem.right, d.rcItem.bottom};
  if (d.CtlType == ODT_BUTTON) item.caption = windowText(d.hwndItem);
  (void)w.desktop.selected();
  w.theme.execute(d.hDC, drawItem(w.desktop.model(), item));
}

void runQueued(hostWindow& w) EXCLUDES(queuedMu) {
  for (;;) {
    std::shared_ptr<queuedCall> call;
    {
      MutexLock lock(queuedMu);
      if (queued.empty()) return;
      call = std::move(queued.front());
      queued.pop_front();
    }
    call->fn(w.desktop, w.surface);
    {
      MutexLock lock(queuedMu);
      call->done = true;
    }
    queuedDone.notifyAll();
  }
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
    if (windowTestHooks* hooks = testHooks.load(); hooks != nullptr && hooks->themeDisposed) {
      hooks->themeDisposed(w.theme.counts());
    }
  }
};

Status runMessageLoop(hostWindow& w) {
  MSG msg{};
  for (;;) {
    BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) return platform::winError("GetMessageW", "", ::GetLastError());
    if (got == 0) return w.err;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && w.desktop.returnKey()) continue;
    if (::IsDialogMessageW(w.window, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// Shows the window restored and in front, wherever it was (hidden, minimised, behind others).
void showMainWindow(hostWindow& w) {
  if (::IsIconic(w.window)) {
    ::ShowWindow(w.window, SW_RESTORE);
  } else if (!::IsWindowVisible(w.window)) {
    ::ShowWindow(w.window, SW_SHOW);
  }
  ::SetForegroundWindow(w.window);
}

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
  if (windowTestHooks* hooks = testHooks.load(); hooks != nullptr && hooks->chooseFromMenu) {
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
      // The close button's rule: refused with the wait text while busy.
      ::SendMessageW(w.window, WM_CLOSE, 0, 0);
      return;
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
      if (w.noticeTunnel.empty()) return w.desktop.showSignInAgain();
      return w.desktop.showTunnelLog(w.noticeTunnel);
    default:
      return;
  }
}

// The watch timer: failure notices as balloons, and the tooltip's count.
void watchRuns(hostWindow& w) {
  std::vector<failureNotice> notices = w.desktop.lookAtRuns(std::chrono::steady_clock::now());
  if (std::optional<failureNotice> refused = w.desktop.lookAtSession())
    notices.push_back(std::move(*refused));
  for (failureNotice& n : w.desktop.lookAtUpdate()) notices.push_back(std::move(n));
  for (const failureNotice& n : notices) {
    w.noticeTunnel = n.tunnelID;
    (void)w.tray.balloon(n.title, n.text);
    if (windowTestHooks* hooks = testHooks.load(); hooks != nullptr && hooks->noticeShown)
      hooks->noticeShown(n);
  }
  w.tray.setTooltip(trayTooltip(w.desktop.model()));
}

void addTrayIcon(hostWindow& w) {
  (void)w.tray.add(w.window, kTrayMessage, w.icon, trayTooltip(w.desktop.model()));
}

// The test hook hears of the window once it and all its controls exist.
void openedHookCall(hostWindow& w) {
  if (windowTestHooks* hooks = testHooks.load(); hooks != nullptr && hooks->opened)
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

std::wstring fullPath(const std::wstring& path) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  out.resize(n);
  while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}

// A second launch's request: shows the window when it asks for this window's data directory.
bool showRequest(hostWindow& w, const COPYDATASTRUCT& data) {
  if (data.dwData != kShowWindowRequest || data.lpData == nullptr) return false;
  std::wstring theirs(static_cast<const wchar_t*>(data.lpData), data.cbData / sizeof(wchar_t));
  const std::wstring a = fullPath(theirs), b = fullPath(platform::toWide(w.a.dir));
  if (::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                             static_cast<int>(b.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  showMainWindow(w);
  return true;
}

}  // namespace

bool showRunningWindow(std::string_view dataDir) {
  const std::wstring dir = platform::toWide(dataDir);
  COPYDATASTRUCT data{};
  data.dwData = kShowWindowRequest;
  data.cbData = static_cast<DWORD>(dir.size() * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(dir.data());
  // Hidden windows too: a client started with -tray has one.
  for (HWND h = ::FindWindowExW(nullptr, nullptr, kWindowClassName, nullptr); h != nullptr;
       h = ::FindWindowExW(nullptr, h, kWindowClassName, nullptr)) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    if (pid == ::GetCurrentProcessId()) continue;
    // Windows lets the other process come to the front only when this one, in front now, allows it.
    (void)::AllowSetForegroundWindow(pid);
    DWORD_PTR shown = 0;
    if (::SendMessageTimeoutW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                              10000, &shown) != 0 &&
        shown == TRUE) {
      return true;
    }
  }
  return false;
}

void setWindowTestHooks(windowTestHooks* hooks) { testHooks.store(hooks); }

bool callOnWindowThread(HWND window, std::function<void(nativeDesktop&, controlSurface&)> fn) {
  if (!::IsWindow(window)) return false;
  auto call = std::make_shared<queuedCall>();
  call->fn = std::move(fn);
  {
    MutexLock lock(queuedMu);
    queued.push_back(call);
  }
  DWORD_PTR ignored = 0;
  (void)::SendMessageTimeoutW(window, kRunQueuedMessage, 0, 0, SMTO_NORMAL, 30000, &ignored);
  MutexLock lock(queuedMu);
  if (auto it = std::find(queued.begin(), queued.end(), call); it != queued.end()) {
    queued.erase(it);  // the window never took it: it must not run later, in another window
    return false;
  }
  queuedDone.wait(queuedMu, [&]() REQUIRES(queuedMu) { return call->done; });
  return true;
}

LRESULT CALLBACK nativeWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  hostWindow* w = theWindow;
  if (w == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_CREATE) {
    w->window = window;
    w->surface.setWindow(window);
    w->stepDone("window");
    createControls(*w);
    w->stepDone("controls");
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
      if (w->desktop.mayClose()) ::DestroyWindow(window);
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
      return 0;
    case WM_TIMER:
      if (wParam == kWatchTimer) {
        finishStart(*w);
        watchRuns(*w);
      } else {
        w->desktop.timerTick(::IsWindowVisible(window) && !::IsIconic(window));
      }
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
      return 0;
    case kRunQueuedMessage:
      runQueued(*w);
      return 0;
    case kFinishStartMessage:
      finishStart(*w);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

Status openAppWindow(app& a, bool startHidden, std::string_view startSteps,
                     std::function<void()> afterFirstFrame) {
  // The calling thread is the window thread from here on: the window, its queue and every GDI
  // object below belong to it.
  const bool logFirstPaint =
      platform::getEnv("PORTWARRENORVANE_LOG_FIRST_PAINT").value_or("") == "1";
  const long long entered = logFirstPaint ? platform::msSinceProcessStart() : 0;
  (void)::SetProcessDPIAware();
  double scale = screenScale(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
  const long long scaled = logFirstPaint ? platform::msSinceProcessStart() : 0;
  // Never freed: request tasks may still use it after the window has closed ("Lifetime" in
  // window/desktop.h).
  hostWindow& w = *new hostWindow(a, scale);
  w.logFirstPaint = logFirstPaint;
  if (logFirstPaint) {
    w.startSteps = fmt::format("{}{}window code {}; DPI and scale {}", startSteps,
                               startSteps.empty() ? "" : "; ", entered, scaled);
    w.stepDone("fonts and brushes");
  }
  theWindow = &w;
  struct clearReference {
    ~clearReference() { theWindow = nullptr; }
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
  w.stepDone("icons and class");
  struct unregister {
    HINSTANCE instance;
    ~unregister() { ::UnregisterClassW(kWindowClassName, instance); }
  } unregisterOnEveryWayOut{instance};

  w.startAfterFrame = !startHidden;
  windowSize size = outerWindowSize(scale);
  const DWORD style = startHidden ? (kWindowStyle & ~WS_VISIBLE) : kWindowStyle;
  HWND window = ::CreateWindowExW(0, kWindowClassName, kWindowTitle, style, kWindowX, kWindowY,
                                  size.width, size.height, nullptr, nullptr, instance, nullptr);
  themeDisposal disposeOnEveryWayOut{w};
  if (window == nullptr) return platform::winError("CreateWindowExW", "", ::GetLastError());
  w.stepDone("window shown");

  tintTitleBar(window);
  w.stepDone("title bar");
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
  w.stepDone(startHidden ? "timers and tray icon" : "timers");
  return runMessageLoop(w);
}

}  // namespace orvane
