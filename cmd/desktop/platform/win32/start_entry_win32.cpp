/*
 * Reads and writes the value under the current user's Run key that makes Windows start the program
 * at logon. Both functions build the value's name and text from the same helpers, so the query
 * recognises what the setter wrote. Nothing is kept between calls: each opens the key with just
 * the access right it needs.
 */
#include <windows.h>

#include <string>

#include "platform/start_entry.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Closes the key on every return path; h stays null when the open failed.
struct regKey {
  HKEY h = nullptr;
  ~regKey() {
    if (h != nullptr) ::RegCloseKey(h);
  }
};

}  // namespace

Result<bool> startEntryOn(std::string_view exe) {
  regKey key;
  LSTATUS s = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key.h);
  // A missing key, like a missing value below, means the entry is off and is not an error.
  if (s == ERROR_FILE_NOT_FOUND) return false;
  if (s != ERROR_SUCCESS) return winError("RegOpenKeyExW", "", static_cast<DWORD>(s));
  const std::wstring name = toWide(kRunValueName);
  DWORD type = 0, size = 0;
  // The first query passes no buffer and yields only the type and the size in bytes.
  s = ::RegQueryValueExW(key.h, name.c_str(), nullptr, &type, nullptr, &size);
  if (s == ERROR_FILE_NOT_FOUND) return false;
  if (s != ERROR_SUCCESS) return winError("RegQueryValueExW", "", static_cast<DWORD>(s));
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // Stored strings need not end in a zero, so there is room for one more unit: 10 bytes give 6
  // units, and size becomes 12.
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  s = ::RegQueryValueExW(key.h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size);
  if (s != ERROR_SUCCESS) return winError("RegQueryValueExW", "", static_cast<DWORD>(s));
  // Cuts at the first zero, so terminators do not take part in the comparison.
  data.resize(wcsnlen(data.c_str(), data.size()));
  // Paths on Windows name the same file whatever the case of their letters.
  const std::wstring want = toWide(runValueData(exe));
  return ::CompareStringOrdinal(data.c_str(), static_cast<int>(data.size()), want.c_str(),
                                static_cast<int>(want.size()), TRUE) == CSTR_EQUAL;
}

Status setStartEntry(bool on, std::string_view exe) {
  regKey key;
  LSTATUS s = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key.h, nullptr);
  if (s != ERROR_SUCCESS) return winError("RegCreateKeyExW", "", static_cast<DWORD>(s));
  const std::wstring name = toWide(kRunValueName);
  if (!on) {
    s = ::RegDeleteValueW(key.h, name.c_str());
    // Deleting a value that is not there counts as success, so switching off twice is fine.
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND)
      return winError("RegDeleteValueW", "", static_cast<DWORD>(s));
    return {};
  }
  const std::wstring data = toWide(runValueData(exe));
  // The size is in bytes and includes the terminator: 5 units of text are stored as 12 bytes.
  s = ::RegSetValueExW(key.h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (s != ERROR_SUCCESS) return winError("RegSetValueExW", "", static_cast<DWORD>(s));
  return {};
}

}  // namespace orvane::platform
