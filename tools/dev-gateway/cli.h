// Command line of the development gateway and the files it reads or writes at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gateway.h"

namespace orvane::devgw {

struct Options {
  std::uint16_t port = 0;
  std::string port_file;
  std::string seed_file;
  std::vector<std::pair<std::string, std::string>> users;  // --user NAME:PASSWORD, in order
  std::string engine_file;
  std::string release_file;                // --release-file: the client release to announce
  std::string release_version = "99.0.0";  // --release-version
  std::uint16_t tunnel_port = 0;           // where engines connect; 0 picks a free port
  std::uint16_t http_port = 0;             // the HTTP front of "http" tunnels; 0 picks a free port
  bool quiet = false;                      // no per-request lines on stderr
  bool help = false;
};

extern const char* const kUsage;

// Reads `args` (without the program name). Accepts "--opt value" and "--opt=value". Returns
// false with a message in `error` for an unknown option, a missing value or a bad value.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The accounts a gateway starts with: the seed file's (or the defaults without one), then every
// --user on top, replacing an account of the same name.
bool startAccounts(const Options& options, std::vector<Account>& accounts, std::string& error);

// Writes the port number and a newline to `path` through a temporary file and a rename, so a
// reader never sees a partly written file.
bool writePortFile(const std::string& path, std::uint16_t port, std::string& error);

}  // namespace orvane::devgw
