#include "runner/engine_args.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "runner/messages.h"
#include "state/validate.h"

namespace orvane {
namespace {

// A C0 control in an argument would cut the Windows command line short at a NUL, and a line feed
// or an escape would reach the engine's own output as it pleases; DEL and the C1 controls
// (U+0080-U+009F, the CSI U+009B among them) drive a terminal as well.
Status refuseControls(std::string_view field, std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    const bool c1 = c == 0xC2 && i + 1 < value.size() &&
                    static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(value[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1)
      return Error(fmt::format(fmt::runtime(runner_text::kControlCharacter), field));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> engineArguments(std::string_view server, std::string_view token,
                                                 const remoteTunnel& tunnel) {
  if (Status s = validateServer(server); !s.ok()) return s.error();
  const tunnelProtocol protocol = tunnel.Protocol;
  if (protocol == tunnelProtocol::unknown) return Error(std::string(runner_text::kBadProtocol));
  if (startsWith(server, "wss://") && protocol != tunnelProtocol::http)
    return Error(std::string(runner_text::kWSSOnlyHTTP));
  for (const auto& [field, value] :
       {std::pair{runner_text::kFieldServer, server}, std::pair{runner_text::kFieldToken, token},
        std::pair{runner_text::kFieldName, std::string_view(tunnel.Name)}}) {
    if (Status s = refuseControls(field, value); !s.ok()) return s.error();
  }

  std::vector<std::string> args = {
      "--server",  std::string(server), "--proto", std::string(protocolWord(protocol)),
      "--token",   std::string(token),  "--id",    tunnel.Name,
      "--ui=false"};
  if (protocol == tunnelProtocol::http) {
    Result<std::string> url = tunnelLocalURL(tunnel);
    if (!url.ok()) return url.error();
    args.insert(args.end(), {"--url", url.value()});
    return args;
  }
  if (!tunnel.LocalURL.empty()) return Error(std::string(runner_text::kLocalURLNotForTCPUDP));
  if (tunnel.LocalPort < 1 || tunnel.LocalPort > 65535)
    return Error(std::string(runner_text::kLocalPortRange));
  if (Status s = refuseControls(runner_text::kFieldLocalHost, tunnel.LocalHost); !s.ok())
    return s.error();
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

bool sameLocalSide(const remoteTunnel& a, const remoteTunnel& b) {
  return a.Protocol == b.Protocol && a.LocalHost == b.LocalHost && a.LocalPort == b.LocalPort &&
         a.LocalURL == b.LocalURL;
}

}  // namespace orvane
