#include <windows.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/network_watch.h"

namespace orvane::platform {
namespace {

constexpr DWORD kLookMs = 2000;
// How far the clock that counts sleep may run ahead between two looks before it counts as a
// resume, in milliseconds.
constexpr int64_t kSleptMs = 3000;

// The callbacks of NotifyIpInterfaceChange, NotifyUnicastIpAddressChange and NotifyRouteChange2
// share this shape (context, the changed row, the kind of change); only the context is read.
using changeCallback = void(WINAPI*)(void* context, void* row, int type);
using notifyChange = DWORD(WINAPI*)(USHORT family, changeCallback callback, void* context,
                                    BOOLEAN initial, HANDLE* handle);

void WINAPI changed(void* context, void*, int) { ::SetEvent(static_cast<HANDLE>(context)); }

// Asks iphlpapi to signal `event` on every change it reports; false when none can be asked.
bool notifyChanges(HANDLE event) {
  HMODULE iphlpapi = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (iphlpapi == nullptr) return false;
  bool any = false;
  for (const char* name :
       {"NotifyIpInterfaceChange", "NotifyUnicastIpAddressChange", "NotifyRouteChange2"}) {
    auto notify =
        reinterpret_cast<notifyChange>(reinterpret_cast<void*>(::GetProcAddress(iphlpapi, name)));
    HANDLE handle = nullptr;  // kept for the life of the process
    if (notify != nullptr && notify(/*AF_UNSPEC*/ 0, changed, event, FALSE, &handle) == NO_ERROR)
      any = true;
  }
  return any;
}

// The time spent asleep so far, in milliseconds: the tick count counts it, the unbiased
// interrupt time does not.
int64_t sleptMs() {
  ULONGLONG unbiased = 0;  // 100 ns units
  if (!::QueryUnbiasedInterruptTime(&unbiased)) return 0;
  return static_cast<int64_t>(::GetTickCount64()) - static_cast<int64_t>(unbiased / 10000);
}

void watch(const std::function<void(networkEvent)>& onEvent) {
  HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset
  if (event != nullptr && !notifyChanges(event)) {
    ::CloseHandle(event);
    event = nullptr;
  }
  int64_t slept = sleptMs();
  for (;;) {
    if (event != nullptr) {
      if (::WaitForSingleObject(event, kLookMs) == WAIT_OBJECT_0) {
        // A change usually comes as a burst of notifications: take the rest of it first.
        ::Sleep(200);
        ::ResetEvent(event);
        onEvent(networkEvent::changed);
      }
    } else {
      ::Sleep(kLookMs);
    }
    const int64_t now = sleptMs();
    if (now - slept >= kSleptMs) onEvent(networkEvent::resumed);
    slept = now;
  }
}

}  // namespace

void watchNetwork(std::function<void(networkEvent)> onEvent) {
  std::thread([onEvent = std::move(onEvent)] { watch(onEvent); }).detach();
}

}  // namespace orvane::platform
