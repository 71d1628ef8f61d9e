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
// Returns false with a message in `error` otherwise.
bool parseCommandLine(const std::vector<std::string>& args, Invocation& invocation,
                      std::string& error);

// The first two and the last two characters around "…", or "***" for a token shorter than 8.
// Counts bytes: tokens are ASCII.
std::string maskToken(std::string_view token);

// "serving tcp 127.0.0.1:25565 for mc via localhost:8882 (token ab…yz)"; never the token.
std::string servingLine(const Tunnel& tunnel);

// The --version report: one JSON object with the version and the capabilities, and a newline.
std::string versionReport(const Behaviour& behaviour);

}  // namespace orvane::devengine
