// portwarren-orvane-dev-gateway: a stand-in for the tunnel gateway's web API on 127.0.0.1, for
// tests and demonstrations of the desktop client. Runs until SIGINT or SIGTERM.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "gateway.h"
#include "http_server.h"
#include "relay.h"

int main(int argc, char** argv) {
  using namespace orvane::devgw;
  Options options;
  std::string error;
  if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  GatewayConfig config;
  if (!startAccounts(options, config.accounts, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  config.engine_file = options.engine_file;
  config.release_file = options.release_file;
  config.release_version = options.release_version;

  // Block the stop signals before any thread exists so that only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Relay relay(RelayOptions{options.tunnel_port, options.http_port, std::chrono::seconds(60),
                           !options.quiet});
  if (!relay.start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  config.relay = &relay;
  Gateway gateway(config);
  HttpServer server(gateway, ServerOptions{options.port, !options.quiet});
  if (!server.start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!options.port_file.empty() && !writePortFile(options.port_file, server.port(), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("portwarren-orvane-dev-gateway listening on http://127.0.0.1:%u\n",
              static_cast<unsigned>(server.port()));
  if (const Account* demo = demoAccount(config.accounts)) {
    std::printf("demo account: %s / %s\n", demo->username.c_str(), demo->password.c_str());
  }
  std::printf("tunnel server (plain TCP) on %s; http tunnels on http://<name>.localhost:%u\n",
              relay.serverAddress().c_str(), static_cast<unsigned>(relay.httpPort()));
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  relay.stop();
  return 0;
}
