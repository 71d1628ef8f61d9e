#include "cli.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace orvane::devgw {

const char* const kUsage =
    "usage: portwarren-orvane-dev-gateway [options]\n"
    "  --port N            listen on 127.0.0.1:N (0, the default, picks a free port)\n"
    "  --port-file PATH    write the port there once listening\n"
    "  --seed FILE         JSON accounts file instead of the default accounts\n"
    "  --user NAME:PASS    add an account (repeatable)\n"
    "  --engine-file PATH  file served at /downloads/portwarren-orvane.exe\n"
    "  --release-file PATH client release announced by a signed manifest at\n"
    "                      /downloads/portwarren-orvane-desktop.json\n"
    "  --release-version V the manifest's version (default 99.0.0)\n"
    "  --tunnel-port N     tunnel server for engines on 127.0.0.1:N (0, the default, picks one)\n"
    "  --http-port N       HTTP front of the http tunnels on 127.0.0.1:N (0 picks one)\n"
    "  --quiet             no line per request on stderr\n";

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (name != "--port" && name != "--port-file" && name != "--seed" && name != "--user" &&
        name != "--engine-file" && name != "--tunnel-port" && name != "--http-port" &&
        name != "--release-file" && name != "--release-version") {
      error = "unknown option " + args[i];
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (name == "--port" || name == "--tunnel-port" || name == "--http-port") {
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        error = name + " needs a number from 0 to 65535, not \"" + value + "\"";
        return false;
      }
      (name == "--port"          ? options.port
       : name == "--tunnel-port" ? options.tunnel_port
                                 : options.http_port) = static_cast<std::uint16_t>(port);
    } else if (name == "--port-file") {
      options.port_file = value;
    } else if (name == "--seed") {
      options.seed_file = value;
    } else if (name == "--engine-file") {
      options.engine_file = value;
    } else if (name == "--release-file") {
      options.release_file = value;
    } else if (name == "--release-version") {
      options.release_version = value;
    } else {
      const auto colon = value.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
        error = "--user needs NAME:PASSWORD, not \"" + value + "\"";
        return false;
      }
      options.users.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    }
  }
  return true;
}

// Works on a local list and hands it over at the end, so `accounts` is untouched on failure. A
// seed file replaces the defaults entirely; the --user accounts go on last and so override either
// source.
bool startAccounts(const Options& options, std::vector<Account>& accounts, std::string& error) {
  std::vector<Account> result = defaultAccounts();
  if (!options.seed_file.empty()) {
    std::ifstream in(options.seed_file, std::ios::binary);
    if (!in) {
      error = "cannot read seed file " + options.seed_file;
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!parseSeed(text.str(), result, error)) {
      error = options.seed_file + ": " + error;
      return false;
    }
  }
  for (const auto& [name, password] : options.users) {
    Account account;
    account.username = name;
    account.password = password;
    upsertAccount(result, std::move(account));
  }
  accounts = std::move(result);
  return true;
}

bool writePortFile(const std::string& path, std::uint16_t port, std::string& error) {
  // Sits beside the target so that the rename stays within one file system, where it is atomic.
  // The process id keeps two gateways from sharing a temporary file.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << port << '\n';
    // Closed before the check because buffered data may reach the disk only now, and a full disk
    // would show up as a failure here.
    out.close();
    if (!out) {
      error = "cannot write " + temporary;
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path;
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace orvane::devgw
