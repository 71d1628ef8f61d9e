// The connection check's result box: a window of its own over the main window, modal as a message
// box is, drawn from the portable scene (paintCheckPanel) in the window's theme, so that its marks
// and Vietnamese texts look as the window's do.
#include <windows.h>

#include <string>

#include "platform/win32/wide.h"
#include "window/messages.h"
#include "window/scale.h"
#include "window/scenes.h"
#include "window/win32/host_window.h"

namespace orvane {
namespace {

// What showCheckBox and checkBoxProc share for one box. It lives on showCheckBox's stack and
// points at the caller's view, so it holds only until that function returns, which it does after
// destroying the box.
struct checkBoxState {
  hostWindow* w;
  const checkView* view;
  std::string caption;
  // Set by checkBoxProc to end the loop in showCheckBox. The procedure doesn't destroy the box
  // itself: the main window has to be enabled first, or Windows would activate some other window
  // when the box goes.
  bool done = false;
};

// Draws panel and icon into a memory bitmap and copies it over in one step; with WM_ERASEBKGND
// answered 1, no half-drawn state shows.
void paintCheckBox(HWND box, const checkBoxState& s) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(box, &ps);
  RECT client{};
  ::GetClientRect(box, &client);
  HDC memory = ::CreateCompatibleDC(dc);
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  const double scale = s.w->scale;
  s.w->theme.execute(memory, paintCheckPanel(*s.view, s.caption, scale));
  // A shared system icon, so it is not destroyed here.
  HICON icon = ::LoadIconW(nullptr, s.view->failed ? IDI_WARNING : IDI_INFORMATION);
  const int size = scaled(kCheckPanelIcon.Right - kCheckPanelIcon.Left, scale);
  ::DrawIconEx(memory, scaled(kCheckPanelIcon.Left, scale), scaled(kCheckPanelIcon.Top, scale),
               icon, size, size, 0, nullptr, DI_NORMAL);
  ::BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::EndPaint(box, &ps);
}

LRESULT CALLBACK checkBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return ::DefWindowProcW(box, message, wParam, lParam);
  }
  auto* s = reinterpret_cast<checkBoxState*>(::GetWindowLongPtrW(box, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO, find no state yet.
  if (s == nullptr) return ::DefWindowProcW(box, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      paintCheckBox(box, *s);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_COMMAND:
      // IDOK comes from the button or Enter; IDCANCEL is what IsDialogMessageW sends for Esc,
      // though no control has that id.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) s->done = true;
      return 0;
    case WM_CLOSE:
      s->done = true;
      return 0;
    default:
      return ::DefWindowProcW(box, message, wParam, lParam);
  }
}

// Called for every box. The class stays registered after the first, so "already exists" counts as
// success.
bool registerCheckBoxClass(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = checkBoxProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kCheckBoxClassName;
  return ::RegisterClassW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

void showCheckBox(hostWindow& w, const checkView& view, std::string_view caption) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  if (!registerCheckBoxClass(instance)) return w.surface.inform(view.box, caption);
  checkBoxState state{&w, &view, std::string(caption)};
  const double scale = w.scale;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // Starts as the client area; AdjustWindowRectEx then moves the edges outwards, left and top
  // below zero, so the outer size is the difference of the edges.
  RECT outer{0, 0, scaled(kCheckPanelWidth, scale), scaled(checkPanelHeight(view), scale)};
  ::AdjustWindowRectEx(&outer, style, FALSE, WS_EX_DLGMODALFRAME);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  RECT owner{};
  ::GetWindowRect(w.window, &owner);
  // Centred across, with a third of the spare height above: an owner 600 high and a box 300 high
  // leave 100 above the box.
  const int x = owner.left + (owner.right - owner.left - width) / 2;
  const int y = owner.top + (owner.bottom - owner.top - height) / 3;
  const std::wstring title = platform::toWide(caption);
  HWND box = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kCheckBoxClassName, title.c_str(), style, x, y,
                               width, height, w.window, nullptr, instance, &state);
  if (box == nullptr) return w.surface.inform(view.box, caption);
  const nativeRect b = checkPanelButton(view);
  const std::wstring close = platform::toWide(window_text::kCheckClose);
  HWND button = ::CreateWindowExW(
      0, L"BUTTON", close.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
      scaled(b.Left, scale), scaled(b.Top, scale), scaled(b.Right - b.Left, scale),
      scaled(b.Bottom - b.Top, scale), box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)),
      instance, nullptr);
  ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::body)), TRUE);

  // Modal as a message box: the main window takes no input meanwhile, but its messages (the
  // timer, the result messages, the calls queued for it) go on being dispatched.
  ::EnableWindow(w.window, FALSE);
  ::ShowWindow(box, SW_SHOW);
  ::SetFocus(button);
  MSG msg{};
  // True when WM_QUIT ended the loop, as when the main window is destroyed meanwhile, which
  // destroys this owned box too.
  bool quit = false;
  while (!state.done) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      quit = got == 0;
      break;
    }
    if (::IsDialogMessageW(box, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  ::EnableWindow(w.window, TRUE);
  ::DestroyWindow(box);
  ::SetActiveWindow(w.window);
  // GetMessageW took WM_QUIT off the queue; posting it again, with the same exit code, lets
  // runMessageLoop end as well.
  if (quit) ::PostQuitMessage(static_cast<int>(msg.wParam));
}

}  // namespace orvane
