#include "api/check.h"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "api/api.h"
#include "api/messages.h"
#include "base/mutex.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "gateway/session.h"
#include "platform/http_client.h"
#include "platform/probe.h"
#include "runner/messages.h"
#include "runner/run.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/validate.h"
#include "tunnel/uri.h"

namespace orvane {
namespace {

namespace text = api_text;

// What the local step of a udp tunnel sends; any payload will do.
constexpr std::string_view kProbeDatagram = "portwarren-orvane connection check";
// The host the engine serves when the tunnel's local host is empty.
constexpr std::string_view kEmptyLocalHost = "127.0.0.1";

template <class... Args>
std::string say(fmt::format_string<Args...> format, Args&&... args) {
  return fmt::format(format, std::forward<Args>(args)...);
}

checkStep step(std::string name, std::string_view status, std::string t) {
  return checkStep{std::move(name), std::string(status), std::move(t)};
}

// "host:port", the host in brackets when it holds ":".
std::string hostPort(std::string_view host, int64_t port) {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

struct address {
  std::string host;  // without brackets
  uint16_t port = 0;
};

// "host:port" or "[v6]:port"; none when it is not that.
std::optional<address> splitAddress(std::string_view text) {
  tunnel::Result<tunnel::URL> u = tunnel::SplitURL("//" + std::string(text));
  if (!u.ok() || u.value().host.empty() || !u.value().port) return std::nullopt;
  decimalNumber<int> port = parseDecimal<int>(*u.value().port, {.min = 1, .max = 65535});
  if (!port.ok()) return std::nullopt;
  return address{u.value().host, static_cast<uint16_t>(port.value)};
}

// The host of the engine's server address: raw "host:port" or a "wss://" URL.
std::string serverHost(std::string_view server) {
  if (startsWith(server, "wss://")) {
    tunnel::Result<tunnel::URL> u = tunnel::SplitURL(server);
    return u.ok() ? u.value().host : std::string();
  }
  std::optional<address> a = splitAddress(server);
  return a ? a->host : std::string();
}

// A GET of the URL's root without following redirects: the status, or no reply and the error.
// Names below "localhost" are loopback names (RFC 6761): such a URL is sent to 127.0.0.1 with
// its own Host header, since the system's resolver may not know them.
platform::httpResult getRoot(const std::string& url) {
  platform::httpRequest r;
  r.url = url + "/";
  r.timeout = kCheckHTTPLimit;
  r.maxBody = 64 << 10;
  if (tunnel::Result<tunnel::URL> u = tunnel::SplitURL(url); u.ok() && !u.value().bracketed) {
    const std::string host = toLowerASCII(u.value().host);
    if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"))) {
      tunnel::URL loopback = u.value();
      loopback.host = "127.0.0.1";
      r.url = loopback.text() + "/";
      r.headers.emplace_back("Host", u.value().authority());
    }
  }
  return platform::httpSend(r);
}

// The local step; an http tunnel's local answer goes into httpStatus.
checkStep checkLocal(const remoteTunnel& t, std::optional<int>& httpStatus) {
  if (t.Protocol == "http") {
    Result<std::string> url = tunnelLocalURL(t);
    if (!url.ok()) {
      return step("local", "failed",
                  say(text::kCheckLocalFailed, localEndpoint(t), url.error().text()));
    }
    platform::httpResult got = getRoot(url.value());
    if (!got.reply) {
      std::string why = got.error ? got.error->text() : std::string();
      return step("local", "failed", say(text::kCheckLocalFailed, url.value(), why));
    }
    const int status = got.reply->status;
    httpStatus = status;
    return step("local", "ok", say(text::kCheckLocalHTTPOK, url.value(), status));
  }
  const std::string host = t.LocalHost.empty() ? std::string(kEmptyLocalHost) : t.LocalHost;
  const std::string where = hostPort(host, t.LocalPort);
  if (t.LocalPort < 1 || t.LocalPort > 65535) {
    return step("local", "failed",
                say(text::kCheckLocalFailed, where, runner_text::kLocalPortRange));
  }
  const auto port = static_cast<uint16_t>(t.LocalPort);
  if (t.Protocol == "udp") {
    platform::udpProbeResult r = platform::probeUDP(host, port, kProbeDatagram, kCheckUDPWait);
    switch (r.end) {
      case platform::udpProbeResult::answered:
        return step("local", "ok", say(text::kCheckLocalUDPOK, where));
      case platform::udpProbeResult::silent:
        return step("local", "unknown", say(text::kCheckLocalUDPSilent, where));
      case platform::udpProbeResult::refused:
        return step("local", "failed", say(text::kCheckLocalUDPRefused, where, r.error.text()));
      case platform::udpProbeResult::failed:
        break;
    }
    return step("local", "failed", say(text::kCheckLocalUDPFailed, where, r.error.text()));
  }
  platform::tcpProbeResult r =
      platform::probeTCP(host, port, kCheckConnectLimit, std::chrono::milliseconds(0));
  if (r.end == platform::tcpProbeResult::failed) {
    return step("local", "failed", say(text::kCheckLocalFailed, where, r.error.text()));
  }
  return step("local", "ok", say(text::kCheckLocalOK, where));
}

// The synchronisation, waited for at most kCheckSyncLimit. One that takes longer carries on by
// itself on its task (the application outlives every task) and is reported as no answer.
Status boundedSync(app& a) {
  struct pending {
    Mutex mu;
    CondVar done;
    std::optional<Status> result GUARDED_BY(mu);
  };
  auto p = std::make_shared<pending>();
  runTask([&a, p] {
    Status s = loadTunnels(a);
    MutexLock lock(p->mu);
    p->result = std::move(s);
    p->done.notifyAll();
  });
  MutexLock lock(p->mu);
  if (!p->done.waitFor(p->mu, kCheckSyncLimit,
                       [&]() REQUIRES(p->mu) { return p->result.has_value(); })) {
    return Error(say(text::kCheckGatewaySlow, kCheckSyncLimit.count()));
  }
  return *p->result;
}

// The engine step; `t` becomes the record after the synchronisation when there was one.
checkStep checkEngine(app& a, const std::string& id, remoteTunnel& t) {
  std::shared_ptr<run> r = findRun(a, id);
  if (!r || !r->isActive()) return step("engine", "failed", std::string(text::kCheckNotRunning));
  if (Status s = boundedSync(a); !s.ok()) {
    return step("engine", "unknown", say(text::kCheckGatewayUnknown, s.text()));
  }
  {
    MutexLock lock(a.mu);
    const remoteTunnel* now = a.tunnels.find(id);
    if (now == nullptr) {
      return step("engine", "failed", say(text::kCheckGatewayUnknown, text::kCheckGatewayLost));
    }
    t = *now;
  }
  if (t.Status != "active") return step("engine", "failed", std::string(text::kCheckNotConnected));
  return step("engine", "ok", std::string(text::kCheckEngineOK));
}

checkStep checkPublic(const remoteTunnel& t, const std::string& server,
                      std::optional<int> localStatus) {
  if (t.Protocol == "http") {
    if (t.PublicHost.empty()) return step("public", "failed", std::string(text::kCheckNoEndpoint));
    std::string url(trimTrailingSlashes(t.PublicHost));
    if (!startsWith(url, "http://") && !startsWith(url, "https://")) url = "http://" + url;
    platform::httpResult got = getRoot(url);
    if (!got.reply) {
      std::string why = got.error ? got.error->text() : std::string();
      return step("public", "failed", say(text::kCheckPublicFailed, url, why));
    }
    const int status = got.reply->status;
    if (localStatus && status == *localStatus) {
      return step("public", "ok", say(text::kCheckPublicOK, url));
    }
    std::string why = localStatus ? say(text::kCheckOtherStatus, status, *localStatus)
                                  : say(text::kCheckGatewayPage, status);
    return step("public", "failed", say(text::kCheckPublicFailed, url, why));
  }

  // tcp and udp: "public_host" as "host:port", else the server's host with "public_port".
  std::optional<address> to;
  if (!t.PublicHost.empty()) {
    to = splitAddress(t.PublicHost);
    if (!to && t.PublicPort >= 1 && t.PublicPort <= 65535) {
      to = address{t.PublicHost, static_cast<uint16_t>(t.PublicPort)};
    }
  } else if (std::string host = serverHost(server);
             !host.empty() && t.PublicPort >= 1 && t.PublicPort <= 65535) {
    to = address{host, static_cast<uint16_t>(t.PublicPort)};
  }
  if (!to) return step("public", "failed", std::string(text::kCheckNoEndpoint));
  const std::string where = hostPort(to->host, to->port);

  if (t.Protocol == "udp") {
    platform::udpProbeResult r =
        platform::probeUDP(to->host, to->port, kProbeDatagram, kCheckUDPWait);
    switch (r.end) {
      case platform::udpProbeResult::answered:
        return step("public", "ok", say(text::kCheckPublicUDPOK, where));
      case platform::udpProbeResult::silent:
        return step("public", "unknown", say(text::kCheckPublicUDPSent, where));
      default:
        return step("public", "failed", say(text::kCheckPublicFailed, where, r.error.text()));
    }
  }
  platform::tcpProbeResult r =
      platform::probeTCP(to->host, to->port, kCheckConnectLimit, kCheckHoldFor);
  switch (r.end) {
    case platform::tcpProbeResult::open:
    case platform::tcpProbeResult::data:
      return step("public", "ok", say(text::kCheckPublicOK, where));
    case platform::tcpProbeResult::closed:
      return step("public", "failed",
                  say(text::kCheckPublicFailed, where, text::kCheckClosedAtOnce));
    case platform::tcpProbeResult::failed:
      break;
  }
  return step("public", "failed", say(text::kCheckPublicFailed, where, r.error.text()));
}

}  // namespace

void handleTunnelCheck(app& a, responseRecorder& w, const std::string& id) {
  remoteTunnel t;
  std::string server;
  {
    MutexLock lock(a.mu);
    const remoteTunnel* found = a.tunnels.find(id);
    if (found == nullptr) return writeError(w, 404, runner_text::kTunnelNotFound);
    t = *found;
    server = a.cfg.Server;
  }
  checkReply reply;
  std::optional<int> localStatus;
  reply.Steps.push_back(checkLocal(t, localStatus));
  reply.Steps.push_back(checkEngine(a, id, t));
  reply.Steps.push_back(checkPublic(t, server, localStatus));
  reply.OK = true;
  for (const checkStep& s : reply.Steps) reply.OK = reply.OK && s.Status != "failed";
  writeJSONText(w, 200, json::encode(reply));
}

}  // namespace orvane
