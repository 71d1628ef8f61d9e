// The development tunnel against a direct loopback connection, side by side in one run: the
// throughput of one TCP stream (a sink that reads and drops), and the round-trip time of a
// 64-byte message to an echo service. The gateway's relay runs in this process, the development
// engine as its own process, as the client would start it.
//
//   relay_bench [MiB] [round trips]     (256 MiB and 5000 round trips by default)
//
// Measured 2026-12-15 (-O2, 2 cores shared with other builds, load average ~30):
//   one TCP stream, 256 MiB:  direct 272.5 MiB/s, relay 207.9 MiB/s (76% of direct)
//   64-byte round trip:       direct p50 16.9 us, relay p50 102.1 us (85.2 us added);
//                             p99 44.4 us direct, 5083.5 us relay (the loaded machine's scheduling)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "relay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

int listenOn(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 64);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A local service: every connection is served on a thread of its own until the listener closes.
// `echo` sends back what it reads; otherwise it drops it.
struct Service {
  std::uint16_t port = 0;
  int listener = -1;
  std::thread thread;

  explicit Service(bool echo) {
    listener = listenOn(port);
    thread = std::thread([this, echo] {
      for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([fd, echo] {
          std::vector<char> buffer(256 * 1024);
          for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            if (echo && ::write(fd, buffer.data(), static_cast<size_t>(n)) != n) break;
          }
          ::close(fd);
        }).detach();
      }
    });
  }
  ~Service() {
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    thread.join();
  }
};

// MiB/s of `bytes` written to the port, until the sink has read them all and closed.
double throughput(std::uint16_t port, std::size_t bytes) {
  int fd = connectTo(port);
  if (fd < 0) return 0;
  std::vector<char> chunk(256 * 1024, 'x');
  const auto start = Clock::now();
  for (std::size_t sent = 0; sent < bytes;) {
    const ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), bytes - sent));
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char ignored[64];
  while (::read(fd, ignored, sizeof ignored) > 0) {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return static_cast<double>(bytes) / (1 << 20) / seconds;
}

// Round-trip times of a 64-byte message, in microseconds, sorted.
std::vector<double> roundTrips(std::uint16_t port, int count) {
  std::vector<double> times;
  int fd = connectTo(port);
  if (fd < 0) return times;
  char message[64];
  std::memset(message, 'p', sizeof message);
  for (int i = 0; i < count + count / 10; ++i) {  // the first tenth warms up
    const auto start = Clock::now();
    if (::write(fd, message, sizeof message) != sizeof message) break;
    std::size_t got = 0;
    while (got < sizeof message) {
      const ssize_t n = ::read(fd, message + got, sizeof message - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != sizeof message) break;
    if (i >= count / 10)
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(fd);
  std::sort(times.begin(), times.end());
  return times;
}

double at(const std::vector<double>& sorted, double fraction) {
  return sorted.empty()
             ? 0
             : sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
}

// The development engine for one tcp tunnel, until the relay refuses it.
// With `counting` the engine is asked for its stats lines ("--stats-interval=2"), so it counts
// every relayed chunk, as it does for the client.
pid_t startEngine(const fs::path& program, const std::string& server, const std::string& token,
                  std::uint16_t local, bool counting = false) {
  std::vector<std::string> args = {program.string(),
                                   "--server",
                                   server,
                                   "--proto",
                                   "tcp",
                                   "--token",
                                   token,
                                   "--id",
                                   "bench",
                                   "--ui=false",
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(local)};
  if (counting) args.push_back("--stats-interval=2");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const int trips = argc > 2 ? std::stoi(argv[2]) : 5000;
  std::signal(SIGPIPE, SIG_IGN);
  const fs::path engine =
      fs::canonical(fs::path(argv[0])).parent_path() / "portwarren-orvane-dev-engine";

  orvane::devgw::Relay relay(orvane::devgw::RelayOptions{});
  std::string error;
  if (!relay.start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Service sink(false), echo(true);
  const std::string sinkToken = "bench-sink-token", echoToken = "bench-echo-token",
                    countedToken = "bench-counted-token";
  orvane::devgw::PublicSide sinkSide, echoSide, countedSide;
  if (!relay.openTunnel(1, "tcp", "sink", sinkToken, sinkSide, error) ||
      !relay.openTunnel(2, "tcp", "echo", echoToken, echoSide, error) ||
      !relay.openTunnel(3, "tcp", "counted", countedToken, countedSide, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const pid_t engines[] = {
      startEngine(engine, relay.serverAddress(), sinkToken, sink.port),
      startEngine(engine, relay.serverAddress(), echoToken, echo.port),
      startEngine(engine, relay.serverAddress(), countedToken, echo.port, true)};
  // Served once the public ports accept.
  for (auto port : {sinkSide.port, echoSide.port, countedSide.port}) {
    for (int i = 0; i < 200; ++i) {
      int fd = connectTo(static_cast<std::uint16_t>(port));
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  const std::size_t bytes = mib << 20;
  const double direct = throughput(sink.port, bytes);
  const double relayed = throughput(static_cast<std::uint16_t>(sinkSide.port), bytes);
  const std::vector<double> directTrips = roundTrips(echo.port, trips);
  const std::vector<double> relayedTrips =
      roundTrips(static_cast<std::uint16_t>(echoSide.port), trips);

  std::printf(
      "one TCP stream, %zu MiB:   direct %8.1f MiB/s   relay %8.1f MiB/s   (%.0f%% of direct)\n",
      mib, direct, relayed, direct > 0 ? 100 * relayed / direct : 0);
  std::printf(
      "64-byte round trip, %d:   direct p50 %6.1f us p99 %6.1f us   relay p50 %6.1f us p99 %6.1f "
      "us   "
      "added p50 %6.1f us\n",
      trips, at(directTrips, 0.5), at(directTrips, 0.99), at(relayedTrips, 0.5),
      at(relayedTrips, 0.99), at(relayedTrips, 0.5) - at(directTrips, 0.5));

  // The engine's counting: the same echo through an engine that counts and one that does not,
  // in alternating batches so that the machine's load falls on both alike.
  std::vector<double> plainTrips, countedTrips;
  for (int batch = 0; batch < 10; ++batch) {
    for (auto [port, into] :
         {std::pair{echoSide.port, &plainTrips}, std::pair{countedSide.port, &countedTrips}}) {
      std::vector<double> got = roundTrips(static_cast<std::uint16_t>(port), trips / 10);
      into->insert(into->end(), got.begin(), got.end());
    }
  }
  std::sort(plainTrips.begin(), plainTrips.end());
  std::sort(countedTrips.begin(), countedTrips.end());
  std::printf(
      "relay round trip, counting, %d:   without p50 %6.1f us p99 %6.1f us   with p50 %6.1f us "
      "p99 %6.1f us\n",
      trips, at(plainTrips, 0.5), at(plainTrips, 0.99), at(countedTrips, 0.5),
      at(countedTrips, 0.99));

  // Revoked tokens: the engines are dropped, refused on their reconnection, and exit.
  relay.setToken(1, "");
  relay.setToken(2, "");
  relay.setToken(3, "");
  for (pid_t pid : engines) {
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  relay.stop();
  return 0;
}
