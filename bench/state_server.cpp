// Serves the control API through the real loopback server and guard, with n tunnels in the
// application state, for load tests:  state_server <tunnels> <key>
// Prints "ready <port>" on standard output once it listens.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/api.h"
#include "api/server.h"
#include "bench/fixture.h"
#include "platform/memory.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  orvane::platform::prepareStopSignals();
  orvane::platform::keepFreedMemory();
  if (argc != 3) {
    std::fprintf(stderr, "usage: state_server <tunnels> <key>\n");
    return 2;
  }
  auto a = orvane::bench::appWithTunnels(std::atoi(argv[1]));
  a->key = argv[2];
  auto server = orvane::controlServer::listen(0);
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.error().text().c_str());
    return 1;
  }
  a->baseURL = "http://127.0.0.1:" + std::to_string(server.value()->port());
  a->hostHeader = a->baseURL.substr(7);
  server.value()->serve(
      orvane::admitByGuard(*a), orvane::routes(*a), orvane::answersAtOnce,
      [](const orvane::Error& e) { std::fprintf(stderr, "%s\n", e.text().c_str()); });
  std::printf("ready %u\n", server.value()->port());
  std::fflush(stdout);
  orvane::platform::waitForStopSignal();
  return 0;
}
