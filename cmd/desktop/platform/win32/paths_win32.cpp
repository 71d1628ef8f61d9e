/*
 * Windows path helpers: the per-user configuration folder from the environment, joining with a
 * backslash, and the running program's own path as UTF-8.
 */
#include <windows.h>

#include <string>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace orvane::platform {

Result<std::string> userConfigDir() {
  std::string dir = getEnv("AppData").value_or("");
  if (dir.empty()) return Error("%AppData% is not defined");
  return dir;
}

Status checkDataDirectory(const std::string&) { return {}; }

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (name.empty()) return out;
  // Either separator at the end of dir is kept, so "C:/a/" and "b" give "C:/a/b"; an empty dir
  // gives name alone.
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

std::string executablePath() {
  // GetModuleFileNameW truncates silently; grow until the whole (possibly long) path fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // On success n leaves out the terminator, so n equal to the buffer size means truncation: a
    // 260-character path needs the 520 buffer.
    if (n < buf.size()) {
      buf.resize(n);
      return toUtf8(buf);
    }
    // Doubling from 260 ends at 33280, the last size tried before giving up with an empty string.
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace orvane::platform
