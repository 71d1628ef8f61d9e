// Stop latency: from the stop request to the engine and the process it started being gone, with
// the development engine as the real engine. Prints the median and the worst of N stops.
//
//   stop_latency [N]     (N defaults to 20)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine_signing.h"
#include "runner/supervisor.h"
#include "state/app.h"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

// Signal 0 only tests that the process exists, and a zombie still passes that test, so the state
// letter in /proc is read as well. The program name in that file may itself contain brackets,
// hence the search for the last one: in "12 (a) b) S 1" the letter two places after it is S. A
// file that is already gone gives empty text and counts as not alive.
bool alive(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Reads pairs of a word and a number until a read fails. A missing or empty file gives an empty
// list, so the caller can poll before the engine has written anything.
std::vector<long> readPids(const fs::path& file) {
  std::ifstream in(file);
  std::vector<long> pids;
  std::string role;
  long pid;
  while (in >> role >> pid) pids.push_back(pid);
  return pids;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 20;
  fs::path self = fs::canonical(fs::path(argv[0])).parent_path();
  fs::path dir = fs::temp_directory_path() / ("orvane-stop-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "engine");
  fs::create_directories(dir / "logs");
  fs::copy_file(self / "portwarren-orvane-dev-engine", enginePath(dir.string()));
  // Only a signed engine runs: sign it as the development gateway does.
  std::string signature, error;
  if (!devgw::signFile(devgw::kEngineTestKey, enginePath(dir.string()), signature, error)) {
    std::fprintf(stderr, "cannot sign the engine: %s\n", error.c_str());
    return 1;
  }
  std::ofstream(engineSignaturePath(dir.string()), std::ios::binary) << signature;
  fs::path pids = dir / "pids";
  ::setenv("ORVANE_DEV_ENGINE", "child", 1);
  ::setenv("ORVANE_DEV_ENGINE_PIDS", pids.c_str(), 1);

  app a;
  a.dir = dir.string();
  remoteTunnel t;
  t.ID = "tn_1";
  t.Name = "bench";
  t.Protocol = tunnelProtocol::tcp;
  t.LocalHost = "127.0.0.1";
  t.LocalPort = 25565;
  {
    // The lock ends with this block, before start and stop are called on the same object.
    MutexLock lock(a.mu);
    a.cfg = defaultConfig();
    a.cfg.Server = "localhost:8882";
    a.tunnels = std::vector<remoteTunnel>{t};
    a.cache.emplace();
    (*a.cache)[t.ID] = "token-for-the-benchmark";
    a.engineReady = true;
  }
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    // Without this the wait below would find the previous round's process ids and time processes
    // that are already gone.
    fs::remove(pids);
    if (Status s = start(a, t.ID, [] { return Status(); }); !s.ok()) {
      std::fprintf(stderr, "start: %s\n", s.text().c_str());
      return 1;
    }
    std::vector<long> started;
    // Up to 500 looks 5 ms apart, about 2.5 seconds, for two entries: the engine and its child.
    for (int wait = 0; wait < 500 && started.size() < 2; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      started = readPids(pids);
    }
    if (started.size() < 2) {
      std::fprintf(stderr, "the engine and its child did not start\n");
      return 1;
    }
    auto begin = std::chrono::steady_clock::now();
    stop(a, t.ID);
    // Both processes must be gone before the clock is read. The 200 microsecond pause limits how
    // finely a stop can be measured.
    while (std::any_of(started.begin(), started.end(), alive))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  // With an even count this takes the upper of the two middle values: for 20 stops, element 10 of
  // the sorted list.
  std::printf(
      "stop latency over %d stops (engine and its child gone): median %.2f ms, worst %.2f ms\n", n,
      ms[ms.size() / 2], ms.back());
  fs::remove_all(dir);
  return 0;
}
