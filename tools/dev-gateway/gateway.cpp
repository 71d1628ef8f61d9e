#include "gateway.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::devgw {
namespace {

// Ordered so that records come out in the field order clients know from the real gateway.
using json = nlohmann::ordered_json;

constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";
constexpr const char* kApiPrefix = "/api/v1";
constexpr const char* kDownloadPath = "/downloads/portwarren-orvane.exe";
constexpr int kFirstPublicPort = 20001;
constexpr std::size_t kLogLimit = 10000;
constexpr std::size_t kLoggedBodyLimit = 1 << 20;
constexpr std::int64_t kOversizeLimit = 256 << 20;
// Tunnel times carry this offset so that clients can show they keep offsets as received.
constexpr int kOffsetHours = 7;

struct Tunnel {
  std::string owner;  // user name
  std::string id;
  std::string name;
  std::string protocol;
  std::string local_host;
  std::int64_t local_port = 0;
  std::string local_url;
  std::optional<bool> enabled = true;
  std::int64_t public_port = 0;
  std::string public_host;
  bool token_revoked = false;
  std::string status = "inactive";
  std::string created_at;
  std::string last_seen = kZeroTime;
  std::string token;  // plain tunnel token; empty when the tunnel has none
};

struct Fault {
  int id = 0;
  std::string method;  // upper case; empty matches every method
  std::string path;
  std::optional<int> status;
  std::optional<std::string> body;
  std::optional<std::string> content_type;
  std::int64_t delay_ms = 0;
  bool hang = false;
  std::optional<std::int64_t> oversize;
  std::optional<std::string> redirect;
  std::optional<std::int64_t> times;  // requests left; every request when absent
};

struct LoggedRequest {
  Request request;
  bool body_truncated = false;
};

struct AccountRecord {
  Account account;
  std::string id;
};

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply jsonReply(int status, const json& body) {
  Reply reply;
  reply.status = status;
  reply.body = dump(body);
  return reply;
}

Reply okReply(json data, int status = 200) {
  json envelope;
  envelope["success"] = true;
  envelope["data"] = std::move(data);
  return jsonReply(status, envelope);
}

Reply errorReply(int status, const std::string& message) {
  json envelope;
  envelope["success"] = false;
  envelope["error"] = message;
  return jsonReply(status, envelope);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string trim(std::string_view text) {
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string randomHex(std::random_device& rng, std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; i += 4) {
    std::uint32_t word = rng();
    for (std::size_t j = 0; j < 4 && i + j < bytes; ++j) {
      out.push_back(kDigits[(word >> 4) & 0xf]);
      out.push_back(kDigits[word & 0xf]);
      word >>= 8;
    }
  }
  return out;
}

// RFC 3339 in the fixed +07:00 offset; the fraction only when it is not zero.
std::string offsetTimestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count() +
                      std::int64_t{kOffsetHours} * 3600 * 1000000;
  std::int64_t seconds = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&t, &fields);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", fields.tm_year + 1900,
                                 fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                                 fields.tm_sec);
  if (fraction != 0) {
    std::string digits = fmt::format("{:06}", fraction);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + fmt::format("+{:02}:00", kOffsetHours);
}

// A DNS label made from a tunnel name, for the public host.
std::string hostLabel(const std::string& name, const std::string& fallback) {
  std::string label;
  for (unsigned char c : lower(name)) {
    if (std::isalnum(c) != 0) {
      label.push_back(static_cast<char>(c));
    } else if (!label.empty() && label.back() != '-') {
      label.push_back('-');
    }
  }
  while (!label.empty() && label.back() == '-') label.pop_back();
  return label.empty() ? fallback : label;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    pieces.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

std::string requestPath(const std::string& target) {
  return target.substr(0, target.find('?'));
}

bool isDevPath(std::string_view path) { return path == "/_dev" || startsWith(path, "/_dev/"); }

const std::string* findHeader(const Request& request, std::string_view name) {
  for (const Header& header : request.headers) {
    if (lower(header.name) == name) return &header.value;
  }
  return nullptr;
}

// Field readers for request bodies: an absent or null key keeps the default; a value of the
// wrong type makes the read fail.
bool readString(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readInt(const json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return true;
  }
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (value == static_cast<double>(static_cast<std::int64_t>(value))) {
      out = static_cast<std::int64_t>(value);
      return true;
    }
  }
  return false;
}

bool readBool(const json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

json tunnelJson(const Tunnel& tunnel) {
  json out;
  out["id"] = tunnel.id;
  out["name"] = tunnel.name;
  out["protocol"] = tunnel.protocol;
  out["local_host"] = tunnel.local_host;
  out["local_port"] = tunnel.local_port;
  out["local_url"] = tunnel.local_url;
  if (tunnel.enabled) out["enabled"] = *tunnel.enabled;
  out["public_port"] = tunnel.public_port;
  out["public_host"] = tunnel.public_host;
  out["token_revoked"] = tunnel.token_revoked;
  out["status"] = tunnel.status;
  out["created_at"] = tunnel.created_at;
  out["last_seen"] = tunnel.last_seen;
  return out;
}

json userJson(const AccountRecord& record) {
  json out;
  out["id"] = record.id;
  out["username"] = record.account.username;
  out["email"] = record.account.email;
  out["role"] = record.account.role;
  out["must_change_password"] = record.account.must_change_password;
  return out;
}

Account withDefaults(Account account) {
  if (account.email.empty()) account.email = account.username + "@dev.local";
  if (account.role.empty()) account.role = "user";
  return account;
}

// The create body, as the API and seed files give it. Returns an error text, empty when valid.
std::string readTunnelBody(const json& body, SeedTunnel& out) {
  if (!body.is_object()) return "request body must be a JSON object";
  std::int64_t port = 0;
  if (!readString(body, "name", out.name) || !readString(body, "protocol", out.protocol) ||
      !readString(body, "local_host", out.local_host) ||
      !readString(body, "local_url", out.local_url) || !readInt(body, "local_port", port)) {
    return "name, protocol, local_host and local_url must be strings and local_port a number";
  }
  out.name = trim(out.name);
  out.protocol = lower(trim(out.protocol));
  if (out.name.empty()) return "name is required";
  if (out.protocol != "tcp" && out.protocol != "udp" && out.protocol != "http") {
    return "protocol must be tcp, udp or http";
  }
  if (port < 0 || port > 65535) return "local_port must be between 0 and 65535";
  out.local_port = static_cast<int>(port);
  if (out.local_host.empty()) out.local_host = "127.0.0.1";
  return {};
}

std::string oversizeBody(std::size_t size) {
  const std::string head = R"({"success":true,"data":{"padding":")";
  const std::string tail = R"("}})";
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

std::vector<Account> defaultAccounts() {
  Account demo;
  demo.username = "demo";
  demo.password = "demo-password";
  Account mustChange;
  mustChange.username = "must-change";
  mustChange.password = "must-change";
  mustChange.must_change_password = true;
  return {withDefaults(demo), withDefaults(mustChange)};
}

bool parseSeed(std::string_view text, std::vector<Account>& accounts, std::string& error) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) {
    error = "seed file is not valid JSON";
    return false;
  }
  const json* list = &root;
  if (root.is_object()) {
    auto it = root.find("accounts");
    if (it == root.end()) {
      error = "seed file has no \"accounts\" list";
      return false;
    }
    list = &*it;
  }
  if (!list->is_array()) {
    error = "seed accounts must be a JSON array";
    return false;
  }
  std::vector<Account> parsed;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& item = (*list)[i];
    const std::string where = fmt::format("account {}: ", i);
    if (!item.is_object()) {
      error = where + "must be a JSON object";
      return false;
    }
    Account account;
    if (!readString(item, "username", account.username) ||
        !readString(item, "password", account.password) ||
        !readString(item, "email", account.email) || !readString(item, "role", account.role) ||
        !readBool(item, "must_change_password", account.must_change_password)) {
      error = where + "a field has the wrong type";
      return false;
    }
    if (trim(account.username).empty() || account.password.empty()) {
      error = where + "username and password are required";
      return false;
    }
    if (auto it = item.find("tunnels"); it != item.end() && !it->is_null()) {
      if (!it->is_array()) {
        error = where + "tunnels must be a JSON array";
        return false;
      }
      for (const json& tunnelItem : *it) {
        SeedTunnel tunnel;
        if (std::string problem = readTunnelBody(tunnelItem, tunnel); !problem.empty()) {
          error = where + "tunnel: " + problem;
          return false;
        }
        account.tunnels.push_back(std::move(tunnel));
      }
    }
    upsertAccount(parsed, std::move(account));
  }
  accounts = std::move(parsed);
  return true;
}

void upsertAccount(std::vector<Account>& accounts, Account account) {
  account = withDefaults(std::move(account));
  for (Account& existing : accounts) {
    if (existing.username == account.username) {
      existing = std::move(account);
      return;
    }
  }
  accounts.push_back(std::move(account));
}

const Account* demoAccount(const std::vector<Account>& accounts) {
  for (const Account& account : accounts) {
    if (!account.must_change_password) return &account;
  }
  return accounts.empty() ? nullptr : &accounts.front();
}

struct Gateway::State {
  std::mutex mu;
  GatewayConfig start;
  std::random_device rng;

  // Everything below is guarded by `mu`.
  std::vector<AccountRecord> accounts;
  std::unordered_map<std::string, std::string> sessions;  // bearer token -> user name
  std::vector<Tunnel> tunnels;                            // every account's, in creation order
  std::vector<Fault> faults;                              // oldest first
  std::deque<LoggedRequest> log;
  std::string engine_file;
  std::string uploaded_engine;  // our own file for engines uploaded over HTTP; removed at exit
  std::int64_t next_port = kFirstPublicPort;
  int next_fault_id = 1;
  int next_user_id = 1;

  void reset();
  AccountRecord* findAccount(const std::string& username);
  void addAccount(Account account);
  Tunnel& addTunnel(const std::string& owner, const SeedTunnel& shape);
  Tunnel* findTunnel(const std::string& id);
  void record(const Request& request);

  Reply handleApi(const Request& request, const std::string& path);
  Reply handleDev(const Request& request, const std::string& path);
  Reply login(const Request& request);
  Reply createTunnel(const std::string& owner, const Request& request);
  Reply addFault(const Request& request);
  Reply patchTunnel(const std::string& id, const Request& request);
  Reply setEngine(const Request& request);
  Reply uploadEngine(const Request& request);
  Reply requestLog() const;
};

void Gateway::State::reset() {
  accounts.clear();
  sessions.clear();
  tunnels.clear();
  faults.clear();
  log.clear();
  engine_file = start.engine_file;
  next_port = kFirstPublicPort;
  next_user_id = 1;
  for (const Account& account : start.accounts) addAccount(account);
  for (const Account& account : start.accounts) {
    for (const SeedTunnel& tunnel : account.tunnels) addTunnel(account.username, tunnel);
  }
}

AccountRecord* Gateway::State::findAccount(const std::string& username) {
  for (AccountRecord& record : accounts) {
    if (record.account.username == username) return &record;
  }
  return nullptr;
}

void Gateway::State::addAccount(Account account) {
  account = withDefaults(std::move(account));
  if (AccountRecord* existing = findAccount(account.username)) {
    existing->account = std::move(account);
    return;
  }
  accounts.push_back({std::move(account), fmt::format("usr_{:04}", next_user_id++)});
}

Tunnel& Gateway::State::addTunnel(const std::string& owner, const SeedTunnel& shape) {
  Tunnel tunnel;
  tunnel.owner = owner;
  tunnel.id = "tn_" + randomHex(rng, 8);
  tunnel.name = shape.name;
  tunnel.protocol = shape.protocol;
  tunnel.local_host = shape.local_host;
  tunnel.local_port = shape.local_port;
  tunnel.local_url = shape.local_url;
  const std::string label = hostLabel(shape.name, tunnel.id);
  if (shape.protocol == "http") {
    tunnel.public_host = "https://" + label + ".tunnels.dev.local";
    tunnel.public_port = 443;
  } else {
    tunnel.public_port = next_port++;
    tunnel.public_host = fmt::format("{}.tunnels.dev.local:{}", label, tunnel.public_port);
  }
  tunnel.created_at = offsetTimestamp(std::chrono::system_clock::now());
  tunnel.token = "tt_" + randomHex(rng, 16);
  tunnels.push_back(std::move(tunnel));
  return tunnels.back();
}

Tunnel* Gateway::State::findTunnel(const std::string& id) {
  for (Tunnel& tunnel : tunnels) {
    if (tunnel.id == id) return &tunnel;
  }
  return nullptr;
}

void Gateway::State::record(const Request& request) {
  LoggedRequest entry{request, false};
  if (entry.request.body.size() > kLoggedBodyLimit) {
    entry.request.body.resize(kLoggedBodyLimit);
    entry.body_truncated = true;
  }
  log.push_back(std::move(entry));
  while (log.size() > kLogLimit) log.pop_front();
}

Gateway::Gateway(GatewayConfig start) : state_(std::make_unique<State>()) {
  state_->start = std::move(start);
  state_->reset();
}

Gateway::~Gateway() {
  if (!state_->uploaded_engine.empty()) {
    std::error_code ignored;
    std::filesystem::remove(state_->uploaded_engine, ignored);
  }
}

Plan Gateway::begin(const Request& request) {
  Plan plan;
  const std::string path = requestPath(request.target);
  if (isDevPath(path)) return plan;
  std::lock_guard lock(state_->mu);
  state_->record(request);
  auto& faults = state_->faults;
  auto it = std::find_if(faults.begin(), faults.end(), [&](const Fault& fault) {
    return fault.path == path && (fault.method.empty() || fault.method == request.method);
  });
  if (it == faults.end()) return plan;
  const Fault& fault = *it;
  plan.delay = std::chrono::milliseconds(fault.delay_ms);
  plan.hang = fault.hang;
  if (fault.redirect) {
    Reply reply;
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
    Reply reply;
    reply.status = fault.status.value_or(200);
    reply.body = fault.body ? *fault.body
                            : dump(json{{"success", false},
                                        {"error", fmt::format("injected fault (HTTP {})",
                                                              reply.status)}});
    plan.reply = std::move(reply);
  }
  if (fault.content_type) {
    if (plan.reply) {
      plan.reply->content_type = *fault.content_type;
    } else {
      plan.content_type = fault.content_type;
    }
  }
  if (it->times && --*it->times <= 0) faults.erase(it);
  return plan;
}

Reply Gateway::handle(const Request& request) {
  const std::string path = requestPath(request.target);
  std::lock_guard lock(state_->mu);
  try {
    if (path == kDownloadPath) {
      if (request.method != "GET") return errorReply(405, "method not allowed");
      if (state_->engine_file.empty()) return errorReply(404, "no engine file is configured");
      Reply reply;
      reply.content_type = "application/octet-stream";
      reply.file_path = state_->engine_file;
      return reply;
    }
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

Reply Gateway::State::handleApi(const Request& request, const std::string& path) {
  const std::vector<std::string> pieces = splitPath(path);  // pieces[0] is "" (leading "/")
  const std::string& method = request.method;
  auto notAllowed = [] { return errorReply(405, "method not allowed"); };

  if (path == "/auth/login") return method == "POST" ? login(request) : notAllowed();

  // Every other endpoint wants a session.
  enum class Route { profile, tunnels, sync, tunnel, rotate, revoke };
  std::optional<Route> route;
  std::string id;
  if (path == "/profile") {
    route = Route::profile;
  } else if (path == "/tunnels") {
    route = Route::tunnels;
  } else if (path == "/tunnels/sync") {
    route = Route::sync;
  } else if (pieces.size() >= 3 && pieces[1] == "tunnels" && !pieces[2].empty()) {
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
      case Route::profile: return method == "GET";
      case Route::tunnels: return method == "GET" || method == "POST";
      case Route::sync:
      case Route::rotate:
      case Route::revoke: return method == "POST";
      case Route::tunnel: return method == "DELETE";
    }
    return false;
  }();
  if (!methodOk) return notAllowed();

  const std::string* authorization = findHeader(request, "authorization");
  std::string bearer;
  if (authorization != nullptr) {
    const std::string value = trim(*authorization);
    if (lower(value.substr(0, 7)) == "bearer ") bearer = trim(value.substr(7));
  }
  if (bearer.empty()) return errorReply(401, "missing bearer token");
  auto session = sessions.find(bearer);
  if (session == sessions.end()) return errorReply(401, "invalid or expired session");
  AccountRecord* account = findAccount(session->second);
  if (account == nullptr) return errorReply(401, "invalid or expired session");
  const std::string owner = account->account.username;

  if (*route == Route::profile) return okReply(userJson(*account));
  if (account->account.must_change_password) {
    return errorReply(403, "password change required before using tunnels");
  }

  switch (*route) {
    case Route::tunnels: {
      if (method == "POST") return createTunnel(owner, request);
      json list = json::array();
      for (const Tunnel& tunnel : tunnels) {
        if (tunnel.owner == owner) list.push_back(tunnelJson(tunnel));
      }
      return okReply(std::move(list));
    }
    case Route::sync: {
      json tokens = json::object();
      for (const Tunnel& tunnel : tunnels) {
        if (tunnel.owner == owner && !tunnel.token.empty() && !tunnel.token_revoked) {
          tokens[tunnel.id] = tunnel.token;
        }
      }
      return okReply(std::move(tokens));
    }
    default: break;
  }

  Tunnel* tunnel = findTunnel(id);
  if (tunnel == nullptr || tunnel->owner != owner) return errorReply(404, "tunnel not found");
  switch (*route) {
    case Route::tunnel: {
      json data{{"id", tunnel->id}};
      tunnels.erase(tunnels.begin() + (tunnel - tunnels.data()));
      return okReply(std::move(data));
    }
    case Route::rotate: {
      tunnel->token = "tt_" + randomHex(rng, 16);
      tunnel->token_revoked = false;
      json data = tunnelJson(*tunnel);
      data["auth_token"] = tunnel->token;
      return okReply(std::move(data));
    }
    case Route::revoke:
      tunnel->token.clear();
      tunnel->token_revoked = true;
      return okReply(tunnelJson(*tunnel));
    default: return errorReply(404, "not found");
  }
}

Reply Gateway::State::login(const Request& request) {
  const json body = json::parse(request.body, nullptr, false);
  std::string username;
  std::string password;
  if (body.is_discarded() || !body.is_object() || !readString(body, "username", username) ||
      !readString(body, "password", password)) {
    return errorReply(400, "request body must be a JSON object with username and password");
  }
  username = trim(username);
  if (username.empty() || password.empty()) {
    return errorReply(400, "username and password are required");
  }
  AccountRecord* account = findAccount(username);
  if (account == nullptr || account->account.password != password) {
    return errorReply(401, "invalid username or password");
  }
  const std::string token = "dgs_" + randomHex(rng, 24);
  sessions[token] = username;
  json data;
  data["user"] = userJson(*account);
  data["token"] = token;
  return okReply(std::move(data));
}

Reply Gateway::State::createTunnel(const std::string& owner, const Request& request) {
  const json body = json::parse(request.body, nullptr, false);
  SeedTunnel shape;
  if (body.is_discarded()) return errorReply(400, "request body must be a JSON object");
  if (std::string problem = readTunnelBody(body, shape); !problem.empty()) {
    return errorReply(400, problem);
  }
  for (const Tunnel& tunnel : tunnels) {
    if (tunnel.owner == owner && tunnel.name == shape.name) {
      return errorReply(409, fmt::format("a tunnel named \"{}\" already exists", shape.name));
    }
  }
  const Tunnel& tunnel = addTunnel(owner, shape);
  json data = tunnelJson(tunnel);
  data["auth_token"] = tunnel.token;
  return okReply(std::move(data), 201);
}

Reply Gateway::State::handleDev(const Request& request, const std::string& path) {
  const std::string& method = request.method;
  auto notAllowed = [] { return errorReply(405, "method not allowed"); };
  auto bodyObject = [&](json& out) {
    if (trim(request.body).empty()) {
      out = json::object();
      return true;
    }
    out = json::parse(request.body, nullptr, false);
    return !out.is_discarded() && out.is_object();
  };

  if (path == "/_dev/reset") {
    if (method != "POST") return notAllowed();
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
    return notAllowed();
  }
  if (path == "/_dev/requests") {
    if (method == "GET") return requestLog();
    if (method == "DELETE") {
      log.clear();
      return okReply(nullptr);
    }
    return notAllowed();
  }
  if (path == "/_dev/tunnels") {
    if (method != "GET") return notAllowed();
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
      tunnels.erase(tunnels.begin() + (tunnel - tunnels.data()));
      return okReply(nullptr);
    }
    return notAllowed();
  }
  if (path == "/_dev/sessions/revoke") {
    if (method != "POST") return notAllowed();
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
    if (method != "POST") return notAllowed();
    json body;
    Account account;
    if (!bodyObject(body) || !readString(body, "username", account.username) ||
        !readString(body, "password", account.password) ||
        !readString(body, "email", account.email) || !readString(body, "role", account.role) ||
        !readBool(body, "must_change_password", account.must_change_password)) {
      return errorReply(400, "body must be an account object");
    }
    account.username = trim(account.username);
    if (account.username.empty() || account.password.empty()) {
      return errorReply(400, "username and password are required");
    }
    addAccount(account);
    return okReply(userJson(*findAccount(account.username)), 201);
  }
  if (path == "/_dev/engine") {
    if (method == "POST") return setEngine(request);
    if (method == "PUT") return uploadEngine(request);
    if (method == "DELETE") {
      engine_file.clear();
      return okReply(nullptr);
    }
    return notAllowed();
  }
  return errorReply(404, "not found");
}

Reply Gateway::State::addFault(const Request& request) {
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return errorReply(400, "fault must be a JSON object");
  }
  static const char* const kKeys[] = {"method", "path",     "status",   "body",    "content_type",
                                      "delay_ms", "hang",  "oversize", "redirect", "times"};
  for (const auto& item : body.items()) {
    if (std::find(std::begin(kKeys), std::end(kKeys), item.key()) == std::end(kKeys)) {
      return errorReply(400, "unknown fault field \"" + item.key() + "\"");
    }
  }
  Fault fault;
  std::int64_t status = 0;
  std::int64_t oversize = -1;
  std::int64_t times = 0;
  std::string text;
  if (!readString(body, "method", fault.method) || !readString(body, "path", fault.path) ||
      !readInt(body, "status", status) || !readInt(body, "delay_ms", fault.delay_ms) ||
      !readBool(body, "hang", fault.hang) || !readInt(body, "oversize", oversize) ||
      !readInt(body, "times", times)) {
    return errorReply(400, "a fault field has the wrong type");
  }
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"body", &fault.body}, {"content_type", &fault.content_type}, {"redirect", &fault.redirect}};
  for (const auto& [key, slot] : texts) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    if (!it->is_string()) return errorReply(400, "a fault field has the wrong type");
    *slot = it->get<std::string>();
  }
  fault.method = upper(trim(fault.method));
  if (!startsWith(fault.path, "/")) return errorReply(400, "path must start with \"/\"");
  if (fault.path.find('?') != std::string::npos) {
    return errorReply(400, "path is matched without its query; leave the query out");
  }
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
  if (!fault.status && !fault.body && !fault.content_type && fault.delay_ms == 0 && !fault.hang &&
      !fault.oversize && !fault.redirect) {
    return errorReply(400, "a fault needs status, body, content_type, delay_ms, hang, oversize "
                           "or redirect");
  }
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
  Tunnel patched = *tunnel;
  for (const auto& item : body.items()) {
    const std::string& key = item.key();
    const json& value = item.value();
    auto wrongType = [&] { return errorReply(400, "field \"" + key + "\" has the wrong type"); };
    std::string* text = key == "name"          ? &patched.name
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
  *tunnel = std::move(patched);
  json data = tunnelJson(*tunnel);
  data["auth_token"] = tunnel->token;
  return okReply(std::move(data));
}

Reply Gateway::State::setEngine(const Request& request) {
  const json body = json::parse(request.body, nullptr, false);
  std::string path;
  if (body.is_discarded() || !body.is_object() || !readString(body, "path", path)) {
    return errorReply(400, "body must be {\"path\": \"...\"}");
  }
  engine_file = path;
  return okReply(json{{"path", engine_file}});
}

Reply Gateway::State::uploadEngine(const Request& request) {
  namespace fs = std::filesystem;
  if (uploaded_engine.empty()) {
    uploaded_engine = (fs::temp_directory_path() /
                       fmt::format("portwarren-orvane-dev-gateway-{}-{}.exe", ::getpid(),
                                   randomHex(rng, 6)))
                          .string();
  }
  // A download in progress keeps reading the old file: the new one replaces it by rename.
  const std::string temporary = uploaded_engine + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
    out.close();
    if (!out) return errorReply(500, "cannot write " + temporary);
  }
  std::error_code ec;
  fs::rename(temporary, uploaded_engine, ec);
  if (ec) return errorReply(500, "cannot rename " + temporary + ": " + ec.message());
  engine_file = uploaded_engine;
  return okReply(json{{"path", engine_file}, {"size", request.body.size()}});
}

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
