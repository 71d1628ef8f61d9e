// Private to the gateway's own files: the records it keeps and `Gateway::State`, whose operations
// are spread over one file per concern:
//   gateway.cpp       construction, reset, and the routers for the API and the whole server
//   accounts.cpp      accounts, seed files, sign-in and bearer sessions
//   tunnels.cpp       tunnels and their tokens: create, list, delete, rotate, revoke, sync
//   dev_controls.cpp  the "/_dev" controls, injected faults and the request log
//   engine.cpp        the engine download, its signature, and the engine file and signature
//                     faults that controls set or upload
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway.h"
#include "gateway_support.h"

namespace orvane::devgw {
namespace detail {

inline constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";
inline constexpr int kFirstPublicPort = 20001;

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
  std::string token;         // plain tunnel token; empty when the tunnel has none
  std::uint64_t serial = 0;  // the relay's key for it: ids can be patched, this stays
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

// How the engine's ".sig" is answered: signed with the development test key, or a fault.
enum class SignatureServing {
  sign,      // a valid signature of the engine file
  missing,   // 404
  wrongKey,  // a valid signature by the other test key, which nobody trusts
  tampered,  // a valid signature with one byte of r changed: still DER, never verifies
  fixed,     // the bytes a control uploaded, as they are
};

struct LoggedRequest {
  Request request;
  bool body_truncated = false;
};

struct AccountRecord {
  Account account;
  std::string id;
};

// accounts.cpp: the user record that sign-in and "/profile" return.
json userJson(const AccountRecord& record);
// accounts.cpp: reads "username", "password", "email", "role" and "must_change_password" into
// `account` with readString / readBool; false when one has the wrong type. Checks nothing else.
bool readAccountFields(const json& object, Account& account);

// tunnels.cpp: the tunnel record as the API lists it (no owner, no token).
json tunnelJson(const Tunnel& tunnel);
// tunnels.cpp: the record with "auth_token", as create, rotate and the controls return it.
json tunnelWithToken(const Tunnel& tunnel);
// tunnels.cpp: the create body, as the API and seed files give it. Returns an error text,
// empty when valid.
std::string readTunnelBody(const json& body, SeedTunnel& out);

}  // namespace detail

// Everything but `mu`, `start` and `rng` is guarded by `mu`; every operation below expects the
// caller (a public `Gateway` operation) to hold it, except where it says otherwise.
struct Gateway::State {
  using AccountRecord = detail::AccountRecord;
  using Fault = detail::Fault;
  using LoggedRequest = detail::LoggedRequest;
  using Tunnel = detail::Tunnel;

  std::mutex mu;
  GatewayConfig start;
  std::random_device rng;

  std::vector<AccountRecord> accounts;
  std::unordered_map<std::string, std::string> sessions;  // bearer token -> user name
  std::vector<Tunnel> tunnels;                            // every account's, in creation order
  std::vector<Fault> faults;                              // oldest first
  std::deque<LoggedRequest> log;
  std::string engine_file;
  std::string uploaded_engine;  // our own file for engines uploaded over HTTP; removed at exit
  detail::SignatureServing signature_serving = detail::SignatureServing::sign;
  std::string fixed_signature;  // served when signature_serving is `fixed`
  // release.cpp: the client release and what the manifest says of it. `release_name` (the
  // manifest's "file"; the file's own name when empty), `release_sha256` (the file's hash when
  // empty) and `release_size` (the file's size when negative) let a test make the manifest lie.
  std::string release_file;
  std::string release_version;
  std::string release_name;
  std::string release_sha256;
  std::int64_t release_size = -1;
  detail::SignatureServing release_signature = detail::SignatureServing::sign;
  std::int64_t next_port = detail::kFirstPublicPort;
  int next_fault_id = 1;
  std::uint64_t next_serial = 1;  // never reset: the relay may still be closing old tunnels
  int next_user_id = 1;

  // gateway.cpp: back to the start accounts, their seed tunnels and the start engine file.
  void reset();
  // gateway.cpp: the "/api/v1" routes; `path` is what follows the prefix.
  Reply handleApi(const Request& request, const std::string& path);

  // accounts.cpp
  AccountRecord* findAccount(const std::string& username);
  void addAccount(Account account);  // replaces the account of the same user name
  Reply login(const Request& request);
  // The account behind the request's bearer session; null with the 401 answer in `refusal`.
  AccountRecord* sessionAccount(const Request& request, Reply& refusal);

  // tunnels.cpp
  Tunnel& addTunnel(const std::string& owner, const SeedTunnel& shape);
  Tunnel* findTunnel(const std::string& id);
  void removeTunnel(const Tunnel& tunnel);  // `tunnel` must be one of `tunnels`
  Reply createTunnel(const std::string& owner, const Request& request);
  Reply listTunnels(const std::string& owner) const;
  Reply syncTokens(const std::string& owner) const;
  Reply deleteTunnel(const Tunnel& tunnel);
  Reply rotateToken(Tunnel& tunnel);
  Reply revokeToken(Tunnel& tunnel);
  // Tells the relay the token an engine of this tunnel must now present.
  void relayToken(const Tunnel& tunnel);
  // Takes each tunnel's "status" and "last_seen" from the relay, as the real gateway keeps them:
  // "active" and now while an engine serves the tunnel, "inactive" and the end of the last
  // engine's connection after one did. A tunnel no engine ever served keeps its record's values.
  void seeEngines();

  // dev_controls.cpp
  Reply handleDev(const Request& request, const std::string& path);
  void record(const Request& request);
  // Consumes the oldest fault matching the request and says what it does to the answer.
  Plan consumeFault(const Request& request, const std::string& path);
  Reply addFault(const Request& request);
  Reply patchTunnel(const std::string& id, const Request& request);
  Reply requestLog() const;

  // engine.cpp
  Reply downloadEngine(const Request& request) const;
  // The engine file's signature (signed on every request, so it always matches the file).
  Reply downloadSignature(const Request& request) const;
  // "/_dev/engine/signature": POST {"fault": "missing" | "wrong-key" | "tampered"}, PUT raw
  // bytes to serve as they are, DELETE back to signing.
  Reply signatureControl(const Request& request);
  Reply setEngine(const Request& request);
  Reply uploadEngine(const Request& request);
  // Deletes the uploaded engine file, if any. For the destructor: takes no lock.
  void removeUploadedEngine();

  // release.cpp: "/downloads/portwarren-orvane-desktop.json", its ".sig" and the release file
  // (nullopt when `path` is none of them).
  std::optional<Reply> downloadRelease(const Request& request, const std::string& path) const;
  // "/_dev/release": POST {"path", "version", "name", "sha256", "size", "signature": "missing" |
  // "wrong-key" | "tampered"} (each optional), DELETE back to the start release.
  Reply releaseControl(const Request& request);
  // Back to the start release, the manifest telling the truth and signed.
  void resetRelease();
};

}  // namespace orvane::devgw
