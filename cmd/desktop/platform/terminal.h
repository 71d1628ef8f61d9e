// The terminal a console program runs in: its arguments, text in and out in UTF-8 whatever the
// system's code page, and reading a secret without showing it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// Writes prompt to standard error, then reads one line from standard input with the terminal's
// echo turned off (termios on POSIX, the console mode on Windows), and turns the echo back on.
// The line comes without its line end. An error when standard input is not a terminal.
Result<std::string> readHiddenLine(std::string_view prompt);

// The program's arguments after its own name, in UTF-8. Windows: read again from the process's
// command line in UTF-16 (GetCommandLineW, CommandLineToArgvW), since argv holds them in the ANSI
// code page, where letters outside it are lost; elsewhere argv as it is.
std::vector<std::string> programArguments(int argc, char** argv);

enum class outputStream { standardOutput, standardError };

// Writes UTF-8 text whole. Windows: to a console as UTF-16 (WriteConsoleW), so every letter shows
// whatever the console's code page; to a pipe or file as the UTF-8 bytes. Elsewhere the bytes.
void writeText(outputStream to, std::string_view text);

// One line of standard input without its line end ("\r\n" or "\n"), in UTF-8: from a Windows
// console through ReadConsoleW, from a pipe or a file (and on POSIX) as its bytes. Empty at the
// end of the input.
std::string readInputLine();

// Whether standard input is a terminal (a console on Windows), one that a question can be asked on.
bool inputIsTerminal();

}  // namespace orvane::platform
