// The in-memory tunnel gateway that the development server answers with: accounts, sessions,
// tunnels with their tokens, injected faults and the request log. It knows nothing about sockets:
// the HTTP server (http_server.h) hands it parsed requests and writes the replies it returns.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::devgw {

// A tunnel that an account owns from the start (seed files only).
struct SeedTunnel {
  std::string name;
  std::string protocol;
  std::string local_host;
  int local_port = 0;
  std::string local_url;
};

struct Account {
  std::string username;
  std::string password;
  bool must_change_password = false;
  std::string email;  // "<username>@dev.local" when empty
  std::string role;   // "user" when empty
  std::vector<SeedTunnel> tunnels;
};

// "demo" / "demo-password", and "must-change" / "must-change" flagged to change its password.
std::vector<Account> defaultAccounts();

// Reads a seed file: {"accounts": [...]} or a bare array of accounts, each with "username",
// "password" and optionally "must_change_password", "email", "role" and "tunnels" (objects with
// "name", "protocol", "local_host", "local_port", "local_url"). Returns false with a message in
// `error` when the text does not fit; `accounts` is then left unchanged.
bool parseSeed(std::string_view text, std::vector<Account>& accounts, std::string& error);

// Replaces the account of the same user name, or appends the new one.
void upsertAccount(std::vector<Account>& accounts, Account account);

// The account that start-up announces: the first one that may sign in without changing its
// password, else the first one; null for an empty list.
const Account* demoAccount(const std::vector<Account>& accounts);

struct Header {
  std::string name;  // as the peer wrote it
  std::string value;
};

struct Request {
  std::string method;  // upper case, as on the request line
  std::string target;  // path with query
  std::vector<Header> headers;
  std::string body;
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";  // no header when empty
  std::vector<Header> headers;
  std::string body;
  // When set, the reply's body is this file's content instead of `body` (engine downloads).
  std::string file_path;
};

// What to do with a request before answering it, decided by the injected faults.
struct Plan {
  std::chrono::milliseconds delay{0};
  bool hang = false;                        // never answer; hold the connection open
  std::optional<Reply> reply;               // answer with this instead of `Gateway::handle`
  std::optional<std::string> content_type;  // replaces the normal reply's content type
};

class Relay;

struct GatewayConfig {
  std::vector<Account> accounts;
  std::string engine_file;  // served by the download route; none when empty
  // The client release announced at "/downloads/portwarren-orvane-desktop.json" (signed with the
  // release test key) and served at "/downloads/" + its file name; none when empty.
  std::string release_file;
  std::string release_version = "99.0.0";
  // The tunnel server that opens the tunnels' public sides and admits their engines (must
  // outlive the gateway). Without one, tunnels announce made-up public addresses.
  Relay* relay = nullptr;
};

// Thread-safe: every public operation takes the gateway's one lock for a short section, so any
// number of connection threads may call it at once.
class Gateway {
 public:
  explicit Gateway(GatewayConfig start);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Records the request (except development controls) and consumes the first injected fault
  // that matches it. Call once per request, before `handle`.
  Plan begin(const Request& request);

  // The normal answer to a request: gateway API, engine download or development control.
  Reply handle(const Request& request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::devgw
