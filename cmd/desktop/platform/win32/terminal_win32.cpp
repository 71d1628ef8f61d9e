#include <windows.h>

#include <cstdio>
#include <string>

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
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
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
  std::fputs("\n", stderr);  // the Enter key was not echoed either
  return toUtf8(line);
}

void prepareConsoleOutput() { ::SetConsoleOutputCP(CP_UTF8); }

}  // namespace orvane::platform
