#include "window/win32/app_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/env.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "state/app.h"
#include "window/controls.h"
#include "window/scale.h"
#include "window/scenes.h"
#include "window/window.h"
#include "window/win32/hwnd_surface.h"

namespace orvane {

namespace {

constexpr DWORD kWindowStyle = WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static_assert(kWindowStyle == 0x12CA0000);
constexpr int kWindowX = 20;
constexpr int kWindowY = 20;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 5000;
constexpr WORD kIconResource = 2;
constexpr DWORD kCaptionColorAttribute = 35;  // DWMWA_CAPTION_COLOR
constexpr DWORD kTextColorAttribute = 36;     // DWMWA_TEXT_COLOR

// Where the password field goes once created, so that the show-password button sits inside its
// frame to the right (logical units).
constexpr int kPasswordX = 568, kPasswordY = 423, kPasswordWidth = 360, kPasswordHeight = 25;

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
  int nextControlID = 200;
  bool logFirstPaint = false;
};

// The process-wide reference through which the window procedure finds the window. Set before
// CreateWindowExW, because WM_CREATE arrives before it returns.
hostWindow* theWindow = nullptr;

std::atomic<windowTestHooks*> testHooks{nullptr};

// Calls waiting for the window thread. A caller whose message never reached the window takes its
// call back out, so no call outlives the caller that queued it.
struct queuedCall {
  std::function<void(nativeDesktop&, controlSurface&)> fn;
  bool done = false;  // under queuedMu
};
std::mutex queuedMu;
std::condition_variable queuedDone;
std::deque<std::shared_ptr<queuedCall>> queued;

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

// Creates one child control from the table; a failure is kept as the window's error and the
// control recorded with a null handle.
void createControl(hostWindow& w, const controlSpec& c, HINSTANCE instance) {
  int id = c.id;
  if (c.field) id = ++w.nextControlID;
  controlBounds b = controlPixels(c, w.scale);
  std::wstring className = platform::toWide(c.className);
  std::wstring text = platform::toWide(initialTextOf(w, c));
  HWND h = ::CreateWindowExW(0, className.c_str(), text.c_str(), createStyle(c), b.x, b.y, b.width,
                             b.height, w.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             instance, nullptr);
  if (h == nullptr) {
    DWORD code = ::GetLastError();
    w.err = Error::wrap(fmt::format("control {}: ", c.className), Error(platform::winErrorText(code)));
  } else {
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::body)), TRUE);
  }
  w.surface.add(id, h);

  switch (id) {
    case controlID::kPassword: {
      controlBounds p = pixelBounds(kPasswordX, kPasswordY, kPasswordWidth, kPasswordHeight, w.scale);
      ::MoveWindow(h, p.x, p.y, p.width, p.height, TRUE);
      break;
    }
    case controlID::kRemember:
      ::SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
      break;
    case controlID::kList:
      ::SendMessageW(h, LB_SETITEMHEIGHT, 0, measuredItemHeight(true, w.scale));
      break;
    case controlID::kLogs:
      ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::mono)), TRUE);
      break;
    case controlID::kStatus:
      ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::small)), TRUE);
      break;
    default:
      break;
  }
}

// WM_CREATE: the theme first, then every control in table order, then the "login" page.
void createControls(hostWindow& w) {
  w.theme.init();
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  for (const controlSpec& c : controlTable()) createControl(w, c, instance);
  w.desktop.showPage(pageName::kLogin);
}

void paintSceneInto(hostWindow& w, HDC dc) {
  RECT client{};
  ::GetClientRect(w.window, &client);
  (void)w.desktop.selected();  // the model follows the list's selection
  drawList scene = paintScene(w.desktop.model(), nativeRect{client.left, client.top, client.right, client.bottom},
                              w.surface.focusedControl());
  w.theme.execute(dc, scene);
}

// Milliseconds since this process was created.
long long sinceProcessStart() {
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  ::GetSystemTimeAsFileTime(&now);
  auto ticks = [](FILETIME f) { return (static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  return (ticks(now) - ticks(created)) / 10000;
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
    logLine(fmt::format("[desktop] first frame painted {} ms after process start", sinceProcessStart()));
  }
}

// Text and background of a system-drawn control, as 0xRRGGBB.
struct controlColours {
  std::uint32_t text;
  std::uint32_t background;
};

controlColours coloursOf(hostWindow& w, HWND control) {
  if (control != nullptr && control == w.surface.control(controlID::kLogs)) {
    return {palette::kLogText, palette::kLogPanel};
  }
  if (control != nullptr && control == w.surface.control(controlID::kIdentity)) {
    return {palette::kWhite, palette::kDarkPanel};
  }
  if (control != nullptr && control == w.surface.control(controlID::kStatus)) {
    bool login = w.desktop.model().page == pageName::kLogin;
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

void runQueued(hostWindow& w) {
  for (;;) {
    std::shared_ptr<queuedCall> call;
    {
      std::lock_guard<std::mutex> lock(queuedMu);
      if (queued.empty()) return;
      call = std::move(queued.front());
      queued.pop_front();
    }
    call->fn(w.desktop, w.surface);
    {
      std::lock_guard<std::mutex> lock(queuedMu);
      call->done = true;
    }
    queuedDone.notify_all();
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

}  // namespace

void setWindowTestHooks(windowTestHooks* hooks) { testHooks.store(hooks); }

bool callOnWindowThread(HWND window, std::function<void(nativeDesktop&, controlSurface&)> fn) {
  if (!::IsWindow(window)) return false;
  auto call = std::make_shared<queuedCall>();
  call->fn = std::move(fn);
  {
    std::lock_guard<std::mutex> lock(queuedMu);
    queued.push_back(call);
  }
  DWORD_PTR ignored = 0;
  (void)::SendMessageTimeoutW(window, kRunQueuedMessage, 0, 0, SMTO_NORMAL, 30000, &ignored);
  std::unique_lock<std::mutex> lock(queuedMu);
  if (auto it = std::find(queued.begin(), queued.end(), call); it != queued.end()) {
    queued.erase(it);  // the window never took it: it must not run later, in another window
    return false;
  }
  queuedDone.wait(lock, [&] { return call->done; });
  return true;
}

LRESULT CALLBACK nativeWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  hostWindow* w = theWindow;
  if (w == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_CREATE) {
    w->window = window;
    w->surface.setWindow(window);
    createControls(*w);
    return 0;
  }
  if (w->window == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);

  switch (message) {
    case WM_DESTROY:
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
      w->desktop.timerTick();
      return 0;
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
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

Status openAppWindow(app& a) {
  // The calling thread is the window thread from here on: the window, its queue and every GDI
  // object below belong to it.
  (void)::SetProcessDPIAware();
  double scale = screenScale(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
  // The window object is never freed: while a confirmation box is open two requests can be in
  // flight, and the second may still hand over its result through the surface after the window
  // has closed.
  hostWindow& w = *new hostWindow(a, scale);
  w.logFirstPaint = platform::getEnv("PORTWARRENORVANE_LOG_FIRST_PAINT").value_or("") == "1";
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
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kWindowClassName;
  if (::RegisterClassW(&wc) == 0) return platform::winError("RegisterClassW", "", ::GetLastError());
  struct unregister {
    HINSTANCE instance;
    ~unregister() { ::UnregisterClassW(kWindowClassName, instance); }
  } unregisterOnEveryWayOut{instance};

  windowSize size = outerWindowSize(scale);
  HWND window = ::CreateWindowExW(0, kWindowClassName, kWindowTitle, kWindowStyle, kWindowX, kWindowY,
                                  size.width, size.height, nullptr, nullptr, instance, nullptr);
  themeDisposal disposeOnEveryWayOut{w};
  if (window == nullptr) return platform::winError("CreateWindowExW", "", ::GetLastError());

  tintTitleBar(window);
  (void)::SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
  w.desktop.started();
  if (windowTestHooks* hooks = testHooks.load(); hooks != nullptr && hooks->opened) hooks->opened(window);
  return runMessageLoop(w);
}

}  // namespace orvane
