#include "api/check.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "api/api.h"
#include "api/messages.h"
#include "base/mutex.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "base/timestamp.h"
#include "gateway/session.h"
#include "platform/http_client.h"
#include "platform/probe.h"
#include "runner/messages.h"
#include "runner/run.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/validate.h"
#include "tunnel/origin.h"
#include "tunnel/uri.h"

namespace orvane {
namespace {

namespace text = api_text;

// What the local step of a udp tunnel sends; any payload will do.
constexpr std::string_view kProbeDatagram = "portwarren-orvane connection check";
// The host the engine serves when the tunnel's local host is empty.
constexpr std::string_view kEmptyLocalHost = "127.0.0.1";

template <class... Args>
std::string say(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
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

using steadyClock = std::chrono::steady_clock;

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

std::chrono::milliseconds timeLeft(steadyClock::time_point deadline) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - steadyClock::now()),
                  std::chrono::milliseconds(0));
}

// Names below "localhost" are loopback names (RFC 6761): they are 127.0.0.1 without asking the
// system's resolver, which may not know them.
bool localhostName(std::string_view host) {
  const std::string h = toLowerASCII(host);
  return h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"));
}

// The addresses of a step's host, looked up within `limit`; a failure is the step's reason.
Result<std::vector<platform::ipAddress>> addressesOf(const std::string& host,
                                                     std::chrono::milliseconds limit,
                                                     const platform::hostLookup& lookup) {
  if (localhostName(host)) return std::vector{*platform::ipAddress::parse("127.0.0.1")};
  platform::lookupResult found = platform::lookupHost(host, limit, lookup);
  if (found.timedOut) {
    return Error(
        say(text::kCheckLookupSlow, host, std::chrono::ceil<std::chrono::seconds>(limit).count()));
  }
  if (found.error) return *found.error;
  return std::move(found.addresses);
}

// A GET of `url` + "/" without following redirects, sent to each address in turn until one
// answers, all before the deadline: the status, or no reply and the error.
platform::httpResult getRoot(const std::string& url,
                             const std::vector<platform::ipAddress>& addresses,
                             steadyClock::time_point deadline) {
  platform::httpResult got{std::nullopt, Error("no address to connect to")};
  for (const platform::ipAddress& to : addresses) {
    platform::httpRequest r;
    r.url = url + "/";
    r.timeout = timeLeft(deadline);
    r.maxBody = 64 << 10;
    r.connectTo = to.text();
    if (r.timeout.count() <= 0) break;
    got = platform::httpSend(r);
    if (got.reply) break;
  }
  return got;
}

// The local step; an http tunnel's local answer goes into httpStatus. Its host is the tunnel's
// local side, whatever network that is in.
checkStep checkLocal(const remoteTunnel& t, std::optional<int>& httpStatus,
                     const platform::hostLookup& lookup) {
  if (t.Protocol == tunnelProtocol::http) {
    Result<std::string> url = tunnelLocalURL(t);
    if (!url.ok()) {
      return step("local", "failed",
                  say(text::kCheckLocalFailed, localEndpoint(t), url.error().text()));
    }
    const steadyClock::time_point deadline = steadyClock::now() + kCheckHTTPLimit;
    tunnel::Result<tunnel::URL> parts = tunnel::SplitURL(url.value());
    const std::string host = parts.ok() ? parts.value().host : std::string();
    Result<std::vector<platform::ipAddress>> to = addressesOf(host, kCheckHTTPLimit, lookup);
    if (!to.ok()) {
      return step("local", "failed", say(text::kCheckLocalFailed, url.value(), to.error().text()));
    }
    platform::httpResult got = getRoot(url.value(), to.value(), deadline);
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
  const steadyClock::time_point deadline = steadyClock::now() + kCheckConnectLimit;
  Result<std::vector<platform::ipAddress>> to = addressesOf(host, kCheckConnectLimit, lookup);
  if (t.Protocol == tunnelProtocol::udp) {
    if (!to.ok()) {
      return step("local", "failed", say(text::kCheckLocalUDPFailed, where, to.error().text()));
    }
    platform::udpProbeResult r =
        platform::probeUDP(to.value(), port, kProbeDatagram, kCheckUDPWait);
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
  if (!to.ok()) {
    return step("local", "failed", say(text::kCheckLocalFailed, where, to.error().text()));
  }
  platform::tcpProbeResult r =
      platform::probeTCP(to.value(), port, timeLeft(deadline), std::chrono::milliseconds(0));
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

// Where the public step goes, read from the record: a host and a port, nothing else.
struct publicEndpoint {
  std::string scheme;  // http and https only; empty for tcp and udp
  std::string host;    // without brackets
  bool bracketed = false;
  uint16_t port = 0;
  bool defaultPort = true;  // http: the port was not written

  std::string authority() const {
    std::string h = bracketed ? "[" + host + "]" : host;
    return defaultPort ? h : h + ":" + std::to_string(port);
  }
  // What the step's texts name: the URL for http, "host:port" otherwise.
  std::string where() const {
    return scheme.empty() ? hostPort(host, port) : scheme + "://" + authority();
  }
};

// The reason a public address is not used, as the step's text.
Error unusable(std::string reason) { return Error(say(text::kCheckEndpointUnusable, reason)); }

// The endpoint in `written`: [scheme "://"] host [":" port]. A login, a path other than "/", a
// query or a fragment is refused, as is a host that is neither an IP literal nor a DNS name.
// `schemes` lists the schemes that may be written (the first is taken when none is).
Result<publicEndpoint> readEndpoint(std::string_view written,
                                    std::initializer_list<std::string_view> schemes,
                                    tunnelProtocol protocol) {
  std::string textForm(written);
  const bool hasScheme = textForm.find("://") != std::string::npos;
  tunnel::Result<tunnel::URL> u = tunnel::SplitURL(hasScheme ? textForm : "//" + textForm);
  if (!u.ok() || !u.value().hasAuthority) {
    return unusable(std::string(text::kCheckEndpointSyntax));
  }
  const tunnel::URL& url = u.value();
  if (url.userinfo) return unusable(std::string(text::kCheckEndpointLogin));
  if ((url.path != "" && url.path != "/") || url.query || url.fragment) {
    return unusable(std::string(text::kCheckEndpointPath));
  }
  publicEndpoint e;
  const std::string scheme = hasScheme ? toLowerASCII(url.scheme) : std::string(*schemes.begin());
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) {
    return unusable(say(text::kCheckEndpointScheme, url.scheme, protocolWord(protocol)));
  }
  // The host by the origin rules: an IP literal or a DNS name of letters, digits and "-".
  tunnel::URL bare = url;
  bare.scheme = "http";
  bare.path.clear();
  tunnel::Result<tunnel::URL> origin = tunnel::ParseOrigin(bare.text());
  if (!origin.ok()) return unusable(std::string(text::kCheckEndpointSyntax));
  e.host = origin.value().host;
  e.bracketed = origin.value().bracketed;
  if (url.port) {
    decimalNumber<int> port = parseDecimal<int>(*url.port, {.min = 1, .max = 65535});
    if (!port.ok()) return unusable(std::string(text::kCheckEndpointSyntax));
    e.port = static_cast<uint16_t>(port.value);
    e.defaultPort = false;
  }
  if (protocol == tunnelProtocol::http) {
    e.scheme = scheme;
    if (!url.port) e.port = scheme == "https" ? 443 : 80;
  }
  return e;
}

// The public endpoint of the record: for http "public_host" as a URL or a bare host; for tcp
// and udp "public_host" as "host:port" (or a host with "public_port"), else the server's host
// with "public_port". None: the gateway gave no endpoint yet.
std::optional<Result<publicEndpoint>> endpointOf(const remoteTunnel& t, std::string_view server) {
  const bool validPublicPort = t.PublicPort >= 1 && t.PublicPort <= 65535;
  if (t.Protocol == tunnelProtocol::http) {
    if (t.PublicHost.empty()) return std::nullopt;
    return readEndpoint(trimTrailingSlashes(t.PublicHost), {"http", "https"}, t.Protocol);
  }
  if (t.PublicHost.empty()) {
    std::string host = serverHost(server);
    if (host.empty() || !validPublicPort) return std::nullopt;
    publicEndpoint e;
    e.host = host;
    e.port = static_cast<uint16_t>(t.PublicPort);
    return Result<publicEndpoint>(e);
  }
  Result<publicEndpoint> e = readEndpoint(t.PublicHost, {protocolWord(t.Protocol)}, t.Protocol);
  if (e.ok() && e.value().port == 0) {
    if (!validPublicPort) return std::nullopt;
    e.value().port = static_cast<uint16_t>(t.PublicPort);
  }
  return e;
}

std::string_view scopeText(platform::addressScope s) {
  switch (s) {
    case platform::addressScope::loopback:
      return text::kCheckScopeLoopback;
    case platform::addressScope::privateRange:
      return text::kCheckScopePrivate;
    case platform::addressScope::linkLocal:
      return text::kCheckScopeLinkLocal;
    case platform::addressScope::unspecified:
    case platform::addressScope::internet:
      break;
  }
  return text::kCheckScopeUnspecified;
}

bool sameAddress(const platform::ipAddress& a, const platform::ipAddress& b) {
  return a.v6 == b.v6 && a.bytes == b.bytes;
}

// The addresses of `found` that the public step may reach: those on the Internet, and those of
// the tunnel server this client is configured with (the gateway's own machine, wherever it
// is). None: the step's text saying which address was left out and why.
Result<std::vector<platform::ipAddress>> reachable(const publicEndpoint& e,
                                                   const std::vector<platform::ipAddress>& found,
                                                   std::string_view server,
                                                   steadyClock::time_point deadline,
                                                   const platform::hostLookup& lookup) {
  std::vector<platform::ipAddress> out;
  std::optional<platform::ipAddress> refused;
  std::optional<std::vector<platform::ipAddress>> serverAddresses;
  const std::string serverName = serverHost(server);
  for (const platform::ipAddress& a : found) {
    if (platform::scopeOf(a) == platform::addressScope::internet) {
      out.push_back(a);
      continue;
    }
    if (!serverName.empty() && equalFoldASCII(serverName, e.host)) {
      out.push_back(a);  // the configured server's own name
      continue;
    }
    if (!serverAddresses) {
      Result<std::vector<platform::ipAddress>> s =
          serverName.empty() ? Result<std::vector<platform::ipAddress>>(Error(""))
                             : addressesOf(serverName, timeLeft(deadline), lookup);
      serverAddresses = s.ok() ? std::move(s).value() : std::vector<platform::ipAddress>{};
    }
    if (std::any_of(serverAddresses->begin(), serverAddresses->end(),
                    [&](const platform::ipAddress& s) { return sameAddress(s, a); })) {
      out.push_back(a);
    } else if (!refused) {
      refused = a;
    }
  }
  if (out.empty()) {
    const platform::ipAddress a = refused ? *refused : platform::ipAddress{};
    return Error(
        say(text::kCheckPublicNotTried, e.where(), a.text(), scopeText(platform::scopeOf(a))));
  }
  return out;
}

checkStep checkPublicHTTP(const publicEndpoint& e, const std::vector<platform::ipAddress>& to,
                          steadyClock::time_point deadline, std::optional<int> localStatus) {
  const std::string url = e.where();
  platform::httpResult got = getRoot(url, to, deadline);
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

}  // namespace

checkStep checkPublicStep(const remoteTunnel& t, std::string_view server,
                          std::optional<int> localStatus, const platform::hostLookup& lookup) {
  std::optional<Result<publicEndpoint>> endpoint = endpointOf(t, server);
  if (!endpoint) return step("public", "failed", std::string(text::kCheckNoEndpoint));
  if (!endpoint->ok()) return step("public", "failed", endpoint->error().text());
  const publicEndpoint& e = endpoint->value();
  const std::string where = e.where();

  const std::chrono::milliseconds limit =
      t.Protocol == tunnelProtocol::http ? kCheckHTTPLimit : kCheckConnectLimit;
  const steadyClock::time_point deadline = steadyClock::now() + limit;
  Result<std::vector<platform::ipAddress>> found = addressesOf(e.host, limit, lookup);
  if (!found.ok()) {
    return step("public", "failed", say(text::kCheckPublicFailed, where, found.error().text()));
  }
  Result<std::vector<platform::ipAddress>> to =
      reachable(e, found.value(), server, deadline, lookup);
  if (!to.ok()) return step("public", "unknown", to.error().text());

  if (t.Protocol == tunnelProtocol::http)
    return checkPublicHTTP(e, to.value(), deadline, localStatus);
  if (t.Protocol == tunnelProtocol::udp) {
    platform::udpProbeResult r =
        platform::probeUDP(to.value(), e.port, kProbeDatagram, kCheckUDPWait);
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
      platform::probeTCP(to.value(), e.port, timeLeft(deadline), kCheckHoldFor);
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

// When a run of the tunnel that became active less than kCheckSettling ago has had that long;
// none for a run that is older, or not active.
std::optional<std::chrono::steady_clock::time_point> runSettledBy(app& a, const std::string& id) {
  std::shared_ptr<run> r = findRun(a, id);
  if (!r || !r->isActive()) return std::nullopt;
  const Timestamp since = r->snapshot().Since;
  const Timestamp now = Timestamp::now();
  const auto age = std::chrono::seconds(now.unixSeconds - since.unixSeconds) +
                   std::chrono::nanoseconds(now.nanos - since.nanos);
  if (age < std::chrono::seconds(0) || age >= kCheckSettling) return std::nullopt;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(kCheckSettling - age);
}

void lookAtLocalSides(app& a) {
  std::vector<std::string> ids;
  {
    MutexLock lock(a.mu);
    for (const remoteTunnel& t : a.tunnels) ids.push_back(t.ID);
  }
  const auto now = std::chrono::steady_clock::now();
  for (const std::string& id : ids) {
    std::shared_ptr<run> r = findRun(a, id);
    if (!r || !r->beginLocalLook(now, kLocalLookSpacing)) continue;
    runTask([r] {
      std::optional<int> httpStatus;
      // A UDP service that stays silent cannot be told from one that is not there: only a
      // refusal counts against it.
      r->noteLocalSide(checkLocal(r->tunnel(), httpStatus, platform::systemLookup).Status !=
                       "failed");
    });
  }
}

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
  reply.Steps.push_back(checkLocal(t, localStatus, platform::systemLookup));
  // A run that has just begun may still be connecting: its engine and public steps are tried
  // again until they pass or its first kCheckSettling have gone by.
  const auto settledBy = runSettledBy(a, id);
  for (;;) {
    remoteTunnel seen = t;
    checkStep engine = checkEngine(a, id, seen);
    checkStep pub = checkPublicStep(seen, server, localStatus, platform::systemLookup);
    const bool passed = engine.Status != "failed" && pub.Status != "failed";
    if (passed || !settledBy || std::chrono::steady_clock::now() >= *settledBy) {
      reply.Steps.push_back(std::move(engine));
      reply.Steps.push_back(std::move(pub));
      break;
    }
    std::this_thread::sleep_for(kCheckSettleRetry);
  }
  reply.OK = true;
  for (const checkStep& s : reply.Steps) reply.OK = reply.OK && s.Status != "failed";
  writeJSONText(w, 200, json::encode(reply));
}

}  // namespace orvane
