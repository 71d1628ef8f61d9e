/*
 * Gives the tests of one process a single shared gateway and sends it their HTTP requests. The
 * first call of fresh() finds or starts the gateway and stores its port, which the other methods
 * need for their requests; every call then resets its state. The JSON helpers unwrap the reply's
 * envelope and turn failure into null or empty values, while raw() hands back the reply untouched.
 */
#include "testing/dev_gateway.h"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "test_http/http_client.h"
#include "testing/desktop_process.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane::test_support {
namespace {

// Lives until the test process ends. Never destroyed, so the gateway is started to die with
// the test process, however that ends.
struct ownGateway {
  TempDir dir;
  std::unique_ptr<platform::Process> process;
};

// Zero stands for "no port yet": std::stoi throws on an empty or non-numeric text, so a file that
// exists but is not filled in yet can simply be read again.
uint16_t readPort(const std::string& path) {
  std::string text = readText(path);
  try {
    return static_cast<uint16_t>(std::stoi(text));
  } catch (...) {
    return 0;
  }
}

}  // namespace

devGateway& devGateway::fresh() {
  // The initialiser runs once per process, so a failed start is not tried again: later calls
  // return the same object with its error_ set.
  static devGateway* gw = [] {
    auto* g = new devGateway;
    if (auto file = platform::getEnv("ORVANE_DEV_GATEWAY_PORT_FILE"); file && !file->empty()) {
      g->port_ = readPort(*file);
      if (g->port_ == 0) g->error_ = "no port in " + *file;
    } else {
      static ownGateway* own = new ownGateway;
      platform::ProcessSpec launch;
      launch.program = siblingExecutable("portwarren-orvane-dev-gateway");
      std::string portFile = own->dir.at("port");
      launch.args = {"--port", "0", "--port-file", portFile, "--quiet"};
      launch.diesWithParent = true;
      auto p = platform::Process::start(launch);
      if (!p.ok()) {
        g->error_ = "cannot start the development gateway: " + p.error().text();
      } else {
        own->process = std::move(p.value());
        // Polls for at most 200 * 25 ms, about 5 seconds plus the reads, and stops at the first
        // nonzero port.
        for (int i = 0; i < 200 && g->port_ == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
          if (pathExists(portFile)) g->port_ = readPort(portFile);
        }
        if (g->port_ == 0) g->error_ = "the development gateway did not report its port";
      }
    }
    if (g->port_ != 0) g->url_ = "http://127.0.0.1:" + std::to_string(g->port_);
    return g;
  }();
  // Outside the initialiser, so that each call clears what an earlier test left behind, also in a
  // gateway that was already running.
  if (gw->port_ != 0) gw->control("POST", "/_dev/reset");
  return *gw;
}

nlohmann::json devGateway::control(const std::string& method, const std::string& path,
                                   const nlohmann::json& body) {
  httpCall c;
  c.method = method;
  c.target = path;
  c.headers = {{"Host", "127.0.0.1:" + std::to_string(port_)}};
  // A null body sends neither content nor a content type, as in the reset above.
  if (!body.is_null()) {
    c.body = body.dump();
    c.headers.emplace_back("Content-Type", "application/json");
  }
  httpReply r = sendHTTP(port_, c);
  if (r.status == 0) return nullptr;
  // The controls answer in the gateway's envelope; callers want its payload.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  // With exceptions turned off, a reply that is not JSON parses to a discarded value, which is no
  // object and so ends here as null.
  if (!j.is_object() || !j.value("success", false) || !j.contains("data")) return nullptr;
  return j["data"];
}

httpReply devGateway::raw(const std::string& method, const std::string& target,
                          const std::string& body) {
  httpCall c;
  c.method = method;
  c.target = target;
  c.headers = {{"Host", "127.0.0.1:" + std::to_string(port_)}};
  c.body = body;
  return sendHTTP(port_, c);
}

std::string devGateway::login(const std::string& user, const std::string& password) {
  httpCall c;
  c.method = "POST";
  c.target = "/api/v1/auth/login";
  c.headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
               {"Content-Type", "application/json"}};
  c.body = nlohmann::json{{"username", user}, {"password", password}}.dump();
  httpReply r = sendHTTP(port_, c);
  // The status is not looked at: an unreadable reply or one without success gives an empty token.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_object() || !j.value("success", false)) return {};
  return j["data"].value("token", "");
}

std::pair<std::string, std::string> devGateway::createTunnel(const std::string& session,
                                                             const std::string& name) {
  httpCall c;
  c.method = "POST";
  c.target = "/api/v1/tunnels";
  c.headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
               {"Content-Type", "application/json"},
               {"Authorization", "Bearer " + session}};
  // A list made up only of pairs that start with a string becomes a JSON object; one element of
  // another shape would turn the whole list into an array.
  c.body = nlohmann::json{
      {"name", name},
      {"protocol", "tcp"},
      {"local_host", "127.0.0.1"},
      {"local_port", 25565},
      {"local_url",
       ""}}.dump();
  auto j = nlohmann::json::parse(sendHTTP(port_, c).body, nullptr, false);
  if (!j.is_object() || !j.value("success", false)) return {};
  // A field missing from the payload comes back as an empty string, so a caller can test each half
  // of the pair by itself.
  return {j["data"].value("id", ""), j["data"].value("auth_token", "")};
}

}  // namespace orvane::test_support
