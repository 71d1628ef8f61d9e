#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix/posix_error.h"
#include "platform/terminal.h"

namespace orvane::platform {
namespace {

// The terminal's settings from before the prompt, which a signal that ends the program at the
// prompt puts back.
termios echoOn;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Ctrl+C at the prompt: the echo comes back before the program ends as the signal says.
void restoreAndEnd(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &echoOn);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

Result<std::string> readHiddenLine(std::string_view prompt) {
  termios before{};
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &before) != 0) {
    return Error("standard input is not a terminal");
  }
  writeText(outputStream::standardError, prompt);
  echoOn = before;
  struct sigaction restore {
  }, previous[std::size(kEndingSignals)];
  restore.sa_handler = restoreAndEnd;
  sigemptyset(&restore.sa_mask);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &restore, &previous[i]);
  }
  termios hidden = before;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  hidden.c_lflag |= ECHONL;  // the Enter key still moves to the next line
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) != 0) {
    int err = errno;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &previous[i], nullptr);
    }
    return posixError("turn the echo off", "terminal", err);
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
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &previous[i], nullptr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void writeText(outputStream to, std::string_view text) {
  const int fd = to == outputStream::standardOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe: nothing more can be shown
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string readInputLine() {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool inputIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }

}  // namespace orvane::platform
