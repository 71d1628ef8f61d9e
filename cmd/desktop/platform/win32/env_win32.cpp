#include <windows.h>

#include <stdlib.h>

#include <string>

#include "platform/env.h"
#include "platform/win32/wide.h"

namespace orvane::platform {

std::optional<std::string> getEnv(std::string_view name) {
  // The process environment block, not the C runtime's copy: it is what children inherit.
  std::wstring wname = toWide(name);
  std::wstring value(128, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < value.size()) {
      value.resize(n);
      return toUtf8(value);
    }
    value.resize(n);  // n includes the terminating null here
  }
}

void unsetEnv(std::string_view name) {
  std::wstring wname = toWide(name);
  ::SetEnvironmentVariableW(wname.c_str(), nullptr);
  // The C runtime keeps its own copy (getenv, _wgetenv, _wspawn); an empty value removes it.
  ::_wputenv_s(wname.c_str(), L"");
}

}  // namespace orvane::platform
