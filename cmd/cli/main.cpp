// portwarren-orvane: drives the client running with this user's data directory from a terminal
// or a script. See cli.h.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "cli.h"
#include "messages.h"
#include "platform/terminal.h"
#include "state/data_dir.h"

namespace {

void write(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// The first line of standard input, without its line end.
orvane::Result<std::string> passwordFromStdin() {
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  platform::prepareConsoleOutput();
  const std::string program = "portwarren-orvane";
  cli::parsedArgs parsed = cli::parseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    write(stdout, cli::usageText(program));
    return cli::kDone;
  }
  if (!parsed.cmd) {
    write(stderr, logSafe(parsed.error) + "\n" + cli::usageText(program));
    return cli::kUsage;
  }
  Result<std::string> dir = appDataDir();
  if (!dir.ok()) {
    write(stderr, fmt::format(cli_text::kNoDataDir, logSafe(dir.error().text())));
    return cli::kRefused;
  }
  Result<std::unique_ptr<cli::connection>> client = cli::connectToClient(dir.value());
  if (!client.ok()) {
    write(stderr, fmt::format(cli_text::kChannelFailed, logSafe(client.error().text())));
    return cli::kRefused;
  }
  if (!client.value()) {
    write(stderr, fmt::format(cli_text::kNotRunning, logSafe(dir.value())));
    return cli::kNotRunning;
  }
  const bool fromStdin = parsed.cmd->passwordStdin;
  cli::outcome done = cli::runCommand(*parsed.cmd, *client.value(), [fromStdin] {
    if (fromStdin) return passwordFromStdin();
    Result<std::string> typed = platform::readHiddenLine(cli_text::kPasswordPrompt);
    if (!typed.ok()) {
      return Result<std::string>(Error(fmt::format(cli_text::kNoTerminal, typed.error().text())));
    }
    return typed;
  });
  write(stdout, done.out);
  write(stderr, done.err);
  return done.status;
}
