// The floor under the client's first frame: a window program with nothing of its own, timed as the
// client times itself (the client's process clock), from the process's creation to the end of its
// first WM_PAINT. It imports user32 and gdi32 only and links none of the client's libraries, so
// what it takes is what Wine and the display cost any window program. The window tier runs it
// beside the client.
#include <windows.h>

#include <cstdio>

#include "platform/process_clock.h"

namespace {

bool painted = false;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = ::BeginPaint(window, &ps);
      RECT band{0, 0, 400, 60};
      ::FillRect(dc, &band, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
      ::TextOutW(dc, 12, 12, L"Portwarren Orvane", 17);
      ::EndPaint(window, &ps);
      if (!painted) {
        painted = true;
        std::printf("first frame painted %lld ms after process start\n",
                    orvane::platform::msSinceProcessStart());
        std::fflush(stdout);
      }
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int main() {
  (void)::SetProcessDPIAware();
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"EmptyWindow";
  if (::RegisterClassW(&wc) == 0) return 1;
  // The client's window: the same place and size, a caption, shown at once.
  HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"Empty window",
                                  WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, 20, 20,
                                  1120, 780, nullptr, nullptr, wc.hInstance, nullptr);
  if (window == nullptr) return 1;
  MSG msg{};
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
