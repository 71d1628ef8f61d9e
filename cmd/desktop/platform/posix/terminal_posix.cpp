#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/posix_error.h"
#include "platform/terminal.h"

namespace orvane::platform {

Result<std::string> readHiddenLine(std::string_view prompt) {
  termios before{};
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &before) != 0) {
    return Error("standard input is not a terminal");
  }
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  termios hidden = before;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  hidden.c_lflag |= ECHONL;  // the Enter key still moves to the next line
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) != 0) {
    return posixError("turn the echo off", "terminal", errno);
  }
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void prepareConsoleOutput() {}

}  // namespace orvane::platform
