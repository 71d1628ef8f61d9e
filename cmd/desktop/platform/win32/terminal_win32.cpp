#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {

Result<std::string> readHiddenLine(std::string_view prompt) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD before = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &before)) {
    return Error("standard input is not a terminal");
  }
  writeText(outputStream::standardError, prompt);
  if (!::SetConsoleMode(in, (before & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                                ENABLE_PROCESSED_INPUT)) {
    return winError("turn the echo off", "console", ::GetLastError());
  }
  std::wstring line;
  wchar_t buf[256];
  bool done = false;
  while (!done) {
    DWORD got = 0;
    if (!::ReadConsoleW(in, buf, 256, &got, nullptr) || got == 0) break;
    for (DWORD i = 0; i < got; ++i) {
      if (buf[i] == L'\r' || buf[i] == L'\n') {
        done = true;
        break;
      }
      line += buf[i];
    }
  }
  ::SetConsoleMode(in, before);
  writeText(outputStream::standardError, "\n");  // the Enter key was not echoed either
  return toUtf8(line);
}

std::vector<std::string> programArguments(int, char**) {
  std::vector<std::string> out;
  int n = 0;
  LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (args == nullptr) return out;
  for (int i = 1; i < n; ++i) out.push_back(toUtf8(args[i]));
  ::LocalFree(args);
  return out;
}

void writeText(outputStream to, std::string_view text) {
  HANDLE h =
      ::GetStdHandle(to == outputStream::standardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    std::wstring wide = toWide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD wrote = 0;
      const DWORD n = static_cast<DWORD>(std::min<size_t>(rest.size(), 8192));
      if (!::WriteConsoleW(h, rest.data(), n, &wrote, nullptr) || wrote == 0) return;
      rest.remove_prefix(wrote);
    }
    return;
  }
  while (!text.empty()) {
    DWORD wrote = 0;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
    if (!::WriteFile(h, text.data(), n, &wrote, nullptr) || wrote == 0) return;
    text.remove_prefix(wrote);
  }
}

std::string readInputLine() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return "";
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode)) {
    std::wstring line;
    wchar_t c;
    DWORD got = 0;
    while (::ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1 && c != L'\n') line += c;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    return toUtf8(line);
  }
  std::string line;
  char c;
  DWORD got = 0;
  while (::ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool inputIsTerminal() {
  DWORD mode = 0;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  return in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode);
}

}  // namespace orvane::platform
