// portwarren-orvane, the command line of the running client: what each command sends over the
// client's local channel (api/channel.h) and how the replies are shown. Only the routes of the
// control API are used, the same ones the window uses.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::cli {

// Exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kRefused = 1;  // the client refused the action, or it failed
inline constexpr int kUsage = 2;
inline constexpr int kNotRunning = 3;  // no client runs with the data directory

struct command {
  std::string name;    // "status", "login", "logout", "start", "stop", "check", "logs",
                       // "autostart", "quit"
  std::string tunnel;  // start, stop, check, logs, autostart: a name or an id
  bool json = false;   // status --json
  std::string username;
  bool remember = false;
  bool passwordStdin = false;
  bool enable = false;  // autostart on
};

struct parsedArgs {
  std::optional<command> cmd;  // set when the arguments are a command
  bool help = false;           // -h, --help, help
  std::string error;           // otherwise: what is wrong
};

// Reads the arguments after the program name.
parsedArgs parseArgs(const std::vector<std::string>& args);
std::string usageText(std::string_view program);

struct apiReply {
  int status = 0;
  std::string body;
};

// One client's control API, request by request.
class connection {
 public:
  virtual ~connection() = default;
  // path is the route below "/api/"; body is empty for none.
  virtual Result<apiReply> call(std::string_view method, std::string_view path,
                                std::string_view body) = 0;
};

// How long the command line waits for the client.
struct deadlines {
  // For the client to take the connection (it serves a few at a time).
  std::chrono::milliseconds connect{10000};
  // For the whole command, connecting included: a start may wait for the engine's download and
  // check, a sign-in for the gateway.
  std::chrono::milliseconds overall{10 * 60 * 1000};
};

// The running client of dir over its local channel; nullptr when none runs there. Every call
// made through the connection ends by the overall deadline, counted from now.
Result<std::unique_ptr<connection>> connectToClient(const std::string& dir, deadlines limits = {});

// What a command writes and how it ends.
struct outcome {
  int status = kDone;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Runs the command against the client. password is asked for only by login.
outcome runCommand(const command& c, connection& client,
                   const std::function<Result<std::string>()>& password);

// The lines of "status": the signed-in user, then one line per tunnel.
std::string statusText(const ::orvane::json::Value& state);

// The id of the tunnel of the state document named or numbered by nameOrID: an exact id first,
// then a name (letter case aside); an error when none matches, or when several tunnels have
// that name (their ids listed).
Result<std::string> findTunnel(const ::orvane::json::Value& state, std::string_view nameOrID);

}  // namespace orvane::cli
