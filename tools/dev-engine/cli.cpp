#include "cli.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace orvane::devengine {
namespace {

// A JSON string literal; control characters as \u escapes so any test text stays valid JSON.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  // The comparison with 0x20 is made unsigned: as a negative char, a byte of a UTF-8 character
  // would pass for a control character.
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + '"';
}

}  // namespace

const char* const kUsage =
    "usage: portwarren-orvane-dev-engine --version\n"
    "       portwarren-orvane-dev-engine --server S --proto http --token T --id NAME --ui=false"
    " --url U\n"
    "       portwarren-orvane-dev-engine --server S --proto tcp|udp --token T --id NAME --ui=false"
    " --host H --port N\n"
    "       (--token-stdin may stand in place of --token T, and --stats-interval=N follow the"
    " rest, when the engine announces token-stdin-v1 and stats-v1)\n";

bool parseCommandLine(const std::vector<std::string>& args, Invocation& invocation,
                      std::string& error, const std::vector<std::string>& capabilities) {
  const auto announced = [&](std::string_view name) {
    return std::find(capabilities.begin(), capabilities.end(), name) != capabilities.end();
  };
  if (args.size() == 1 && (args[0] == "--version" || args[0] == kSleepForever)) {
    invocation.mode = args[0] == "--version" ? Mode::version : Mode::sleepForever;
    return true;
  }
  // Every option at its fixed place; the value follows its name.
  const auto expect = [&](std::size_t at, const char* name) {
    if (at < args.size() && args[at] == name) return true;
    error = at < args.size() ? "expected " + std::string(name) + " at argument " +
                                   std::to_string(at + 1) + ", got \"" + args[at] + "\""
                             : "missing " + std::string(name);
    return false;
  };
  const auto value = [&](std::size_t at, const char* name, bool mayBeEmpty, std::string& out) {
    if (at >= args.size()) {
      error = std::string(name) + " needs a value";
      return false;
    }
    if (args[at].empty() && !mayBeEmpty) {
      error = std::string(name) + " must not be empty";
      return false;
    }
    out = args[at];
    return true;
  };
  if (args.empty()) {
    error = "no arguments";
    return false;
  }
  Tunnel tunnel;
  if (!expect(0, "--server") || !value(1, "--server", false, tunnel.server) ||
      !expect(2, "--proto") || !value(3, "--proto", false, tunnel.protocol)) {
    return false;
  }
  // "--token-stdin" takes one argument where "--token" T take two; what follows moves up by one.
  std::size_t at = 4;
  if (announced("token-stdin-v1") && args.size() > at && args[at] == "--token-stdin") {
    tunnel.tokenStdin = true;
    at += 1;
  } else {
    if (!expect(at, "--token") || !value(at + 1, "--token", false, tunnel.token)) return false;
    at += 2;
  }
  if (!expect(at, "--id") || !value(at + 1, "--id", false, tunnel.name) ||
      !expect(at + 2, "--ui=false")) {
    return false;
  }
  at += 3;
  std::size_t end = 0;
  if (tunnel.protocol == "http") {
    if (!expect(at, "--url") || !value(at + 1, "--url", false, tunnel.url)) return false;
    end = at + 2;
  } else if (tunnel.protocol == "tcp" || tunnel.protocol == "udp") {
    std::string port;
    if (!expect(at, "--host") || !value(at + 1, "--host", true, tunnel.host) ||
        !expect(at + 2, "--port") || !value(at + 3, "--port", false, port)) {
      return false;
    }
    unsigned number = 0;
    const auto [stop, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || stop != port.data() + port.size() || number < 1 || number > 65535) {
      error = "--port needs a number from 1 to 65535, not \"" + port + "\"";
      return false;
    }
    tunnel.port = static_cast<std::uint16_t>(number);
    end = at + 4;
  } else {
    error = "--proto must be tcp, udp or http, not \"" + tunnel.protocol + "\"";
    return false;
  }
  constexpr std::string_view kStatsOption = "--stats-interval=";
  if (announced("stats-v1") && args.size() > end && args[end].starts_with(kStatsOption)) {
    const std::string_view text = std::string_view(args[end]).substr(kStatsOption.size());
    unsigned seconds = 0;
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || stop != text.data() + text.size() || seconds < 1 ||
        seconds > 3600) {
      error = "--stats-interval needs a number of seconds from 1 to 3600, not \"" +
              std::string(text) + "\"";
      return false;
    }
    tunnel.statsInterval = seconds;
    ++end;
  }
  if (args.size() > end) {
    error = "unexpected argument \"" + args[end] + "\"";
    return false;
  }
  invocation.mode = Mode::tunnel;
  invocation.tunnel = std::move(tunnel);
  return true;
}

std::string maskToken(std::string_view token) {
  // From 8 bytes on, at least half of the token stays hidden; with 7 it would be 3 bytes.
  if (token.size() < 8) return "***";
  const std::string_view ellipsis = "\xE2\x80\xA6";  // "…" in UTF-8
  return std::string(token.substr(0, 2)).append(ellipsis).append(token.substr(token.size() - 2));
}

std::string servingLine(const Tunnel& tunnel) {
  std::string local = tunnel.url;
  if (tunnel.protocol != "http") {
    // Brackets keep the colons of the address apart from the port: "::1" and 9987 give
    // "[::1]:9987".
    const bool ipv6 = tunnel.host.find(':') != std::string::npos;
    local = (ipv6 ? "[" + tunnel.host + "]" : tunnel.host) + ":" + std::to_string(tunnel.port);
  }
  return "serving " + tunnel.protocol + " " + local + " for " + tunnel.name + " via " +
         tunnel.server + " (token " + maskToken(tunnel.token) + ")";
}

std::string statsLine(std::uint64_t connections, std::uint64_t accepted, std::uint64_t bytesIn,
                      std::uint64_t bytesOut) {
  return "[stats] v1 connections=" + std::to_string(connections) +
         " accepted=" + std::to_string(accepted) + " bytes_in=" + std::to_string(bytesIn) +
         " bytes_out=" + std::to_string(bytesOut);
}

std::string versionReport(const Behaviour& behaviour) {
  std::string out = "{\"version\":" + jsonString(behaviour.version) + ",\"capabilities\":[";
  for (std::size_t i = 0; i < behaviour.capabilities.size(); ++i) {
    if (i > 0) out += ',';
    out += jsonString(behaviour.capabilities[i]);
  }
  return out + "]}\n";
}

}  // namespace orvane::devengine
