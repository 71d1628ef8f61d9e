#include "gateway/remote_json.h"

#include <fmt/format.h>

#include "core/app.h"
#include "core/strings.h"
#include "platform/http_client.h"
#include "tunnel/uri.h"

namespace orvane {

std::string apiBase(std::string_view webBase) { return std::string(trimTrailingSlashes(webBase)) + "/api/v1"; }

std::string escapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' ||
                 c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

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
