// The control API's dispatcher on arbitrary requests. The input is one flags byte, then
// "METHOD PATH", a line break and the body:
//   flags bit 0: signed out (otherwise signed in as "demo" with a session token)
//   flags bit 1: a remembered session (cfg.RememberToken set)
// The application has a private data folder and points at a closed local port for its gateway,
// so every gateway call (sign-in, synchronisation, tunnel changes, the engine download) fails at
// once and no engine can ever be installed or started. Properties: nothing crashes, every reply
// has a status from 200 to 599 and a JSON body, and the process is never asked to end.
//
// Not dispatched: "quit" (ends the process from a task 250 ms later; exitProcess is replaced
// anyway) and "folder" (opens the file manager).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "fuzz_check.h"
#include "state/app.h"
#include "state/records.h"

namespace {

using namespace orvane;

constexpr std::string_view kClosedGateway = "http://127.0.0.1:1";

std::string makeTempDir(const char* name) {
  std::string base = std::filesystem::is_directory("/dev/shm")
                         ? "/dev/shm"
                         : std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/orvane-fuzz-" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

struct fixture {
  std::string dataDir = makeTempDir("data");
  std::string keyHome = makeTempDir("keys");
  std::unique_ptr<app> a;
  bool exitAsked = false;
};

fixture* fx = nullptr;

remoteTunnel tunnel(std::string id, std::string protocol, int64_t port) {
  remoteTunnel t;
  t.ID = std::move(id);
  t.Name = t.ID;
  t.Protocol = protocolOfWord(protocol);
  t.LocalHost = "127.0.0.1";
  t.LocalPort = port;
  t.PublicPort = 20000 + port;
  t.PublicHost = "gw.example";
  t.Status = "offline";
  return t;
}

// The same starting state before every request: what one request changes never carries over.
void reset(app& a, bool signedIn, bool remembered) {
  MutexLock lock(a.mu);
  a.cfg = config{};
  a.cfg.Server = "127.0.0.1:2";
  a.cfg.WebBase = std::string(kClosedGateway);
  a.cfg.Username = "demo";
  if (remembered) a.cfg.RememberToken = "not-a-protected-token";
  a.jwt.clear();
  a.user.reset();
  if (signedIn) {
    a.jwt = "fuzz-session-token";
    remoteUser u;
    u.ID = "u1";
    u.Username = "demo";
    u.Role = "user";
    a.user = u;
  }
  remoteTunnel revoked = tunnel("t-revoked", "tcp", 4000);
  revoked.TokenRevoked = true;
  remoteTunnel disabled = tunnel("t-disabled", "udp", 5000);
  disabled.Enabled = false;
  a.tunnels =
      tunnelList{tunnel("t-http", "http", 3000), tunnel("t-tcp", "tcp", 2222), revoked, disabled};
  a.cache = std::map<std::string, std::string>{{"t-http", "plain-token"}};
  a.engineReady = false;
  a.engineError.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fx = new fixture;
  // Keys for protected values go to a private folder; no proxy may turn the closed port into a
  // reachable one.
  setenv("XDG_DATA_HOME", fx->keyHome.c_str(), 1);
  for (const char* name :
       {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    unsetenv(name);
  }
  auto made = newApp(fx->dataDir, std::string(48, 'a'));
  if (!made.ok()) std::abort();
  fx->a = std::move(made.value());
  fx->a->exitProcess = [](int) { fx->exitAsked = true; };
  fx->a->restartSleep = [](std::chrono::seconds) {};
  std::atexit([] {
    std::filesystem::remove_all(fx->dataDir);
    std::filesystem::remove_all(fx->keyHome);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const uint8_t flags = data[0];
  std::string_view rest = input.substr(1);

  request r;
  size_t lineEnd = rest.find('\n');
  std::string_view line = rest.substr(0, lineEnd);
  if (lineEnd != std::string_view::npos) r.body = std::string(rest.substr(lineEnd + 1));
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  r.method = std::string(line.substr(0, space));
  r.path = std::string(line.substr(space + 1));
  r.bodyTooLarge = r.body.size() > (1u << 20);

  std::string_view route = r.path;
  if (route.substr(0, 5) == "/api/") route.remove_prefix(5);
  if (route == "quit" || route == "folder") return 0;

  app& a = *fx->a;
  reset(a, (flags & 1) == 0, (flags & 2) != 0);
  responseRecorder w;
  handleAPI(a, w, r);

  fuzzCheck(w.status >= 200 && w.status <= 599, "reply status is an HTTP status", input);
  fuzzCheck(nlohmann::json::accept(w.body), "reply body is JSON", input);
  fuzzCheck(!fx->exitAsked, "no request ends the process", input);
  return 0;
}
