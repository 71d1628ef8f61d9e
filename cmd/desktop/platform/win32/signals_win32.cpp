#include <windows.h>

#include <cstdio>

#include "platform/signals.h"

namespace orvane::platform {
namespace {

// How long the handler holds back a close, log-off or shutdown event: Windows ends the process
// as soon as the handler returns, so this is the time the entry thread has to stop the engines
// and exit by itself (the system ends the process after about five seconds anyway).
constexpr DWORD kShutdownGraceMs = 10000;

// Manual-reset, so every waiter sees the request and it stays seen.
HANDLE stopEvent() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

bool usableHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  return ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

void reopenOnConsole() {
  // The windowed exe has no standard handles of its own when started from a console: borrow
  // the parent's console so that log lines reach the user who started it.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (std::FILE* f = ::_wfreopen(L"CONOUT$", L"w", stderr)) std::setvbuf(f, nullptr, _IONBF, 0);
  if (!usableHandle(::GetStdHandle(STD_OUTPUT_HANDLE))) ::_wfreopen(L"CONOUT$", L"w", stdout);
  HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    ::SetStdHandle(STD_ERROR_HANDLE, out);
    if (!usableHandle(::GetStdHandle(STD_OUTPUT_HANDLE))) ::SetStdHandle(STD_OUTPUT_HANDLE, out);
  }
}

BOOL WINAPI onConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(stopEvent());
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::SetEvent(stopEvent());
      // Returning lets Windows end the process at once; wait so the entry thread can finish.
      ::Sleep(kShutdownGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void prepareStopSignals() {
  // Never redirect a standard error that already leads somewhere (a pipe, a file, a console).
  if (!usableHandle(::GetStdHandle(STD_ERROR_HANDLE))) reopenOnConsole();
  stopEvent();
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void waitForStopSignal() { ::WaitForSingleObject(stopEvent(), INFINITE); }

}  // namespace orvane::platform
