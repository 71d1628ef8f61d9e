// The "/_dev" controls, the injected faults and the request log.
#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "gateway.h"
#include "gateway_state.h"
#include "relay.h"

namespace orvane::devgw {

using namespace detail;

namespace {

// Each logged entry keeps a whole request in memory, so the count and the body size are both
// capped; record applies the two limits.
constexpr std::size_t kLogLimit = 10000;
constexpr std::size_t kLoggedBodyLimit = 1 << 20;
// The upper bound is 268435456 bytes, which addFault also spells out in its error text.
// oversizeBody builds the whole reply in memory, so this limit also bounds that allocation.
constexpr std::int64_t kOversizeLimit = 256 << 20;

// A valid success envelope of exactly `size` bytes, padded inside its data.
std::string oversizeBody(std::size_t size) {
  const std::string head = R"({"success":true,"data":{"padding":")";
  const std::string tail = R"("}})";
  // The head takes 35 bytes and the tail 3, so sizes below 38 cannot hold the padded form. The
  // short form is 28 bytes: a size of 30 gets two trailing spaces, which JSON allows, while a size
  // of 10 cuts it down to {"success" and is no longer JSON.
  if (size < head.size() + tail.size()) {
    std::string small = R"({"success":true,"data":null})";
    small.resize(size, ' ');
    return small;
  }
  std::string body = head;
  body.append(size - head.size() - tail.size(), 'x');
  body += tail;
  return body;
}

}  // namespace

Reply Gateway::State::handleDev(const Request& request, const std::string& path) {
  const std::string& method = request.method;
  auto bodyObject = [&](json& out) {
    if (trim(request.body).empty()) {
      out = json::object();
      return true;
    }
    out = json::parse(request.body, nullptr, false);
    return !out.is_discarded() && out.is_object();
  };

  if (path == "/_dev/reset") {
    if (method != "POST") return methodNotAllowed();
    reset();
    return okReply(nullptr);
  }
  if (path == "/_dev/fault") {
    if (method == "POST") return addFault(request);
    if (method == "DELETE") {
      faults.clear();
      return okReply(nullptr);
    }
    if (method == "GET") {
      json list = json::array();
      for (const Fault& fault : faults) {
        json item{{"id", fault.id}, {"method", fault.method}, {"path", fault.path}};
        if (fault.times) item["times"] = *fault.times;
        list.push_back(std::move(item));
      }
      return okReply(std::move(list));
    }
    return methodNotAllowed();
  }
  if (path == "/_dev/requests") {
    if (method == "GET") return requestLog();
    if (method == "DELETE") {
      log.clear();
      return okReply(nullptr);
    }
    return methodNotAllowed();
  }
  if (path == "/_dev/server") {
    if (method != "GET") return methodNotAllowed();
    if (start.relay == nullptr) return errorReply(404, "this gateway has no tunnel server");
    return okReply(
        json{{"server", start.relay->serverAddress()}, {"http_port", start.relay->httpPort()}});
  }
  if (path == "/_dev/engines") {
    if (method != "DELETE") return methodNotAllowed();
    if (start.relay != nullptr) start.relay->dropEngines();
    return okReply(nullptr);
  }
  if (path == "/_dev/tunnels") {
    if (method != "GET") return methodNotAllowed();
    json list = json::array();
    for (const Tunnel& tunnel : tunnels) {
      json item = tunnelJson(tunnel);
      item["owner"] = tunnel.owner;
      item["auth_token"] = tunnel.token;
      list.push_back(std::move(item));
    }
    return okReply(std::move(list));
  }
  if (startsWith(path, "/_dev/tunnels/") && path.size() > 14) {
    const std::string id = percentDecode(path.substr(14));
    if (method == "POST") return patchTunnel(id, request);
    if (method == "DELETE") {
      Tunnel* tunnel = findTunnel(id);
      if (tunnel == nullptr) return errorReply(404, "tunnel not found");
      removeTunnel(*tunnel);
      return okReply(nullptr);
    }
    return methodNotAllowed();
  }
  if (path == "/_dev/sessions/revoke") {
    if (method != "POST") return methodNotAllowed();
    json body;
    std::string token;
    if (!bodyObject(body) || !readString(body, "token", token)) {
      return errorReply(400, "body must be {} or {\"token\": \"...\"}");
    }
    std::size_t revoked = 0;
    if (token.empty()) {
      revoked = sessions.size();
      sessions.clear();
    } else {
      revoked = sessions.erase(token);
    }
    return okReply(json{{"revoked", revoked}});
  }
  if (path == "/_dev/accounts") {
    if (method != "POST") return methodNotAllowed();
    json body;
    Account account;
    if (!bodyObject(body) || !readAccountFields(body, account)) {
      return errorReply(400, "body must be an account object");
    }
    account.username = trim(account.username);
    if (account.username.empty() || account.password.empty()) {
      return errorReply(400, "username and password are required");
    }
    addAccount(account);
    return okReply(userJson(*findAccount(account.username)), 201);
  }
  if (path == "/_dev/engine/signature") return signatureControl(request);
  if (path == "/_dev/release") return releaseControl(request);
  if (path == "/_dev/engine") {
    if (method == "POST") return setEngine(request);
    if (method == "PUT") return uploadEngine(request);
    if (method == "DELETE") {
      engine_file.clear();
      return okReply(nullptr);
    }
    return methodNotAllowed();
  }
  return errorReply(404, "not found");
}

// Works on a copy, so cutting the logged body does not touch the request that is still to be
// answered. A body of 1048577 bytes loses its last byte and is marked as truncated; one of 1048576
// is kept whole. Once the log is full, the oldest entry makes room for the new one.
void Gateway::State::record(const Request& request) {
  LoggedRequest entry{request, false};
  if (entry.request.body.size() > kLoggedBodyLimit) {
    entry.request.body.resize(kLoggedBodyLimit);
    entry.body_truncated = true;
  }
  log.push_back(std::move(entry));
  while (log.size() > kLogLimit) log.pop_front();
}

// Turns the first matching fault into a plan. Delay and hang combine with any reply, but only one
// kind of reply is built: redirect wins over oversize, and oversize over a plain status or body.
// With no match the plan is empty and the request is answered normally.
Plan Gateway::State::consumeFault(const Request& request, const std::string& path) {
  Plan plan;
  auto it = std::find_if(faults.begin(), faults.end(), [&](const Fault& fault) {
    return fault.path == path && (fault.method.empty() || fault.method == request.method);
  });
  if (it == faults.end()) return plan;
  const Fault& fault = *it;
  plan.delay = std::chrono::milliseconds(fault.delay_ms);
  plan.hang = fault.hang;
  if (fault.redirect) {
    Reply reply;
    // A redirect needs a 3xx status to be followed, so any other one gives way to 302: status 307
    // is kept, while 500 or no status becomes 302.
    const bool redirectStatus = fault.status && *fault.status >= 300 && *fault.status < 400;
    reply.status = redirectStatus ? *fault.status : 302;
    reply.content_type.clear();
    reply.headers.push_back({"Location", *fault.redirect});
    reply.body = fault.body.value_or("");
    plan.reply = std::move(reply);
  } else if (fault.oversize) {
    Reply reply;
    reply.status = fault.status.value_or(200);
    reply.body = oversizeBody(static_cast<std::size_t>(*fault.oversize));
    plan.reply = std::move(reply);
  } else if (fault.status || fault.body) {
    // Either field alone is enough. A body without a status is sent with 200, and a status without
    // a body gets a JSON error that names it, such as "injected fault (HTTP 503)".
    Reply reply;
    reply.status = fault.status.value_or(200);
    reply.body = fault.body
                     ? *fault.body
                     : dump(json{{"success", false},
                                 {"error", fmt::format("injected fault (HTTP {})", reply.status)}});
    plan.reply = std::move(reply);
  }
  // This runs after the reply is built, so it also overrides the empty type a redirect starts
  // with. When the fault supplies no reply, the type goes into the plan instead and applies to the
  // normal answer.
  if (fault.content_type) {
    if (plan.reply) {
      plan.reply->content_type = *fault.content_type;
    } else {
      plan.content_type = fault.content_type;
    }
  }
  // A fault with times 2 drops to 1 and stays; the next match takes it to 0 and erases it. The
  // erase must come last, because `fault` refers to the erased element.
  if (it->times && --*it->times <= 0) faults.erase(it);
  return plan;
}

// Checks the whole body before storing anything, so a refused fault leaves the list as it was.
Reply Gateway::State::addFault(const Request& request) {
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return errorReply(400, "fault must be a JSON object");
  }
  static const char* const kKeys[] = {"method",   "path", "status",   "body",     "content_type",
                                      "delay_ms", "hang", "oversize", "redirect", "times"};
  // Unknown keys are refused, so a misspelt field is reported instead of being silently ignored.
  for (const auto& item : body.items()) {
    if (std::find(std::begin(kKeys), std::end(kKeys), item.key()) == std::end(kKeys)) {
      return errorReply(400, "unknown fault field \"" + item.key() + "\"");
    }
  }
  Fault fault;
  std::int64_t status = 0;
  std::int64_t oversize = -1;
  std::int64_t times = 0;
  if (!readString(body, "method", fault.method) || !readString(body, "path", fault.path) ||
      !readInt(body, "status", status) || !readInt(body, "delay_ms", fault.delay_ms) ||
      !readBool(body, "hang", fault.hang) || !readInt(body, "oversize", oversize) ||
      !readInt(body, "times", times)) {
    return errorReply(400, "a fault field has the wrong type");
  }
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"body", &fault.body}, {"content_type", &fault.content_type}, {"redirect", &fault.redirect}};
  // These are optionals so that an empty string differs from an absent field: {"body": ""} asks
  // for an empty body, while a missing or null body asks for nothing.
  for (const auto& [key, slot] : texts) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    if (!it->is_string()) return errorReply(400, "a fault field has the wrong type");
    *slot = it->get<std::string>();
  }
  fault.method = upper(trim(fault.method));
  // This also refuses a missing path, which is still empty here. Matching is by equality with the
  // request's path, so no other form could ever match.
  if (!startsWith(fault.path, "/")) return errorReply(400, "path must start with \"/\"");
  if (fault.path.find('?') != std::string::npos) {
    return errorReply(400, "path is matched without its query; leave the query out");
  }
  // Presence is read from the JSON and not from the number, so an explicit 0 is refused as out of
  // range instead of passing for an absent field. The same holds for oversize and times below.
  if (body.contains("status") && !body["status"].is_null()) {
    if (status < 100 || status > 999) return errorReply(400, "status must be from 100 to 999");
    fault.status = static_cast<int>(status);
  }
  if (fault.delay_ms < 0) return errorReply(400, "delay_ms must not be negative");
  if (body.contains("oversize") && !body["oversize"].is_null()) {
    if (oversize < 0 || oversize > kOversizeLimit) {
      return errorReply(400, "oversize must be from 0 to 268435456");
    }
    fault.oversize = oversize;
  }
  if (body.contains("times") && !body["times"].is_null()) {
    if (times < 1) return errorReply(400, "times must be at least 1");
    fault.times = times;
  }
  // A fault without any effect would only use up a match that a later fault could take. times
  // alone is no effect, nor is a delay of 0 or hang set to false.
  if (!fault.status && !fault.body && !fault.content_type && fault.delay_ms == 0 && !fault.hang &&
      !fault.oversize && !fault.redirect) {
    return errorReply(400,
                      "a fault needs status, body, content_type, delay_ms, hang, oversize "
                      "or redirect");
  }
  // The id is taken only after every check has passed. The counter is not part of reset, so ids
  // are not reused after one.
  fault.id = next_fault_id++;
  faults.push_back(fault);
  return okReply(json{{"id", fault.id}}, 201);
}

Reply Gateway::State::patchTunnel(const std::string& id, const Request& request) {
  Tunnel* tunnel = findTunnel(id);
  if (tunnel == nullptr) return errorReply(404, "tunnel not found");
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return errorReply(400, "patch must be a JSON object");
  }
  // Edits go to a copy that replaces the tunnel only when every field is accepted. With {"name":
  // "a", "local_port": "80"} the port has the wrong type, and the name stays unchanged too.
  Tunnel patched = *tunnel;
  for (const auto& item : body.items()) {
    const std::string& key = item.key();
    const json& value = item.value();
    auto wrongType = [&] { return errorReply(400, "field \"" + key + "\" has the wrong type"); };
    std::string* text = key == "id"            ? &patched.id
                        : key == "name"        ? &patched.name
                        : key == "protocol"    ? &patched.protocol
                        : key == "local_host"  ? &patched.local_host
                        : key == "local_url"   ? &patched.local_url
                        : key == "public_host" ? &patched.public_host
                        : key == "status"      ? &patched.status
                        : key == "created_at"  ? &patched.created_at
                        : key == "last_seen"   ? &patched.last_seen
                        : key == "auth_token"  ? &patched.token
                                               : nullptr;
    std::int64_t* number = key == "local_port"    ? &patched.local_port
                           : key == "public_port" ? &patched.public_port
                                                  : nullptr;
    // Only the JSON type is checked, not the range or the wording. The owner and the serial are in
    // neither table, so a patch that names them is refused as unknown.
    if (text != nullptr) {
      if (!value.is_string()) return wrongType();
      *text = value.get<std::string>();
    } else if (number != nullptr) {
      if (!value.is_number_integer()) return wrongType();
      *number = value.get<std::int64_t>();
    } else if (key == "token_revoked") {
      if (!value.is_boolean()) return wrongType();
      patched.token_revoked = value.get<bool>();
    } else if (key == "enabled") {
      // null removes the field, as an older gateway that never sends it would.
      if (value.is_null()) {
        patched.enabled.reset();
      } else if (value.is_boolean()) {
        patched.enabled = value.get<bool>();
      } else {
        return wrongType();
      }
    } else {
      return errorReply(400, "unknown tunnel field \"" + key + "\"");
    }
  }
  // A new id must name this tunnel alone: the gateway's routes find tunnels by it.
  if (patched.id != tunnel->id) {
    if (patched.id.empty()) return errorReply(400, "id must not be empty");
    if (findTunnel(patched.id) != nullptr) return errorReply(409, "id already taken");
  }
  // Compared before the move below, which overwrites the old token and flag.
  const bool tokenChanged =
      patched.token != tunnel->token || patched.token_revoked != tunnel->token_revoked;
  *tunnel = std::move(patched);
  // The relay is told after the tunnel holds its new values, and only when the token or its
  // revoked flag changed; a patch of the name alone does not reach it.
  if (tokenChanged) relayToken(*tunnel);
  return okReply(tunnelWithToken(*tunnel));
}

// Lists the entries oldest first. The "path" field holds the request target, so unlike a fault's
// path it includes the query.
Reply Gateway::State::requestLog() const {
  json list = json::array();
  for (const LoggedRequest& entry : log) {
    json headers = json::array();
    for (const Header& header : entry.request.headers) {
      headers.push_back(json{{"name", header.name}, {"value", header.value}});
    }
    json item;
    item["method"] = entry.request.method;
    item["path"] = entry.request.target;
    item["headers"] = std::move(headers);
    item["body"] = entry.request.body;
    if (entry.body_truncated) item["body_truncated"] = true;
    list.push_back(std::move(item));
  }
  return okReply(std::move(list));
}

}  // namespace orvane::devgw
