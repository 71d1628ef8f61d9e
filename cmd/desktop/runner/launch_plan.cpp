#include "runner/launch_plan.h"

#include "runner/engine_args.h"
#include "runner/messages.h"
#include "state/secrets.h"

namespace orvane {

std::vector<std::string> launchCapabilities(tunnelProtocol protocol) {
  if (protocol == tunnelProtocol::udp) return {"public-udp-v1"};
  return {};
}

Result<commandLine> currentCommandLine(app& a, const remoteTunnel& tunnel) {
  commandLine line{a.currentServer(), tunnelToken(a, tunnel.ID), {}};
  Result<std::vector<std::string>> args = engineArguments(line.server, line.token, tunnel);
  if (!args.ok()) return args.error();
  line.args = std::move(args.value());
  return line;
}

Result<launchPlan> completePlan(app& a, const remoteTunnel& tunnel, launchEngine engine,
                                std::vector<std::string> capabilities,
                                std::optional<commandLine> draft) {
  std::string token = tunnelToken(a, tunnel.ID);
  if (token.empty()) return Error(std::string(runner_text::kMissingToken));
  if (engine.failure) return *engine.failure;
  // A start made the command line before the engine's preparation, with the token stored then;
  // a synchronisation meanwhile may have brought one or changed it.
  const std::string server = a.currentServer();
  std::vector<std::string> args;
  if (draft && draft->token == token && draft->server == server) {
    args = std::move(draft->args);
  } else {
    Result<std::vector<std::string>> made = engineArguments(server, token, tunnel);
    if (!made.ok()) return made.error();
    args = std::move(made.value());
  }
  return launchPlan{std::move(engine.file), std::move(capabilities), std::move(args)};
}

Result<launchPlan> planLaunch(app& a, const remoteTunnel& tunnel) {
  // As ever, a run whose token has gone does not prepare the engine.
  if (tunnelToken(a, tunnel.ID).empty()) return Error(std::string(runner_text::kMissingToken));
  std::vector<std::string> capabilities = launchCapabilities(tunnel.Protocol);
  Result<launchEngine> engine = openLaunchEngine(a, capabilities);
  if (!engine.ok()) return engine.error();
  return completePlan(a, tunnel, std::move(engine.value()), std::move(capabilities), std::nullopt);
}

}  // namespace orvane
