// Construction, reset and routing. The operations the routers call live in one file per concern
// (see gateway_state.h).
#include "gateway.h"

#include <exception>
#include <utility>

#include "gateway_state.h"
#include "relay.h"

namespace orvane::devgw {

using namespace detail;

namespace {

constexpr const char* kApiPrefix = "/api/v1";
constexpr const char* kDownloadPath = "/downloads/portwarren-orvane.exe";
constexpr const char* kSignaturePath = "/downloads/portwarren-orvane.exe.sig";

}  // namespace

void Gateway::State::reset() {
  if (start.relay != nullptr) start.relay->closeAll();
  accounts.clear();
  sessions.clear();
  tunnels.clear();
  faults.clear();
  log.clear();
  engine_file = start.engine_file;
  signature_serving = SignatureServing::sign;
  fixed_signature.clear();
  resetRelease();
  next_port = kFirstPublicPort;
  next_user_id = 1;
  for (const Account& account : start.accounts) addAccount(account);
  for (const Account& account : start.accounts) {
    for (const SeedTunnel& tunnel : account.tunnels) addTunnel(account.username, tunnel);
  }
}

Gateway::Gateway(GatewayConfig start) : state_(std::make_unique<State>()) {
  // The config must be in place first, because reset reads the accounts, the engine file and the
  // relay from it.
  state_->start = std::move(start);
  state_->reset();
}

Gateway::~Gateway() { state_->removeUploadedEngine(); }

// Control requests return before the log and the faults are touched, so a fault cannot block the
// call that would remove it. For the rest, logging and fault matching share one lock, so
// concurrent requests use up a counted fault in the order they are logged.
Plan Gateway::begin(const Request& request) {
  const std::string path = requestPath(request.target);
  if (isDevPath(path)) return Plan{};
  std::lock_guard lock(state_->mu);
  state_->record(request);
  return state_->consumeFault(request, path);
}

Reply Gateway::handle(const Request& request) {
  const std::string path = requestPath(request.target);
  std::lock_guard lock(state_->mu);
  try {
    if (path == kDownloadPath) return state_->downloadEngine(request);
    if (path == kSignaturePath) return state_->downloadSignature(request);
    state_->seeEngines();
    if (std::optional<Reply> release = state_->downloadRelease(request, path)) return *release;
    if (isDevPath(path)) return state_->handleDev(request, path);
    if (path == kApiPrefix || startsWith(path, std::string(kApiPrefix) + "/")) {
      return state_->handleApi(request, path.substr(std::string_view(kApiPrefix).size()));
    }
    return errorReply(404, "not found");
  } catch (const std::exception& e) {
    // Guards against a JSON type surprise in a handler; the server keeps serving.
    return errorReply(500, std::string("internal error: ") + e.what());
  }
}

// Checks run in a fixed order: route, method, session, password change, then the tunnel's owner.
// An unknown path therefore gets 404 and a wrong method its own error even without a session.
Reply Gateway::State::handleApi(const Request& request, const std::string& path) {
  const std::vector<std::string> pieces = splitPath(path);  // pieces[0] is "" (leading "/")
  const std::string& method = request.method;

  if (path == "/auth/login") return method == "POST" ? login(request) : methodNotAllowed();

  // Every other endpoint wants a session.
  enum class Route { profile, tunnels, sync, tunnel, rotate, revoke };
  std::optional<Route> route;
  std::string id;
  if (path == "/profile") {
    route = Route::profile;
  } else if (path == "/tunnels") {
    route = Route::tunnels;
  } else if (path == "/tunnels/sync") {
    // Tested before the id routes, so "sync" is never read as a tunnel id here.
    route = Route::sync;
  } else if (pieces.size() >= 3 && pieces[1] == "tunnels" && !pieces[2].empty()) {
    // The path is split before decoding, so an id with an encoded slash stays in one piece.
    // "/tunnels/ab/token/revoke" gives five pieces, with "ab" at index 2.
    id = percentDecode(pieces[2]);
    if (pieces.size() == 3) {
      route = Route::tunnel;
    } else if (pieces.size() == 4 && pieces[3] == "token") {
      route = Route::rotate;
    } else if (pieces.size() == 5 && pieces[3] == "token" && pieces[4] == "revoke") {
      route = Route::revoke;
    }
  }
  if (!route) return errorReply(404, "not found");

  const bool methodOk = [&] {
    switch (*route) {
      case Route::profile:
        return method == "GET";
      case Route::tunnels:
        return method == "GET" || method == "POST";
      case Route::sync:
      case Route::rotate:
      case Route::revoke:
        return method == "POST";
      case Route::tunnel:
        return method == "DELETE";
    }
    return false;
  }();
  if (!methodOk) return methodNotAllowed();

  Reply refusal;
  AccountRecord* account = sessionAccount(request, refusal);
  if (account == nullptr) return refusal;
  const std::string owner = account->account.username;

  // Answered before the password check, so an account that must change its password can still read
  // its profile.
  if (*route == Route::profile) return okReply(userJson(*account));
  if (account->account.must_change_password) {
    return errorReply(403, "password change required before using tunnels");
  }

  switch (*route) {
    case Route::tunnels:
      return method == "POST" ? createTunnel(owner, request) : listTunnels(owner);
    case Route::sync:
      return syncTokens(owner);
    default:
      break;
  }

  Tunnel* tunnel = findTunnel(id);
  // Another account's tunnel gets the same answer as an unknown id, so the reply does not reveal
  // that it exists.
  if (tunnel == nullptr || tunnel->owner != owner) return errorReply(404, "tunnel not found");
  switch (*route) {
    case Route::tunnel:
      return deleteTunnel(*tunnel);
    case Route::rotate:
      return rotateToken(*tunnel);
    case Route::revoke:
      return revokeToken(*tunnel);
    default:
      return errorReply(404, "not found");
  }
}

}  // namespace orvane::devgw
