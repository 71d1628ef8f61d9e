// portwarren-orvane: drives the client running with this user's data directory from a terminal
// or a script. See cli.h. The terminal's OS parts (arguments and text in UTF-8, the hidden
// password) are platform/terminal.h's.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "cli.h"
#include "messages.h"
#include "platform/terminal.h"
#include "state/data_dir.h"

namespace {

using orvane::platform::outputStream;

void writeOut(std::string_view text) {
  orvane::platform::writeText(outputStream::standardOutput, text);
}
void writeErr(std::string_view text) {
  orvane::platform::writeText(outputStream::standardError, text);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  const std::string program = "portwarren-orvane";
  cli::parsedArgs parsed = cli::parseArgs(platform::programArguments(argc, argv));
  if (parsed.help) {
    writeOut(cli::usageText(program, parsed.helpVerb));
    return cli::kDone;
  }
  if (!parsed.call) {
    writeErr(logSafe(parsed.error) + "\n" + cli::usageText(program, parsed.helpVerb));
    return cli::kUsage;
  }
  const cli::verbSpec& verb = *parsed.call->verb;
  Result<std::string> dir = appDataDir();
  if (!dir.ok()) {
    writeErr(fmt::format(cli_text::kNoDataDir, logSafe(dir.error().text())));
    return cli::kRefused;
  }
  std::unique_ptr<cli::connection> client;
  // The verbs that need no client look for one too (version names it, completion lists its
  // tunnels), and go on without one.
  if (verb.needsClient || verb.name == "version" || verb.name == "__complete") {
    Result<std::unique_ptr<cli::connection>> connected = cli::connectToClient(dir.value());
    if (!connected.ok()) {
      if (verb.needsClient) {
        writeErr(logSafe(fmt::format(cli_text::kChannelFailed, connected.error().text())) + "\n");
        return cli::kRefused;
      }
    } else {
      client = std::move(connected.value());
    }
    if (!client && verb.needsClient) {
      writeErr(fmt::format(cli_text::kNotRunning, logSafe(dir.value())));
      return cli::kNotRunning;
    }
  }
  const bool fromStdin = parsed.call->has("--password-stdin");
  cli::terminalIO io;
  io.out = writeOut;
  io.err = writeErr;
  io.dataDir = dir.value();
  io.password = [fromStdin]() -> Result<std::string> {
    if (fromStdin) return platform::readInputLine();
    Result<std::string> typed = platform::readHiddenLine(cli_text::kPasswordPrompt);
    if (!typed.ok()) {
      return Error(fmt::format(cli_text::kNoTerminal, typed.error().text()));
    }
    return typed;
  };
  io.ask = [](std::string_view question) -> std::optional<std::string> {
    if (!platform::inputIsTerminal()) return std::nullopt;
    writeErr(question);
    return platform::readInputLine();
  };
  // Ctrl+C ends the program, as it ends "tail -f".
  io.keepFollowing = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
  };
  return cli::runCommand(*parsed.call, client.get(), io);
}
