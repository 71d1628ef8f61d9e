#include "gateway/remote_json.h"

#include <fmt/format.h>

#include "core/app.h"
#include "core/strings.h"
#include "platform/http_client.h"
#include "tunnel/uri.h"

namespace orvane {

std::string apiBase(std::string_view webBase) { return std::string(trimTrailingSlashes(webBase)) + "/api/v1"; }

Result<json::Value> remoteCall(app& a, std::string_view method, std::string_view path,
                               const std::optional<json::Value>& body, std::string_view token,
                               std::chrono::milliseconds timeout) {
  std::string webBase, jwt;
  {
    std::lock_guard<std::mutex> lock(a.mu);
    webBase = a.cfg.WebBase;
    jwt = a.jwt;
  }

  platform::httpRequest req;
  req.method = std::string(method);
  req.url = apiBase(webBase) + std::string(path);
  req.timeout = timeout;
  req.maxBody = kGatewayMaxReply;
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
  std::string bearer = token.empty() ? jwt : std::string(token);
  if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + bearer);

  platform::httpResult res = platform::httpSend(req);
  if (!res.reply) return Error::wrap("không kết nối được gateway: ", *res.error);
  if (res.error) return *res.error;
  const platform::httpReply& reply = *res.reply;

  apiEnvelope env;
  if (!reply.body.empty() && !json::decode(reply.body, env).ok()) {
    return Error(fmt::format("gateway trả về dữ liệu không hợp lệ (HTTP {})", reply.status));
  }
  if (reply.status >= 200 && reply.status <= 299 && env.Success) return std::move(env.Data);
  if (!env.Error.empty()) return Error(env.Error);
  return Error(fmt::format("gateway trả về HTTP {}", reply.status));
}

}  // namespace orvane
