// portwarren-orvane-dev-engine: a stand-in for the tunnel engine that the desktop client
// downloads, checks with --version and supervises. In tunnel mode it relays the tunnel's public
// connections from the development gateway to the local service (relay_client.h) and writes a
// heartbeat until it is killed. ORVANE_DEV_ENGINE makes it misbehave for tests (see README.md).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "behaviour.h"
#include "child.h"
#include "cli.h"
#include "relay_client.h"

namespace {

using namespace orvane::devengine;

// Whole lines, flushed at once: the client reads them while the engine runs.
bool writeLine(std::FILE* stream, std::string_view text) {
  const std::string line = std::string(text) + '\n';
  return std::fwrite(line.data(), 1, line.size(), stream) == line.size() &&
         std::fflush(stream) == 0;
}

[[noreturn]] void sleepForever() {
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Opened and closed per line, so a test reading the file sees every line that was written.
// `detail`, when not empty, follows the pid after a space.
void recordPid(const std::optional<std::string>& file, std::string_view role, long pid,
               std::string_view detail = {}) {
  if (!file) return;
  const std::u8string path(file->begin(), file->end());
  std::ofstream out(std::filesystem::path(path), std::ios::app | std::ios::binary);
  out << role << ' ' << pid;
  if (!detail.empty()) out << ' ' << detail;
  out << '\n';
  if (!out.flush()) writeLine(stderr, "cannot append to " + *file);
}

// The first line of standard input, without its line end: the token of "--token-stdin". False
// when there is none, or it is empty.
bool readToken(std::string& token) {
  token.clear();
  for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
    token.push_back(static_cast<char>(c));
  }
  if (!token.empty() && token.back() == '\r') token.pop_back();
  return !token.empty();
}

// Endless output, as fast as the reader takes it; returns only when the reader is gone.
int flood(bool lineFeeds) {
  const std::string filler(80, 'x');
  char line[128];
  for (unsigned long long n = 1;; ++n) {
    const auto size = static_cast<std::size_t>(std::snprintf(
        line, sizeof line, "flood %012llu %s%s", n, filler.c_str(), lineFeeds ? "\n" : " "));
    if (std::fwrite(line, 1, size, stdout) != size) return 1;
  }
}

int versionMode(const Behaviour& behaviour) {
  if (behaviour.version_hang) sleepForever();
  if (behaviour.flood) return flood(true);
  const std::string report = behaviour.prefix + versionReport(behaviour);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  return behaviour.version_exit;
}

int tunnelMode(const Tunnel& tunnel, const Behaviour& behaviour,
               const std::vector<std::string>& arguments) {
  const std::optional<std::string> pids = environmentVariable(kPidsVariable);
  recordPid(pids, "engine", currentProcessId());
  if (const std::optional<std::string> args = environmentVariable(kArgsVariable)) {
    std::string joined;
    for (const std::string& a : arguments) joined += (joined.empty() ? "" : " ") + a;
    recordPid(args, "args", currentProcessId(), joined);
  }
  writeLine(stdout, servingLine(tunnel));

  if (behaviour.child) {
    std::string error;
    const long child = startSelf(kSleepForever, error);
    if (child < 0) {
      writeLine(stderr, error);
      return 1;
    }
    writeLine(stdout, "child pid=" + std::to_string(child));
    recordPid(pids, "child", child);
  }

  if (const auto exitAfter = behaviour.exit_after) {
    // A timer beside whatever the main thread is writing; exitAtOnce skips destructors that
    // could race with it.
    std::thread([exitAfter] {
      std::this_thread::sleep_for(std::chrono::duration<double>(exitAfter->seconds));
      std::fflush(stdout);
      writeLine(stderr, "exiting with code " + std::to_string(exitAfter->code) + " as asked");
      exitAtOnce(exitAfter->code);
    }).detach();
  }

  if (behaviour.flood || behaviour.no_newline) return flood(!behaviour.no_newline);
  const EngineOutput output{[](std::string_view line) { return writeLine(stdout, line); },
                            [](std::string_view line) { return writeLine(stderr, line); }};
  return serveTunnel(tunnel, output);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = programArguments(argc, argv);
  // First of all, so a test can tell that a file it expected never to run did not, and which
  // file ran (by its size).
  if (const std::optional<std::string> runs = environmentVariable(kRunsVariable)) {
    const std::optional<std::uint64_t> size = ownImageSize();
    recordPid(runs, "run", currentProcessId(), size ? std::to_string(*size) : "?");
  }
  std::vector<std::string> warnings;
  Behaviour behaviour =
      parseBehaviour(environmentVariable(kBehaviourVariable).value_or(""), warnings);
  hideCapabilities(behaviour, environmentVariable(kHideVariable).value_or(""));

  Invocation invocation;
  std::string error;
  if (!parseCommandLine(arguments, invocation, error, behaviour.capabilities)) {
    std::fprintf(stderr, "portwarren-orvane-dev-engine: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (invocation.mode == Mode::sleepForever) sleepForever();
  for (const std::string& warning : warnings) writeLine(stderr, "warning: " + warning);
  if (invocation.mode == Mode::tunnel && invocation.tunnel.tokenStdin &&
      !readToken(invocation.tunnel.token)) {
    std::fprintf(stderr,
                 "portwarren-orvane-dev-engine: --token-stdin: no token on standard input\n");
    return 2;
  }

  if (invocation.mode == Mode::version) return versionMode(behaviour);
  return tunnelMode(invocation.tunnel, behaviour, arguments);
}
