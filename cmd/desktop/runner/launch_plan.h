// What one launch of a tunnel's engine needs, decided once by the start or relaunch that makes it
// and handed to run::launch, which decides nothing again: the verified engine file held open, the
// capabilities asked of it, the command line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "state/app.h"
#include "state/records.h"

namespace orvane {

// The engine's command line with what it was made from (engineArguments).
struct commandLine {
  std::string server;
  std::string token;
  std::vector<std::string> args;
};

// One launch, decided.
struct launchPlan {
  // The installed engine, verified and held open until the process has started: what starts is
  // the file that was verified, whatever has been renamed over its path since.
  std::unique_ptr<platform::HeldFile> engine;
  // What was asked of it beyond the required capabilities (launchCapabilities).
  std::vector<std::string> capabilities;
  // The arguments after the engine's path, token included.
  std::vector<std::string> args;
};

// The capabilities a launch of a tunnel with this protocol asks beyond the required ones:
// "public-udp-v1" for udp, none otherwise.
std::vector<std::string> launchCapabilities(tunnelProtocol protocol);

// The command line for the tunnel with the current server and the stored token (which may be
// empty: the command line is then only checked). Takes mu briefly.
Result<commandLine> currentCommandLine(app& a, const remoteTunnel& tunnel) EXCLUDES(a.mu);

// Completes a plan from its engine (openLaunchEngine for `capabilities`), for the start and the
// relaunch alike. In order: runner_text::kMissingToken when no token is stored now; the engine's
// launch failure; then the command line: `draft` when it was made with the current server and
// token (a start makes it before the engine's preparation), else made now, its error returned.
// Takes mu briefly; the engine stays held in the plan.
Result<launchPlan> completePlan(app& a, const remoteTunnel& tunnel, launchEngine engine,
                                std::vector<std::string> capabilities,
                                std::optional<commandLine> draft) EXCLUDES(a.engineMu, a.mu);

// The whole plan of a relaunch: runner_text::kMissingToken before any engine work when no token
// is stored, then the engine (openLaunchEngine, whose error is returned) and completePlan.
Result<launchPlan> planLaunch(app& a, const remoteTunnel& tunnel) EXCLUDES(a.engineMu, a.mu);

}  // namespace orvane
