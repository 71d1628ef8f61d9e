// The terminal a console program runs in: reading a secret without showing it, and text output
// in UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

// Writes prompt to standard error, then reads one line from standard input with the terminal's
// echo turned off (termios on POSIX, the console mode on Windows), and turns the echo back on.
// The line comes without its line end. An error when standard input is not a terminal.
Result<std::string> readHiddenLine(std::string_view prompt);

// Makes UTF-8 text written to standard output and error show as such in a Windows console; a
// no-op elsewhere. Call once at the start of a console program.
void prepareConsoleOutput();

}  // namespace orvane::platform
