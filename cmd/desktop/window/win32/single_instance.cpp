#include <string>
#include <string_view>

#include "platform/win32/wide.h"
#include "state/app.h"
#include "window/win32/host_window.h"
#include "window/window.h"

namespace orvane {

namespace {

std::wstring fullPath(const std::wstring& path) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  out.resize(n);
  while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}

}  // namespace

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

}  // namespace orvane
