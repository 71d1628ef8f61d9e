// The development engine's command line and the texts it prints about it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "behaviour.h"

namespace orvane::devengine {

// The hidden argument with which the engine starts its own child process.
inline constexpr const char* kSleepForever = "--sleep-forever";

struct Tunnel {
  std::string server;
  std::string protocol;  // "tcp", "udp" or "http"
  std::string token;
  std::string name;
  std::string url;   // "http" only
  std::string host;  // "tcp" and "udp" only; may be empty
  std::uint16_t port = 0;
  // "--token-stdin" in place of "--token T": the token is the first line of standard input.
  bool tokenStdin = false;
  // "--stats-interval=N" after the rest: a stats line every N seconds; 0 for none.
  unsigned statsInterval = 0;
};

enum class Mode { version, tunnel, sleepForever };

struct Invocation {
  Mode mode = Mode::version;
  Tunnel tunnel;  // tunnel mode only
};

extern const char* const kUsage;

// Reads `args` (without the program name): the single argument "--version", the single hidden
// kSleepForever, or exactly "--server" S "--proto" P "--token" T "--id" NAME "--ui=false"
// followed by "--url" U for "http" or "--host" H "--port" N for "tcp" and "udp", in this order.
// Server, token, name and URL must not be empty; the port is a decimal number from 1 to 65535.
// With "token-stdin-v1" among `capabilities`, "--token-stdin" may stand in place of "--token" T;
// with "stats-v1", "--stats-interval=N" (N from 1 to 3600) may follow the rest. Returns false with
// a message in `error` otherwise.
bool parseCommandLine(const std::vector<std::string>& args, Invocation& invocation,
                      std::string& error,
                      const std::vector<std::string>& capabilities = Behaviour().capabilities);

// The stats line of the counters: "[stats] v1 connections=N accepted=N bytes_in=N bytes_out=N".
std::string statsLine(std::uint64_t connections, std::uint64_t accepted, std::uint64_t bytesIn,
                      std::uint64_t bytesOut);

// The first two and the last two characters around "…", or "***" for a token shorter than 8.
// Counts bytes: tokens are ASCII.
std::string maskToken(std::string_view token);

// "serving tcp 127.0.0.1:25565 for mc via localhost:8882 (token ab…yz)"; never the token.
std::string servingLine(const Tunnel& tunnel);

// The --version report: one JSON object with the version and the capabilities, and a newline.
std::string versionReport(const Behaviour& behaviour);

}  // namespace orvane::devengine
