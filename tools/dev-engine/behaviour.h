// How the development engine misbehaves on purpose, read from the environment variable
// ORVANE_DEV_ENGINE so that a test can steer the engine the client starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::devengine {

inline constexpr const char* kBehaviourVariable = "ORVANE_DEV_ENGINE";
inline constexpr const char* kPidsVariable = "ORVANE_DEV_ENGINE_PIDS";
// Every start of the program, whatever its command line, appends the line "run PID" there.
inline constexpr const char* kRunsVariable = "ORVANE_DEV_ENGINE_RUNS";
// In tunnel mode, the line "args A B C" (its arguments as it was given them, joined by spaces) is
// appended there, so a test can see what a command line held.
inline constexpr const char* kArgsVariable = "ORVANE_DEV_ENGINE_ARGS";
// Capabilities (comma-separated) the engine hides, as an engine without them would: "--version"
// leaves them out and the tunnel mode refuses their arguments. Read beside ORVANE_DEV_ENGINE, so a
// test can run the client against an older engine whatever else it asks of it.
inline constexpr const char* kHideVariable = "ORVANE_DEV_ENGINE_HIDE";

struct ExitAfter {
  double seconds = 0;
  std::uint32_t code = 0;  // Windows keeps all 32 bits (0xC0000005 as a crash), POSIX the low 8
};

// Without any item the engine behaves like a good one: version 4.2.0, every capability, an
// answer to --version right away and a tunnel that runs until it is killed.
struct Behaviour {
  std::string version = "4.2.0";
  std::vector<std::string> capabilities = {"local-url-v1",  "http-stream-v1", "connector-wss-v1",
                                           "public-udp-v1", "stats-v1",       "token-stdin-v1"};
  std::string prefix;                   // printed before the --version JSON, as is
  bool version_hang = false;            // --version prints nothing and never ends
  int version_exit = 0;                 // exit code of --version after its JSON
  std::optional<ExitAfter> exit_after;  // tunnel mode ends by itself
  bool child = false;                   // tunnel mode starts a child process of its own
  bool flood = false;                   // endless ~100-byte lines as fast as possible
  bool no_newline = false;              // endless output without any line feed
};

// Reads the comma-separated items of the variable's value: "version=X", "caps=a;b;c",
// "prefix=TEXT", "version-hang", "version-exit=N", "exit-after=SECONDS:CODE", "child",
// "flood", "no-newline". Empty items are skipped. An unknown item, or one with a value it
// cannot use, is left out and described in `warnings`. The code of version-exit is 0 to 255;
// that of exit-after is any 32-bit unsigned value, in decimal or as 0x and hexadecimal digits.
Behaviour parseBehaviour(std::string_view text, std::vector<std::string>& warnings);

// Takes the comma-separated capability names of ORVANE_DEV_ENGINE_HIDE out of the behaviour's.
void hideCapabilities(Behaviour& behaviour, std::string_view names);

}  // namespace orvane::devengine
