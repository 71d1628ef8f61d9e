// The few operating-system calls of the development engine; child_posix.cpp and child_win32.cpp
// each define all of them and CMake compiles the one for the target. Every text is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::devengine {

// The program's arguments without the program name. On Windows they are read from the wide
// command line, so names outside the ANSI code page arrive intact.
std::vector<std::string> programArguments(int argc, char** argv);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);

// This process's id.
long currentProcessId();

// The size in bytes of the file this process runs: on POSIX the file it was started from (even
// when another file now has its name), on Windows the file at the path it was started by (which
// cannot change while it is held or running). Nothing when it cannot be read.
std::optional<std::uint64_t> ownImageSize();

// Ends this process at once with the exit code, without running destructors or flushing
// streams. Windows hands all 32 bits to whoever waits for it (0xC0000005 reads as a crash);
// POSIX keeps the low 8.
[[noreturn]] void exitAtOnce(std::uint32_t code);

// Starts this same program with the single argument `argument`, hidden, sharing this process's
// standard output and error, and does not wait for it. Returns the child's id, or -1 with a
// message in `error`. The child is not ended with this process: whoever ends the engine's
// process tree must end it too.
long startSelf(const std::string& argument, std::string& error);

}  // namespace orvane::devengine
