/*
 * Builds the engine's argument list from a tunnel record and tells whether two records would give
 * the same list. The builder runs its checks first to last and returns at the first refusal, so a
 * caller gets either a complete list or one error. The comparison goes through the reduced copy,
 * so a tunnel field newly used by the builder has to be added to that copy as well, or a change to
 * it would go unnoticed.
 */
#include "runner/engine_args.h"

#include "base/strings.h"
#include "runner/messages.h"
#include "state/validate.h"

namespace orvane {

Result<std::vector<std::string>> engineArguments(std::string_view server, std::string_view token,
                                                 const remoteTunnel& tunnel) {
  if (Status s = validateServer(server); !s.ok()) return s.error();
  const std::string& protocol = tunnel.Protocol;
  // The match is exact: "TCP" is refused.
  if (protocol != "tcp" && protocol != "udp" && protocol != "http") {
    return Error(std::string(runner_text::kBadProtocol));
  }
  if (startsWith(server, "wss://") && protocol != "http")
    return Error(std::string(runner_text::kWSSOnlyHTTP));

  std::vector<std::string> args = {"--server", std::string(server), "--proto",
                                   protocol,   "--token",           std::string(token),
                                   "--id",     tunnel.Name,         "--ui=false"};
  // An http tunnel returns inside this branch, so the URL and port checks below concern tcp and
  // udp alone.
  if (protocol == "http") {
    Result<std::string> url = tunnelLocalURL(tunnel);
    if (!url.ok()) return url.error();
    args.insert(args.end(), {"--url", url.value()});
    return args;
  }
  if (!tunnel.LocalURL.empty()) return Error(std::string(runner_text::kLocalURLNotForTCPUDP));
  if (tunnel.LocalPort < 1 || tunnel.LocalPort > 65535)
    return Error(std::string(runner_text::kLocalPortRange));
  // An empty LocalHost is still passed as an argument of its own, which keeps "--port" from being
  // taken for the host.
  args.insert(args.end(), {"--host", tunnel.LocalHost, "--port", std::to_string(tunnel.LocalPort)});
  return args;
}

remoteTunnel commandLineFields(const remoteTunnel& tunnel) {
  remoteTunnel fields;
  fields.ID = tunnel.ID;
  fields.Name = tunnel.Name;
  fields.Protocol = tunnel.Protocol;
  fields.LocalHost = tunnel.LocalHost;
  fields.LocalPort = tunnel.LocalPort;
  fields.LocalURL = tunnel.LocalURL;
  return fields;
}

bool sameCommandLine(const remoteTunnel& a, const remoteTunnel& b) {
  remoteTunnel fromA = commandLineFields(a);
  // Taking over b's ID leaves the ID unable to make a difference, while the other copied fields
  // are compared as they are.
  fromA.ID = b.ID;
  return fromA == commandLineFields(b);
}

}  // namespace orvane
