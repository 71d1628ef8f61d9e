// portwarren-orvane, the command line of the running client: each verb is a small command object
// of one table (verbs()), from which the arguments are read, help is printed and completion is
// offered. A verb sends the control API's routes over the client's local channel (api/channel.h,
// the frames of state/channel_frames.h), the same routes the window uses, and reads the replies
// through the typed records the window reads (state/state_document.h); its text is a view over
// them, and --json prints the reply document itself.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "state/channel_frames.h"
#include "state/state_document.h"

namespace orvane::cli {

// Exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kRefused = 1;  // the client refused the action, or it failed
inline constexpr int kUsage = 2;
inline constexpr int kNotRunning = 3;  // no client runs with the data directory

// What an operand of a verb is, for its checks and its completion.
enum class operandKind {
  tunnel,  // a tunnel's name or id: completed with the running client's names
  name,    // a new tunnel's name
  word,    // one of the verb's words (on/off, install, apply, bash/powershell)
  verb,    // a verb's name (help VERB)
};

struct operandSpec {
  std::string_view name;  // as usage shows it: "TUNNEL", "on|off"
  operandKind kind;
  bool required = true;
  std::vector<std::string_view> words;  // kind word: the accepted ones
};

struct optionSpec {
  std::string_view name;   // "--tcp"
  std::string_view value;  // what it takes, as usage shows it ("PORT"); empty for a switch
  std::string_view help;
};

class connection;
struct terminalIO;
struct invocation;

struct verbSpec {
  std::string_view name;
  std::string_view usage;  // after the program's name
  std::string_view help;
  std::vector<operandSpec> operands;
  std::vector<optionSpec> options;  // besides --json and --help, which every verb takes
  bool needsClient = true;          // false: runs also when no client is running
  bool hidden = false;              // left out of help and completion
  int (*run)(const invocation&, connection*, terminalIO&) = nullptr;
};

// The verbs, in the order help lists them.
const std::vector<verbSpec>& verbs();
const verbSpec* findVerb(std::string_view name);

// A verb with its arguments read.
struct invocation {
  const verbSpec* verb = nullptr;
  std::vector<std::string> operands;
  std::map<std::string, std::string, std::less<>> options;  // "--tcp" -> "25565"; "" for a switch
  bool json = false;

  bool has(std::string_view option) const { return options.find(option) != options.end(); }
  std::string value(std::string_view option) const;
  std::string operand(size_t i) const { return i < operands.size() ? operands[i] : ""; }
};

struct parsedArgs {
  std::optional<invocation> call;      // set when the arguments are a command
  bool help = false;                   // -h, --help, help [VERB]
  const verbSpec* helpVerb = nullptr;  // help VERB, VERB --help
  std::string error;                   // otherwise: what is wrong
};

// Reads the arguments after the program's name.
parsedArgs parseArgs(const std::vector<std::string>& args);
// All verbs, or one verb's usage and options.
std::string usageText(std::string_view program, const verbSpec* verb = nullptr);
// The known word nearest to given (edit distance, a prefix counting as near), or empty when
// none is near enough to suggest.
std::string nearestWord(std::string_view given, const std::vector<std::string_view>& known);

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
  // The client's answer to the hello.
  virtual channelHello client() const = 0;
  // Counts the overall deadline again from now: for a command that goes on until it is ended
  // (logs --follow), each look gets the time a whole command gets.
  virtual void renewDeadline() {}
};

// How long the command line waits for the client.
struct deadlines {
  // For the client to take the connection (it serves a few at a time).
  std::chrono::milliseconds connect{10000};
  // For the whole command, connecting included: a start may wait for the engine's download and
  // check, a sign-in for the gateway.
  std::chrono::milliseconds overall{10 * 60 * 1000};
};

// The running client of dir over its local channel, after the hello; nullptr when none runs
// there; an error naming both versions when the protocols do not meet. Every call made through
// the connection, the hello included, ends by the overall deadline, counted from now.
Result<std::unique_ptr<connection>> connectToClient(const std::string& dir, deadlines limits = {});
// The hello's answer read: the error to show, or none when the client serves this command line.
Status acceptClientHello(const std::optional<channelReply>& answer);

// What a verb needs around it: the terminal in the program, a fake in tests.
struct terminalIO {
  std::function<void(std::string_view)> out;      // standard output
  std::function<void(std::string_view)> err;      // standard error
  std::function<Result<std::string>()> password;  // login
  // Asks a yes/no question on the terminal: the answer, or nullopt when there is no terminal.
  std::function<std::optional<std::string>(std::string_view question)> ask;
  // logs --follow: waits before the next look; false ends the following (Ctrl+C ends the program
  // in the real one).
  std::function<bool()> keepFollowing;
  std::string dataDir;
};

// Runs the call. client is null only for a verb that does not need one.
int runCommand(const invocation& call, connection* client, terminalIO& io);

// The lines of "status": the signed-in user, the engine, then one line per tunnel.
std::string statusText(const nativeState& state);

// The lines of now that follow what was already shown (the longest end of shown that starts now),
// so that a log that dropped its oldest lines is followed without repeats.
std::vector<std::string> newLogLines(const std::vector<std::string>& shown,
                                     const std::vector<std::string>& now);

// The completion script for "bash" or "powershell"; empty for another shell.
std::string completionScript(std::string_view shell);
// The candidates for the word at index current of words (the words after the program's name;
// current may be words.size() for a word not typed yet), one per line, quoted for the shell.
std::string completionCandidates(std::string_view shell, size_t current,
                                 const std::vector<std::string>& words, connection* client);

}  // namespace orvane::cli
