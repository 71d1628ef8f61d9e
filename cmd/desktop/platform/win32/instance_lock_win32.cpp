#include <windows.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "platform/instance_lock.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {
namespace {

// The folder's full path in one spelling: absolute, "\" only, no trailing separator (a drive
// root keeps its own), upper case.
std::wstring foldedFullPath(const std::string& dir) {
  std::wstring wide = toWide(dir);
  std::wstring full = wide;
  if (DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr); need > 0) {
    full.assign(need, L'\0');
    DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got > 0 && got < need)
      full.resize(got);
    else
      full = wide;
  }
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(),
                          static_cast<int>(full.size()), nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) return full;
  std::wstring upper(static_cast<size_t>(n), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(),
                  static_cast<int>(full.size()), upper.data(), n, nullptr, nullptr, 0);
  return upper;
}

class mutexInstanceLock final : public InstanceLock {
 public:
  explicit mutexInstanceLock(UniqueHandle mutex) : mutex_(std::move(mutex)) {}

 private:
  UniqueHandle mutex_;  // the object lives while a handle to it exists
};

}  // namespace

std::string instanceLockName(const std::string& dir) {
  std::string folded = toUtf8(foldedFullPath(dir));
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
  for (unsigned char c : folded) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("Local\\PortwarrenOrvane-{:016x}", hash);
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& dir) {
  std::string name = instanceLockName(dir);
  // Not inheritable (no security attributes): engines never keep it alive.
  UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, toWide(name).c_str()));
  DWORD err = ::GetLastError();
  if (!mutex) {
    // It exists, made by a process whose security this one may not open: held all the same.
    if (err == ERROR_ACCESS_DENIED) return std::unique_ptr<InstanceLock>();
    return winError("create mutex", name, err);
  }
  if (err == ERROR_ALREADY_EXISTS) return std::unique_ptr<InstanceLock>();
  return std::unique_ptr<InstanceLock>(std::make_unique<mutexInstanceLock>(std::move(mutex)));
}

}  // namespace orvane::platform
