// UTF-8 <-> UTF-16 conversion for the Win32 "W" functions. The program's text is UTF-8
// everywhere; only these helpers see UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace orvane::platform {

// Invalid UTF-8 sequences become U+FFFD.
inline std::wstring toWide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Unpaired surrogates become U+FFFD.
inline std::string toUtf8(std::wstring_view s) {
  if (s.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

}  // namespace orvane::platform
