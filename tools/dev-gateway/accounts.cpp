// Accounts, seed files, sign-in and bearer sessions.
#include <utility>

#include <fmt/format.h>

#include "gateway.h"
#include "gateway_state.h"

namespace orvane::devgw {

using namespace detail;

namespace {

Account withDefaults(Account account) {
  if (account.email.empty()) account.email = account.username + "@dev.local";
  if (account.role.empty()) account.role = "user";
  return account;
}

}  // namespace

namespace detail {

// The account as clients see it; the password is deliberately not among the fields.
json userJson(const AccountRecord& record) {
  json out;
  out["id"] = record.id;
  out["username"] = record.account.username;
  out["email"] = record.account.email;
  out["role"] = record.account.role;
  out["must_change_password"] = record.account.must_change_password;
  return out;
}

// Stops at the first field that cannot be read, so `account` may be half filled when this returns
// false and should then be discarded.
bool readAccountFields(const json& object, Account& account) {
  return readString(object, "username", account.username) &&
         readString(object, "password", account.password) &&
         readString(object, "email", account.email) && readString(object, "role", account.role) &&
         readBool(object, "must_change_password", account.must_change_password);
}

}  // namespace detail

// One account that can be used at once and one that must change its password first; demoAccount
// picks the former.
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

// Accepts either a bare array or an object with an "accounts" array. Entries are gathered in a
// local vector and moved out at the end, so `accounts` keeps its old content on failure and
// `error` says which entry was at fault, counting from 0.
bool parseSeed(std::string_view text, std::vector<Account>& accounts, std::string& error) {
  // With exceptions switched off, bad JSON comes back as a discarded value, which has to be tested
  // before anything else.
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) {
    error = "seed file is not valid JSON";
    return false;
  }
  // Points into `root` to avoid copying the list, so `root` must outlive the loop.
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
    if (!readAccountFields(item, account)) {
      error = where + "a field has the wrong type";
      return false;
    }
    if (trim(account.username).empty() || account.password.empty()) {
      error = where + "username and password are required";
      return false;
    }
    // A null "tunnels" counts as absent; any other value that is not an array is an error.
    if (auto it = item.find("tunnels"); it != item.end() && !it->is_null()) {
      if (!it->is_array()) {
        error = where + "tunnels must be a JSON array";
        return false;
      }
      for (const json& tunnelItem : *it) {
        SeedTunnel tunnel;
        // readTunnelBody reports success as an empty string.
        if (std::string problem = readTunnelBody(tunnelItem, tunnel); !problem.empty()) {
          error = where + "tunnel: " + problem;
          return false;
        }
        account.tunnels.push_back(std::move(tunnel));
      }
    }
    // A username repeated in the seed replaces the earlier entry instead of adding a second one.
    upsertAccount(parsed, std::move(account));
  }
  accounts = std::move(parsed);
  return true;
}

// Replaces the account of the same name as a whole, tunnels included, and keeps its place in the
// list; nothing is merged from the old one. Defaults are applied here, so callers may leave email
// and role empty.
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

// Prefers the first account that can be used without a password change, then falls back to the
// first of all; null for an empty list. The pointer refers into `accounts` and is valid only while
// that vector is unchanged.
const Account* demoAccount(const std::vector<Account>& accounts) {
  for (const Account& account : accounts) {
    if (!account.must_change_password) return &account;
  }
  return accounts.empty() ? nullptr : &accounts.front();
}

AccountRecord* Gateway::State::findAccount(const std::string& username) {
  for (AccountRecord& record : accounts) {
    if (record.account.username == username) return &record;
  }
  return nullptr;
}

// Replacing an account keeps its record and therefore its id; only a new username uses up a
// number.
void Gateway::State::addAccount(Account account) {
  account = withDefaults(std::move(account));
  if (AccountRecord* existing = findAccount(account.username)) {
    existing->account = std::move(account);
    return;
  }
  // The number is padded to at least four digits: 7 gives "usr_0007", while 12345 stays
  // "usr_12345".
  accounts.push_back({std::move(account), fmt::format("usr_{:04}", next_user_id++)});
}

// Malformed or incomplete input gets 400, failed credentials 401. An unknown user and a wrong
// password share one message, so the reply does not tell which usernames exist. The username is
// trimmed before the lookup, the password is not.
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
  // Maps to the username, not to the record, so sessionAccount looks the account up afresh on
  // every request.
  sessions[token] = username;
  json data;
  data["user"] = userJson(*account);
  data["token"] = token;
  return okReply(std::move(data));
}

// Returns the signed-in account, or null with `refusal` filled in; `refusal` is left alone on
// success.
AccountRecord* Gateway::State::sessionAccount(const Request& request, Reply& refusal) {
  const std::string* authorization = findHeader(request, "authorization");
  std::string bearer;
  if (authorization != nullptr) {
    const std::string value = trim(*authorization);
    // The scheme is matched without regard to case. A header of just "Bearer " is trimmed to six
    // characters first, fails the comparison and is reported as a missing token.
    if (lower(value.substr(0, 7)) == "bearer ") bearer = trim(value.substr(7));
  }
  if (bearer.empty()) {
    refusal = errorReply(401, "missing bearer token");
    return nullptr;
  }
  auto session = sessions.find(bearer);
  // A session whose account cannot be found is refused in the same way as an unknown token.
  AccountRecord* account = session == sessions.end() ? nullptr : findAccount(session->second);
  if (account == nullptr) refusal = errorReply(401, "invalid or expired session");
  return account;
}

}  // namespace orvane::devgw
