#include "api/api.h"

#include <chrono>
#include <thread>

#include "api/account.h"
#include "api/check.h"
#include "api/engine_install.h"
#include "api/messages.h"
#include "api/start_entry.h"
#include "api/state.h"
#include "api/tunnels.h"
#include "api/update.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "gateway/session.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runner/supervisor.h"
#include "state/app.h"

namespace orvane {
namespace {

constexpr std::string_view kAPIPrefix = "/api/";

void notFound(responseRecorder& w) { writeError(w, 404, api_text::kNotFound); }

void handleRefresh(app& a, responseRecorder& w) {
  lookAtLocalSides(a);  // what it finds shows in the next state
  if (Status s = loadTunnels(a); !s.ok()) return writeError(w, 502, s.text());
  handleState(a, w);
}

void handleFolder(app& a, responseRecorder& w, std::string_view sub = "") {
  platform::openFolder(sub.empty() ? a.dir : platform::joinPath(a.dir, sub));
  writeJSON(w, 200, json::okObject());
}

void handleQuit(app& a, responseRecorder& w) {
  writeJSON(w, 200, json::okObject());
  // The reply goes out first; the process ends shortly after, whatever else is in flight,
  // through start-up's shutdown (the channel, then every run).
  runTask([&a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    a.exitProcess(0);
  });
}

}  // namespace

void writeJSON(responseRecorder& w, int status, const json::Value& value) {
  json::Writer out;
  out.value(value);
  writeJSONText(w, status, out.take());
}

void writeError(responseRecorder& w, int status, std::string_view text) {
  writeJSON(w, status, json::errorObject(text));
}

void writeJSONText(responseRecorder& w, int status, std::string text) {
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.status = status;
  w.body = std::move(text);
  w.body += '\n';
}

void handleAPI(app& a, responseRecorder& w, const request& r) {
  std::string_view route = r.path;
  if (startsWith(route, kAPIPrefix)) route.remove_prefix(kAPIPrefix.size());
  const std::string& m = r.method;

  if (route == "state" && m == "GET") return handleState(a, w);
  if (route == "login" && m == "POST") return handleLogin(a, w, r);
  if (route == "logout" && m == "POST") return handleLogout(a, w);
  if (route == "refresh" && m == "POST") return handleRefresh(a, w);
  if (route == "settings" && m == "POST") return handleSettings(a, w, r);
  if (route == "engine/install" && m == "POST") return handleEngineInstall(a, w);
  if (route == "folder" && m == "POST") return handleFolder(a, w);
  if (route == "folder/logs" && m == "POST") return handleFolder(a, w, "logs");
  if (route == "quit" && m == "POST") return handleQuit(a, w);
  if (route == "update" && m == "POST") return handleUpdate(a, w);
  if (route == "startup" && (m == "GET" || m == "POST")) return handleStartup(a, w, r);
  if (route == "tunnels" && m == "POST") return handleCreateTunnel(a, w, r);
  if (constexpr std::string_view kTunnels = "tunnels/"; startsWith(route, kTunnels)) {
    return handleTunnelAction(a, w, r, route.substr(kTunnels.size()));
  }
  notFound(w);
}

admission guardCheck(app& a, responseRecorder& w, const request& r) {
  // A repeated Host, Origin or key header is refused outright: a proxy or library in front
  // could read another of the values than the one checked here.
  if (r.headerCount("Host") > 1) {
    writePlainError(w, 400, api_text::kInvalidHost);
    return admission::refused;
  }
  // An absolute-form target names the host itself, and HTTP/1.1 has it replace the header.
  std::string host = r.targetAuthority ? *r.targetAuthority : r.header("Host");
  if (host != a.hostHeader) {
    std::string alternative = a.hostHeader;
    if (auto at = alternative.find("127.0.0.1"); at != std::string::npos) {
      alternative.replace(at, 9, "localhost");
    }
    if (host != alternative) {
      writePlainError(w, 403, api_text::kInvalidHost);
      return admission::refused;
    }
  }
  std::string origin = r.header("Origin");
  if (r.headerCount("Origin") > 1 || (!origin.empty() && origin != a.baseURL)) {
    writePlainError(w, 403, api_text::kInvalidOrigin);
    return admission::refused;
  }
  // Browsers say where every request comes from, also the ones that carry no Origin (a script
  // or image tag, a navigation). Only the client's own origin and the user's own doing ("none":
  // an address typed or bookmarked) pass, so no other page can even tell that the client
  // listens (a script tag loading "/favicon.ico" would fire "load"). Programs send no such
  // header and are not affected.
  if (size_t n = r.headerCount("Sec-Fetch-Site"); n > 0) {
    std::string site = r.header("Sec-Fetch-Site");
    if (n > 1 || (site != "same-origin" && site != "none")) {
      writePlainError(w, 403, api_text::kInvalidOrigin);
      return admission::refused;
    }
  }
  if (!startsWith(r.path, kAPIPrefix)) return admission::admitted;
  if (r.headerCount("X-Desktop-Key") != 1 ||
      !constantTimeEquals(r.header("X-Desktop-Key"), a.key)) {
    writeError(w, 401, api_text::kUnauthorized);
    return admission::refused;
  }
  // A body past the limit was not read, whatever the route does with bodies.
  if (r.bodyTooLarge) {
    writeError(w, 400, api_text::kInvalidRequest);
    return admission::refused;
  }
  return admission::admittedWithKey;
}

handler guard(app& a, handler next) {
  return [&a, next = std::move(next)](responseRecorder& w, const request& r) {
    if (guardCheck(a, w, r) != admission::refused) next(w, r);
  };
}

headerCheck admitByGuard(app& a) {
  return [&a](responseRecorder& w, const request& r) { return guardCheck(a, w, r); };
}

bool answersAtOnce(const request& r) {
  if (!startsWith(r.path, kAPIPrefix)) return true;
  return r.method == "GET" && r.path == "/api/state";
}

handler routes(app& a) {
  return guard(a, [&a](responseRecorder& w, const request& r) {
    if (startsWith(r.path, kAPIPrefix)) return handleAPI(a, w, r);
    if (r.path == "/favicon.ico") {
      w.status = 204;
      return;
    }
    writePlainError(w, 404, api_text::kPageNotFound);
  });
}

}  // namespace orvane
