/*
 * Turns one exchange with the gateway into either the envelope's data or an error that carries a
 * kind for the retry rules. sessionAccess copies the address and token under the lock, and
 * remoteCall then works from that copy alone, so a session change during the request does not
 * affect it.
 */
#include "gateway/remote_json.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "gateway/messages.h"
#include "platform/http_client.h"
#include "state/app.h"
#include "tunnel/uri.h"

namespace orvane {

std::string apiBase(std::string_view webBase) {
  return std::string(trimTrailingSlashes(webBase)) + "/api/v1";
}

faultKind replyFault(int status) {
  if (status == 401 || status == 403) return faultKind::refused;
  if (status == 429 || (status >= 500 && status <= 599)) return faultKind::busy;
  return faultKind::none;
}

gatewayAccess sessionAccess(app& a, std::string_view token) {
  MutexLock lock(a.mu);
  return gatewayAccess{a.cfg.WebBase, token.empty() ? a.jwt : std::string(token)};
}

Result<json::Value> remoteCall(const gatewayAccess& to, std::string_view method,
                               std::string_view path, const std::optional<json::Value>& body,
                               std::chrono::milliseconds timeout) {
  platform::httpRequest req;
  req.method = std::string(method);
  req.url = apiBase(to.webBase) + std::string(path);
  req.timeout = timeout;
  req.maxBody = kGatewayMaxReply;
  // Checked before sending, so a malformed address gives a parse error and not the "unreachable"
  // one of kind network.
  if (auto parsed = tunnel::SplitURL(req.url); !parsed.ok()) {
    return Error(fmt::format("parse \"{}\": {}", req.url, parsed.error()));
  }
  req.headers.emplace_back("Accept", "application/json");
  if (body) {
    json::Writer w;
    w.value(*body);
    req.body = w.take();
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (!to.token.empty()) req.headers.emplace_back("Authorization", "Bearer " + to.token);

  platform::httpResult res = platform::httpSend(req);
  if (!res.reply) return Error::wrap(gateway_text::kUnreachable, *res.error, faultKind::network);
  if (res.error) return res.error->as(faultKind::network);  // the body did not arrive whole
  const platform::httpReply& reply = *res.reply;

  // Taken from the status before the body is decoded, so an HTML 502 page still counts as busy.
  const faultKind kind = replyFault(reply.status);
  apiEnvelope env;
  // An empty body skips decoding and leaves Success false, so even a 200 without a body ends as
  // the plain HTTP status error below.
  if (!reply.body.empty() && !json::decode(reply.body, env).ok()) {
    return Error(fmt::format(gateway_text::kInvalidReply, reply.status), kind);
  }
  // Both signs are needed: a 500 claiming success fails, and so does a 200 without the flag.
  if (reply.status >= 200 && reply.status <= 299 && env.Success) return std::move(env.Data);
  if (!env.Error.empty()) return Error(env.Error, kind);
  return Error(fmt::format(gateway_text::kHTTPStatus, reply.status), kind);
}

}  // namespace orvane
