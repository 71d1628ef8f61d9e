/*
 * Turns the words of a command line into requests to the running client over a local channel, and
 * prints the answers. parseArgs checks the words against the table in verbs() and yields an
 * invocation; connectToClient opens the channel and settles the protocol with a hello; runCommand
 * then calls the verb's function, which sends its request and prints either the reply as it came
 * (--json) or text made from the decoded document. The verb functions rely on parseArgs having
 * checked their operands. The same table feeds usage text, spelling suggestions and completion.
 */
#include "cli.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/numbers.h"
#include "base/strings.h"
#include "messages.h"
#include "platform/local_channel.h"
#include "state/validate.h"
#include "state/version.h"

namespace orvane::cli {
namespace {

// Replies as large as a state document of thousands of tunnels.
constexpr size_t kMaxReply = 256u << 20;

using clock = std::chrono::steady_clock;

// Whole seconds for a message, at least 1.
long long seconds(std::chrono::milliseconds d) {
  // The cast truncates: 2500 ms gives 2, and 400 ms gives 0, which the lower bound lifts to 1.
  return std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Used in usage texts and in the hello sent to the client. The completion scripts below spell the
// name out themselves, so a change here must be repeated there.
constexpr std::string_view kProgram = "portwarren-orvane";

// Owns the channel and holds one absolute deadline shared by all exchanges, so several calls in a
// row cannot add up to more than the overall limit; only renewDeadline moves it. connectToClient
// uses exchange for the hello and setClient for its result before handing the object out as a
// plain connection.
class channelConnection final : public connection {
 public:
  channelConnection(std::unique_ptr<platform::LocalConnection> c, clock::time_point deadline,
                    std::chrono::milliseconds overall)
      : c_(std::move(c)), deadline_(deadline), overall_(overall) {}

  // Sends one frame and reads the answer by the overall deadline, or by `by` when that comes
  // first (then passing it is late(byLimit)): nullopt when the client closed the connection
  // instead.
  Result<std::optional<channelReply>> exchange(const channelRequest& frame,
                                               std::optional<clock::time_point> by = std::nullopt,
                                               std::chrono::milliseconds byLimit = {}) {
    // The earlier limit wins: with 10 s left overall and `by` 2 s away, the exchange ends after 2
    // s.
    const clock::time_point deadline = by ? std::min(*by, deadline_) : deadline_;
    // Picks the message for the limit that applied: the connect text when `by` is the earlier one,
    // otherwise the member function's text. The member needs this-> because the lambda hides its
    // name.
    auto late = [&] {
      return by && *by <= deadline_
                 ? Error(fmt::format(cli_text::kConnectTimedOut, seconds(byLimit)),
                         faultKind::network)
                 : this->late();
    };
    // The time is read once and checked first, so the wait passed to writeFrame is always above
    // zero. Rounding it up keeps a remainder of 0.4 ms from becoming a wait of 0.
    const clock::time_point now = clock::now();
    if (now >= deadline) return late();
    Status sent = platform::writeFrame(
        *c_, json::encode(frame), std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    // A network fault here is reported as running out of time; other kinds keep their own text.
    if (!sent.ok()) return sent.error().kind() == faultKind::network ? late() : sent.error();
    // Reading takes the same absolute deadline as writing, so time spent on sending is taken off
    // the wait for the answer.
    Result<std::optional<std::string>> got = platform::readFrameBy(*c_, kMaxReply, deadline);
    if (!got.ok()) return got.error().kind() == faultKind::network ? late() : got.error();
    // A closed connection is a value here, not an error, because its meaning depends on the
    // caller: call() reports a reply cut short, acceptClientHello a client that does not know the
    // hello.
    if (!got.value()) return std::optional<channelReply>();
    std::optional<channelReply> reply = decodeChannelReply(*got.value());
    if (!reply) return Error(std::string(cli_text::kBadReply));
    return reply;
  }

  // Succeeds for whatever status the API answered, 400 and above included; send() sorts those out.
  // Status and Body are dereferenced only after isReply() has ruled out a frame of another sort,
  // such as a hello.
  Result<apiReply> call(std::string_view method, std::string_view path,
                        std::string_view body) override {
    Result<std::optional<channelReply>> r = exchange(apiRequest(method, path, body));
    if (!r.ok()) return r.error();
    if (!r.value()) return Error(std::string(cli_text::kClosedEarly));
    if (!r.value()->isReply()) return Error(std::string(cli_text::kBadReply));
    return apiReply{static_cast<int>(*r.value()->Status), std::move(*r.value()->Body)};
  }

  channelHello client() const override { return client_; }
  void setClient(channelHello h) { client_ = std::move(h); }
  // Grants the full limit again from now. Following a log needs it, since that runs for longer
  // than one limit.
  void renewDeadline() override { deadline_ = clock::now() + overall_; }

 private:
  Error late() const {
    return Error(fmt::format(cli_text::kTimedOut, seconds(overall_)), faultKind::network);
  }

  std::unique_ptr<platform::LocalConnection> c_;
  clock::time_point deadline_;
  // The whole allowance, kept apart from deadline_ because part of that may already have been
  // spent on connecting. It serves renewals and the number of seconds in the timeout message.
  const std::chrono::milliseconds overall_;
  channelHello client_;
};

// Every text the command line prints, other than the documents of --json, is escaped as the
// logs are (logSafe): names, addresses and error texts come from the gateway, and a line feed in
// them would forge a line, an escape sequence drive the terminal. Escaping twice changes
// nothing, so a piece escaped for its width may go through line() again.
std::string line(std::string_view text) { return logSafe(text) + "\n"; }

// Trailing line feeds are cut first because line() would escape them and show them as text. The
// fixed result lets a verb end with "return failed(...)".
int failed(terminalIO& io, std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  io.err(line(text));
  return kRefused;
}

int usageError(terminalIO& io, const invocation& c, std::string_view text) {
  // Only the message goes through line(). The usage text consists of several lines, whose line
  // feeds must reach the terminal unescaped.
  io.err(line(text) + usageText(kProgram, c.verb));
  return kUsage;
}

// The API's error text of a refused request.
std::string errorText(const apiReply& r) {
  struct errorReply {
    std::string Error;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("error", &errorReply::Error)};
    }
  } e;
  // A body that is not JSON, or has an empty error field, falls back to a text with the number, so
  // the user sees a reason in either case.
  if (json::decode(r.body, e).ok() && !e.Error.empty()) return e.Error;
  return fmt::format(cli_text::kRefusedWithoutText, r.status);
}

// One request's reply, or nullopt after its failure was shown.
std::optional<apiReply> send(connection& client, terminalIO& io, std::string_view method,
                             std::string_view path, std::string_view body = "") {
  // Both ways to fail, a broken channel and a refusal by the API, are shown here. Callers
  // therefore return kRefused on nullopt without printing anything more.
  Result<apiReply> r = client.call(method, path, body);
  if (!r.ok()) {
    failed(io, fmt::format(cli_text::kChannelFailed, r.error().text()));
    return std::nullopt;
  }
  if (r.value().status >= 400) {
    failed(io, errorText(r.value()));
    return std::nullopt;
  }
  return std::move(r.value());
}

// The reply decoded into a record, or nullopt after saying it cannot be read.
template <class T>
std::optional<T> decoded(const apiReply& r, terminalIO& io) {
  // Starts from a default-made record. As with send(), the failure has already been shown when
  // nullopt comes back, so the caller only returns.
  T out;
  if (!json::decode(r.body, out).ok()) {
    failed(io, cli_text::kBadReply);
    return std::nullopt;
  }
  return out;
}

// The reply as it came, for --json.
int printDocument(terminalIO& io, const apiReply& r) {
  // A line feed is added only where the body lacks one; an empty body prints as an empty line. The
  // text skips line() because escaping would change the JSON.
  io.out(r.body.empty() || r.body.back() != '\n' ? r.body + "\n" : r.body);
  return kDone;
}

// The route of a tunnel's action: the route takes a name or an id (api/tunnels.h).
std::string tunnelRoute(std::string_view tunnel, std::string_view action = "") {
  // "web" with "logs" gives "tunnels/web/logs"; without an action it gives "tunnels/web", the
  // route that delete uses.
  std::string route = "tunnels/" + std::string(tunnel);
  if (!action.empty()) route += "/" + std::string(action);
  return route;
}

// The tunnel of a reply's document that the user's word names: an id first, then a name.
const nativeTunnel* tunnelNamed(const nativeState& s, std::string_view nameOrID) {
  // Two passes, so that an id anywhere in the list beats a name that happens to read the same. Ids
  // must match exactly, while names are compared without regard to case or surrounding white
  // space. The pointer leads into `s` and is good only as long as that document lives.
  for (const nativeTunnel& t : s.Tunnels) {
    if (t.ID == nameOrID) return &t;
  }
  const std::string wanted = toLowerUnicode(trimSpace(nameOrID));
  for (const nativeTunnel& t : s.Tunnels) {
    if (toLowerUnicode(t.Name) == wanted) return &t;
  }
  return nullptr;
}

std::string shownName(const nativeState& s, std::string_view nameOrID) {
  // When the reply does not list the tunnel, the user's own word is shown instead.
  const nativeTunnel* t = tunnelNamed(s, nameOrID);
  return t != nullptr ? t->Name : std::string(nameOrID);
}

// "running", "stopped", or "error: <last error>", the run state's own words as the window shows
// them.
std::string runText(const nativeTunnel* t) {
  // A tunnel that is not found and one without a run state both read as stopped.
  if (t == nullptr || !t->RunState) return std::string(runStateWord(runState::stopped));
  std::string status(runStateWord(t->RunState->Status));
  if (!t->RunState->LastError.empty()) status += ": " + t->RunState->LastError;
  return status;
}

std::string localAddress(const nativeTunnel& t) {
  // A URL is shown as it stands. Otherwise a host with a colon is taken for an IPv6 address and
  // put in brackets, so "::1" with port 8080 reads "[::1]:8080" and the port stays
  // distinguishable.
  if (!t.LocalURL.empty()) return t.LocalURL;
  std::string host = t.LocalHost;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("{}:{}", host, t.LocalPort);
}

size_t width(std::string_view s) {  // code points, for the columns
  // UTF-8 continuation bytes have the bit pattern 10xxxxxx and are skipped: "có" is three bytes
  // but counts as 2. A character that a terminal draws two cells wide still counts as one.
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string engineText(const nativeState& s) {
  // An error takes precedence over the ready flag.
  if (!s.EngineError.empty()) return fmt::format(cli_text::kEngineFailed, s.EngineError);
  return std::string(s.EngineReady ? cli_text::kEngineReady : cli_text::kEnginePreparing);
}

// Verbs -------------------------------------------------------------------------------------------

int runStatus(const invocation& c, connection* client, terminalIO& io) {
  std::optional<apiReply> r = send(*client, io, "GET", "state");
  if (!r) return kRefused;
  // Verbs that print a raw document do so before decoding it, so --json also works for a reply
  // whose fields this program cannot read.
  if (c.json) return printDocument(io, *r);
  std::optional<nativeState> s = decoded<nativeState>(*r, io);
  if (!s) return kRefused;
  io.out(statusText(*s));
  return kDone;
}

int runLogin(const invocation& c, connection* client, terminalIO& io) {
  // The password comes through terminalIO and not from an option's value. Failing to read it, or
  // reading an empty one, ends the verb before any request is sent.
  Result<std::string> secret = io.password();
  if (!secret.ok()) return failed(io, secret.error().text());
  if (secret.value().empty()) return failed(io, cli_text::kNoPassword);
  struct loginBody {
    std::string Password;
    bool Remember = false;
    std::string Username;
    static constexpr auto jsonFields() {
      return std::tuple{json::field("password", &loginBody::Password),
                        json::field("remember", &loginBody::Remember),
                        json::field("username", &loginBody::Username)};
    }
  } body{secret.value(), c.has("--remember"), c.value("--username")};
  std::optional<apiReply> r = send(*client, io, "POST", "login", json::encode(body));
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  std::optional<nativeState> s = decoded<nativeState>(*r, io);
  if (!s) return kRefused;
  // The name in the document is preferred to the one typed; the typed one serves when the reply
  // carries no user.
  io.out(line(fmt::format(cli_text::kSignedInWithTunnels,
                          s->User ? s->User->Username : c.value("--username"), s->Tunnels.size())));
  return kDone;
}

// A verb that posts to a route and prints one line after it.
int postAndSay(const invocation& c, connection* client, terminalIO& io, std::string_view path,
               std::string_view said) {
  // The reply is not decoded: a status below 400 is enough to print the line.
  std::optional<apiReply> r = send(*client, io, "POST", path);
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  io.out(line(said));
  return kDone;
}

int runLogout(const invocation& c, connection* client, terminalIO& io) {
  return postAndSay(c, client, io, "logout", cli_text::kSignedOut);
}

int runQuit(const invocation& c, connection* client, terminalIO& io) {
  return postAndSay(c, client, io, "quit", cli_text::kQuitting);
}

// start and stop: the run's state after the action.
int runStartStop(const invocation& c, connection* client, terminalIO& io) {
  const std::string tunnel = c.operand(0);
  // The verb's name in the table doubles as the last part of the route, so "stop web" posts to
  // tunnels/web/stop. Renaming a verb there would change the request too.
  std::optional<apiReply> r = send(*client, io, "POST", tunnelRoute(tunnel, c.verb->name));
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  std::optional<nativeState> s = decoded<nativeState>(*r, io);
  if (!s) return kRefused;
  // A run that ended in an error still returns kDone once the request was accepted; the error
  // appears in the printed run state.
  const nativeTunnel* t = tunnelNamed(*s, tunnel);
  io.out(line(fmt::format(cli_text::kRunState, shownName(*s, tunnel), runText(t))));
  return kDone;
}

int runAutostart(const invocation& c, connection* client, terminalIO& io) {
  const std::string tunnel = c.operand(0);
  // parseArgs lets only "on" and "off" through, so anything else here is "off".
  const bool on = c.operand(1) == "on";
  std::optional<apiReply> r = send(*client, io, "POST", tunnelRoute(tunnel, "autostart"),
                                   on ? R"({"enabled":true})" : R"({"enabled":false})");
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  std::optional<nativeState> s = decoded<nativeState>(*r, io);
  if (!s) return kRefused;
  const std::string name = shownName(*s, tunnel);
  io.out(line(on ? fmt::format(cli_text::kAutoOn, name) : fmt::format(cli_text::kAutoOff, name)));
  return kDone;
}

int runLogs(const invocation& c, connection* client, terminalIO& io) {
  const std::string route = tunnelRoute(c.operand(0), "logs");
  // The lines of the previous look. Each look fetches the list anew, and newLogLines finds which
  // part of it has not been printed yet.
  std::vector<std::string> shown;
  for (bool first = true;; first = false) {
    std::optional<apiReply> r = send(*client, io, "GET", route);
    if (!r) return kRefused;
    // Without --follow the document goes out untouched. With it the reply has to be decoded, since
    // later looks print only what is new.
    if (c.json && !c.has("--follow")) return printDocument(io, *r);
    std::optional<logsReply> logs = decoded<logsReply>(*r, io);
    if (!logs) return kRefused;
    if (c.json) {
      // One document per look that brought new lines (JSON Lines), as "tail -f" would.
      logsReply fresh{newLogLines(shown, logs->Lines), logs->Status};
      // The first look is printed even when it holds no lines, so a reader of the stream gets the
      // run's status at once.
      if (!fresh.Lines.empty() || first) io.out(json::encode(fresh) + "\n");
    } else {
      std::string out;
      for (const std::string& l : newLogLines(shown, logs->Lines)) out += line(l);
      if (!out.empty()) io.out(out);
      // This hint goes to io.err, leaving io.out with nothing but log lines.
      if (first && logs->Lines.empty()) {
        io.err(line(fmt::format(cli_text::kNoLogLines, runStateWord(logs->Status))));
      }
    }
    // Replaced, not appended to: the overlap is sought against the latest list alone, and memory
    // does not grow while following. The move must come after the last use of logs->Lines.
    shown = std::move(logs->Lines);
    if (!c.has("--follow") || !io.keepFollowing()) return kDone;
    // Without this, following would end in a timeout as soon as the first overall limit had
    // passed.
    client->renewDeadline();
  }
}

// check: the reachability check's steps, and status 1 when one of them failed.
int runCheck(const invocation& c, connection* client, terminalIO& io) {
  std::optional<apiReply> r = send(*client, io, "POST", tunnelRoute(c.operand(0), "check"));
  if (!r) return kRefused;
  // Decoded even for --json, unlike in most verbs, because the exit status depends on the steps.
  std::optional<checkReply> check = decoded<checkReply>(*r, io);
  if (!check) return kRefused;
  // With steps present, only the word "failed" among them decides. The OK flag counts only when
  // the list is empty, so that a refusal without steps does not pass for success.
  const bool anyFailed = std::any_of(check->Steps.begin(), check->Steps.end(),
                                     [](const checkStep& s) { return s.Status == "failed"; }) ||
                         (!check->OK && check->Steps.empty());
  if (c.json) {
    printDocument(io, *r);
  } else {
    std::string out;
    for (const checkStep& s : check->Steps) {
      out += line(fmt::format(cli_text::kCheckStep, s.Status, s.Name, s.Text));
    }
    io.out(out);
  }
  return anyFailed ? kRefused : kDone;
}

// A port as the window's port field reads it (decimal digits, surrounding white space aside),
// from 1 to 65535.
std::optional<int64_t> portNumber(std::string_view text) {
  // Zero and 65536 are both refused, and " 8080 " is accepted.
  decimalNumber<int64_t> n = parseDecimal<int64_t>(trimSpace(text), {false, 1, 65535});
  if (!n.ok()) return std::nullopt;
  return n.value;
}

int runCreate(const invocation& c, connection* client, terminalIO& io) {
  // Each has() adds 0 or 1, so both no local side and two at once differ from 1 and get the usage
  // text.
  const int sides = c.has("--tcp") + c.has("--udp") + c.has("--http");
  if (sides != 1) return usageError(io, c, cli_text::kOneLocalSide);
  // Refuses a name made of white space alone. The name itself is sent as typed, without trimming.
  if (trimSpace(c.operand(0)).empty()) return usageError(io, c, cli_text::kEmptyName);
  // The window's create rules: the URL read as its create page reads it, the port as its port
  // field; the host and the rest are the endpoint's to check.
  json::Value body{{"name", c.operand(0)}};
  if (c.has("--http")) {
    // With --http the host comes out of the URL, so a separate --host would contradict it.
    if (c.has("--host")) return usageError(io, c, cli_text::kHostWithHTTP);
    Result<localURLParts> url = parseLocalURL(c.value("--http"));
    if (!url.ok()) return failed(io, url.error().text());
    body["protocol"] = "http";
    body["local_url"] = url.value().url;
    body["local_host"] = url.value().host;
    body["local_port"] = url.value().port;
  } else {
    const bool tcp = c.has("--tcp");
    std::optional<int64_t> port = portNumber(c.value(tcp ? "--tcp" : "--udp"));
    if (!port) return failed(io, cli_text::kPortRange);
    body["protocol"] = tcp ? "tcp" : "udp";
    // The loopback default applies only when --host is absent. An empty value given by the user is
    // passed on for the endpoint to judge.
    body["local_host"] = c.has("--host") ? c.value("--host") : "127.0.0.1";
    body["local_port"] = *port;
  }
  json::Writer w;
  w.value(body);
  std::optional<apiReply> r = send(*client, io, "POST", "tunnels", w.take());
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  std::optional<nativeState> s = decoded<nativeState>(*r, io);
  if (!s) return kRefused;
  // The new tunnel: the last of that name in the gateway's list (names are stored in lower case).
  const std::string name = toLowerUnicode(trimSpace(c.operand(0)));
  const nativeTunnel* made = nullptr;
  for (const nativeTunnel& t : s->Tunnels) {
    if (t.Name == name) made = &t;
  }
  // The request has succeeded by now, so a document without the new name is no failure: the line
  // is printed with "?" in place of the id.
  if (made == nullptr) {
    io.out(line(fmt::format(cli_text::kCreated, name, "?", name)));
    return kDone;
  }
  std::string out = line(fmt::format(cli_text::kCreated, made->Name, made->ID, made->Name));
  // The second line is left out while the tunnel has no public address.
  if (!made->PublicHost.empty()) {
    out += line(fmt::format(cli_text::kCreatedEndpoint, made->PublicHost));
  }
  io.out(out);
  return kDone;
}

int runDelete(const invocation& c, connection* client, terminalIO& io) {
  const std::string tunnel = c.operand(0);
  if (!c.has("--yes")) {
    // The question does not pass through line(), so the tunnel's name is escaped here by hand.
    std::optional<std::string> answer = io.ask(fmt::format(cli_text::kAskDelete, logSafe(tunnel)));
    // No answer at all is never taken for consent; the user is told that --yes is needed.
    if (!answer) return failed(io, cli_text::kDeleteNeedsYes);
    // Anything but the words below, an empty line included, leaves the tunnel alone. Only ASCII
    // letters are lowered, so "Có" is accepted but its accented letter must be typed in lower
    // case.
    const std::string a = toLowerASCII(trimSpace(*answer));
    if (a != "y" && a != "yes" && a != "c" && a != "có") {
      io.err(line(fmt::format(cli_text::kNotDeleted, tunnel)));
      return kRefused;
    }
  }
  std::optional<apiReply> r = send(*client, io, "DELETE", tunnelRoute(tunnel));
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  // Uses the typed word, as the reply can no longer be expected to list the tunnel.
  io.out(line(fmt::format(cli_text::kDeleted, tunnel)));
  return kDone;
}

int runRotate(const invocation& c, connection* client, terminalIO& io) {
  const std::string tunnel = c.operand(0);
  std::optional<apiReply> r = send(*client, io, "POST", tunnelRoute(tunnel, "rotate"));
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  std::optional<nativeState> s = decoded<nativeState>(*r, io);
  if (!s) return kRefused;
  io.out(line(fmt::format(cli_text::kRotated, shownName(*s, tunnel))));
  return kDone;
}

int runEngine(const invocation& c, connection* client, terminalIO& io) {
  const bool install = c.operand(0) == "install";
  std::optional<apiReply> r =
      install ? send(*client, io, "POST", "engine/install") : send(*client, io, "GET", "state");
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  std::optional<nativeState> s = decoded<nativeState>(*r, io);
  if (!s) return kRefused;
  io.out(line(engineText(*s)));
  // The exit status follows the engine and not just the request: an engine error gives kRefused,
  // while one still being prepared counts as done. With --json the function has returned before
  // this test.
  return s->EngineError.empty() ? kDone : kRefused;
}

int runUpdate(const invocation& c, connection* client, terminalIO& io) {
  if (c.operand(0) == "apply") {
    return postAndSay(c, client, io, "update", cli_text::kUpdateStarting);
  }
  std::optional<apiReply> r = send(*client, io, "GET", "state");
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  std::optional<nativeState> s = decoded<nativeState>(*r, io);
  if (!s) return kRefused;
  // No Update record in the state means that none is on offer.
  io.out(line(s->Update ? fmt::format(cli_text::kUpdateOffered, s->Update->Version)
                        : std::string(cli_text::kNoUpdate)));
  return kDone;
}

int runStartup(const invocation& c, connection* client, terminalIO& io) {
  std::optional<apiReply> r;
  // Without an operand the setting is only read; with one it is written. The same record serves as
  // request body and as reply, so both cases end in the same printing code.
  if (c.operands.empty()) {
    r = send(*client, io, "GET", "startup");
  } else {
    r = send(*client, io, "POST", "startup", json::encode(startupReply{c.operand(0) == "on"}));
  }
  if (!r) return kRefused;
  if (c.json) return printDocument(io, *r);
  std::optional<startupReply> s = decoded<startupReply>(*r, io);
  if (!s) return kRefused;
  // A reply without the field is shown as off.
  io.out(line(s->Enabled.value_or(false) ? cli_text::kStartupOn : cli_text::kStartupOff));
  return kDone;
}

int runVersion(const invocation& c, connection* client, terminalIO& io) {
  // This verb also works without a client, so the pointer is tested before use. An unset value
  // later selects the line that names the data directory.
  std::optional<channelHello> theirs;
  if (client != nullptr) theirs = client->client();
  if (c.json) {
    // The command line's own half is taken from the request made for the handshake, so the printed
    // version and protocol are the ones a client is told.
    struct versions {
      channelHello CommandLine;
      std::optional<channelHello> Client;
      static constexpr auto jsonFields() {
        return std::tuple{json::field("command_line", &versions::CommandLine),
                          json::field("client", &versions::Client)};
      }
    } v{helloRequest(kProgram, kVersion).Hello.value(), theirs};
    io.out(json::encode(v) + "\n");
    return kDone;
  }
  std::string out = line(fmt::format(cli_text::kVersionCommandLine, kVersion, kChannelProtocol));
  if (theirs) {
    out += line(fmt::format(cli_text::kVersionClient, theirs->Version, theirs->Protocol));
  } else {
    out += line(fmt::format(cli_text::kVersionNoClient, io.dataDir));
  }
  io.out(out);
  return kDone;
}

int runHelp(const invocation& c, connection*, terminalIO& io) {
  io.out(usageText(kProgram, c.operands.empty() ? nullptr : findVerb(c.operand(0))));
  return kDone;
}

int runCompletion(const invocation& c, connection*, terminalIO& io) {
  io.out(completionScript(c.operand(0)));
  return kDone;
}

// __complete SHELL INDEX WORDS...: what the completion scripts call at each Tab.
int runComplete(const invocation& c, connection* client, terminalIO& io) {
  // Drops SHELL and INDEX: the operands "bash 1 start we" leave the words {start, we} with word 1
  // to complete. The minimum keeps the iterator in range when fewer than two operands came.
  std::vector<std::string> words(c.operands.begin() + std::min<size_t>(2, c.operands.size()),
                                 c.operands.end());
  decimalNumber<size_t> at = parseDecimal<size_t>(c.operand(1));
  // An index that cannot be read is taken as the place after the last word, as though a new word
  // were being started.
  size_t current = at.ok() ? at.value : words.size();
  io.out(completionCandidates(c.operand(0), current, words, client));
  return kDone;
}

// Being required, a missing one is reported by parseArgs. Its kind is what makes completion ask
// the client for tunnel names.
const operandSpec kTunnel{"TUNNEL", operandKind::tunnel, true, {}};

}  // namespace

// Built once, on the first call, and never changed after that. Pointers into it, such as those
// from findVerb and the one kept in an invocation, therefore stay good until the program ends.
const std::vector<verbSpec>& verbs() {
  using namespace cli_text;
  // The two flags before the function are, in order, whether it needs a client and whether the
  // verb is hidden. A function that uses `client` without a null test must have the first set to
  // true. Rows are listed in usage text in this order.
  static const std::vector<verbSpec> table = {
      {"status", "status [--json]", kHelpStatus, {}, {}, true, false, runStatus},
      {"login",
       "login --username NAME [--remember] [--password-stdin]",
       kHelpLogin,
       {},
       {{"--username", "NAME", kOptUsername},
        {"--remember", "", kOptRemember},
        {"--password-stdin", "", kOptPasswordStdin}},
       true,
       false,
       runLogin},
      {"logout", "logout", kHelpLogout, {}, {}, true, false, runLogout},
      {"create",
       "create NAME --tcp PORT | --udp PORT | --http URL [--host HOST]",
       kHelpCreate,
       {{"NAME", operandKind::name, true, {}}},
       {{"--tcp", "PORT", kOptTCP},
        {"--udp", "PORT", kOptUDP},
        {"--http", "URL", kOptHTTP},
        {"--host", "HOST", kOptHost}},
       true,
       false,
       runCreate},
      {"delete",
       "delete TUNNEL [--yes]",
       kHelpDelete,
       {kTunnel},
       {{"--yes", "", kOptYes}},
       true,
       false,
       runDelete},
      {"start", "start TUNNEL", kHelpStart, {kTunnel}, {}, true, false, runStartStop},
      {"stop", "stop TUNNEL", kHelpStop, {kTunnel}, {}, true, false, runStartStop},
      {"rotate", "rotate TUNNEL", kHelpRotate, {kTunnel}, {}, true, false, runRotate},
      {"check", "check TUNNEL", kHelpCheck, {kTunnel}, {}, true, false, runCheck},
      {"logs",
       "logs TUNNEL [--follow]",
       kHelpLogs,
       {kTunnel},
       {{"--follow", "", kOptFollow}},
       true,
       false,
       runLogs},
      {"autostart",
       "autostart TUNNEL on|off",
       kHelpAutostart,
       {kTunnel, {"on|off", operandKind::word, true, {"on", "off"}}},
       {},
       true,
       false,
       runAutostart},
      {"engine",
       "engine [install]",
       kHelpEngine,
       {{"install", operandKind::word, false, {"install"}}},
       {},
       true,
       false,
       runEngine},
      {"update",
       "update [apply]",
       kHelpUpdate,
       {{"apply", operandKind::word, false, {"apply"}}},
       {},
       true,
       false,
       runUpdate},
      {"startup",
       "startup [on|off]",
       kHelpStartup,
       {{"on|off", operandKind::word, false, {"on", "off"}}},
       {},
       true,
       false,
       runStartup},
      {"version", "version [--json]", kHelpVersion, {}, {}, false, false, runVersion},
      {"quit", "quit", kHelpQuit, {}, {}, true, false, runQuit},
      {"completion",
       "completion bash|powershell",
       kHelpCompletion,
       {{"bash|powershell", operandKind::word, true, {"bash", "powershell"}}},
       {},
       false,
       false,
       runCompletion},
      {"help",
       "help [VERB]",
       kHelpHelp,
       {{"VERB", operandKind::verb, false, {}}},
       {},
       false,
       false,
       runHelp},
      // Called by the completion scripts: SHELL, the index of the word, the words.
      {"__complete", "__complete SHELL INDEX WORDS...", "", {}, {}, false, true, runComplete},
  };
  return table;
}

const verbSpec* findVerb(std::string_view name) {
  // The match is exact and includes hidden verbs, which is how the completion scripts reach
  // __complete.
  for (const verbSpec& v : verbs()) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

std::string invocation::value(std::string_view option) const {
  // An absent option and one with an empty value look the same here; has() tells them apart.
  auto it = options.find(option);
  return it != options.end() ? it->second : std::string();
}

// Finds the known word nearest to a mistyped one, or returns an empty string when none is near
// enough to be worth suggesting. On a tie the word listed first is kept.
std::string nearestWord(std::string_view given, const std::vector<std::string_view>& known) {
  // Edits between the two: a letter added, removed, changed, or two neighbours swapped.
  auto distance = [](std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits that turn the first i letters of a into the first j letters
    // of b. Each cell is built from shorter prefixes, so the answer ends up in the last one.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // The borders: turning i letters into nothing takes i removals, and the other way round j
    // additions.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
        d[i][j] = std::min(
            {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // A swap counts as one edit, not two changes, so "strat" is at distance 1 from "start".
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  std::string best;
  size_t bestDistance = 0;
  for (std::string_view k : known) {
    size_t d = distance(given, k);
    // A prefix of two letters or more is as near as one typo.
    if (given.size() >= 2 && startsWith(k, given)) d = std::min<size_t>(d, 1);
    if (best.empty() || d < bestDistance) {
      best = std::string(k);
      bestDistance = d;
    }
  }
  // Words of up to five letters may be one edit away, longer ones two. The prefix rule above
  // brings "comp" from distance 6 to 1, so "completion" is still suggested.
  const size_t allowed = std::max<size_t>(1, std::min<size_t>(2, given.size() / 3));
  return !best.empty() && bestDistance <= allowed ? best : std::string();
}

namespace {

std::vector<std::string_view> verbNames() {
  std::vector<std::string_view> names;
  for (const verbSpec& v : verbs()) {
    // Leaves out __complete, so it is neither suggested nor offered at Tab.
    if (!v.hidden) names.push_back(v.name);
  }
  return names;
}

std::vector<std::string_view> optionNames(const verbSpec& v) {
  std::vector<std::string_view> names;
  for (const optionSpec& o : v.options) names.push_back(o.name);
  // parseArgs handles these two for all ordinary verbs and they are not in the table, so they are
  // added here for suggestions and completion.
  names.push_back("--json");
  names.push_back("--help");
  return names;
}

std::string withSuggestion(std::string text, std::string_view given,
                           const std::vector<std::string_view>& known) {
  // With no near word the text is returned unchanged.
  if (std::string near = nearestWord(given, known); !near.empty()) {
    text += fmt::format(cli_text::kDidYouMean, near);
  }
  return text;
}

}  // namespace

// Ends in one of three ways: an error text, a request for help, or a filled call. Words are read
// from left to right, so --help wins over a mistake after it but not over one before it. Operands
// are checked against the table once all words are read.
parsedArgs parseArgs(const std::vector<std::string>& args) {
  parsedArgs p;
  if (args.empty()) {
    p.error = cli_text::kNoVerb;
    return p;
  }
  // Before any verb this asks for the general help, so helpVerb is left unset.
  if (args[0] == "-h" || args[0] == "--help") {
    p.help = true;
    return p;
  }
  const verbSpec* v = findVerb(args[0]);
  if (v == nullptr) {
    p.error = withSuggestion(fmt::format(cli_text::kUnknownVerb, args[0]), args[0], verbNames());
    return p;
  }
  invocation c;
  c.verb = v;
  p.helpVerb = v;                               // a mistake below is shown with this verb's usage
  bool onlyOperands = v->name == "__complete";  // the words to complete are not its options
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A single "-" is an ordinary operand, not an option.
    if (onlyOperands || a == "-" || !startsWith(a, "-")) {
      c.operands.push_back(a);
      continue;
    }
    // Everything after "--" is an operand, which allows a name that begins with a dash, as in
    // "stop -- -web".
    if (a == "--") {
      onlyOperands = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      p.help = true;
      p.helpVerb = v;
      return p;
    }
    if (a == "--json") {
      c.json = true;
      continue;
    }
    // "--name value" or "--name=value"; a single dash is taken for two ("-username").
    std::string name = startsWith(a, "--") ? a : "-" + a;
    std::optional<std::string> given;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      given = name.substr(eq + 1);
      name.resize(eq);
    }
    auto o = std::find_if(v->options.begin(), v->options.end(),
                          [&](const optionSpec& s) { return s.name == name; });
    if (o == v->options.end()) {
      p.error =
          withSuggestion(fmt::format(cli_text::kUnknownOption, v->name, a), name, optionNames(*v));
      return p;
    }
    // An option without a value is stored with an empty string, its presence being all that
    // counts. "--yes=no" is refused, since reading it as plain --yes would do the opposite of what
    // it says.
    if (o->value.empty()) {
      if (given) {
        p.error = fmt::format(cli_text::kUnexpectedArgument, a);
        return p;
      }
      c.options[name] = "";
      continue;
    }
    if (!given) {
      if (i + 1 >= args.size()) {
        p.error = fmt::format(cli_text::kNeedsValue, name);
        return p;
      }
      // The next word is the value even if it starts with a dash; advancing i keeps it from being
      // read again as an option.
      given = args[++i];
    }
    // A repeated option keeps its last value.
    c.options[name] = *given;
  }
  // "help start" ends as a request for help on start and leaves no call to run. For an unknown
  // verb the help flag is taken back, so the error is shown instead.
  if (v->name == "help") {
    p.help = true;
    if (!c.operands.empty()) {
      p.helpVerb = findVerb(c.operands[0]);
      if (p.helpVerb == nullptr) {
        p.help = false;
        p.error = withSuggestion(fmt::format(cli_text::kUnknownVerb, c.operands[0]), c.operands[0],
                                 verbNames());
      }
    }
    return p;
  }
  // Words being completed are unfinished by nature, so __complete skips these checks; its table
  // row lists no operands to check against either.
  if (v->name != "__complete") {
    for (size_t i = 0; i < v->operands.size(); ++i) {
      const operandSpec& o = v->operands[i];
      if (i >= c.operands.size()) {
        if (o.required) {
          p.error = o.kind == operandKind::word
                        ? fmt::format(cli_text::kSubverb, v->name, o.name)
                        : fmt::format(cli_text::kMissingArgument, v->name, o.name);
          return p;
        }
        // The first missing optional operand ends the check, so optional operands must come last
        // in a table row.
        break;
      }
      // Only operands with a fixed set of words are compared. Names and tunnels are left for the
      // verb and the API to judge.
      if (o.kind == operandKind::word &&
          std::find(o.words.begin(), o.words.end(), c.operands[i]) == o.words.end()) {
        p.error = withSuggestion(fmt::format(cli_text::kSubverb, v->name, o.name), c.operands[i],
                                 o.words);
        return p;
      }
    }
    if (c.operands.size() > v->operands.size()) {
      // Names the first word too many: in "stop a b" that is "b".
      p.error = fmt::format(cli_text::kUnexpectedArgument, c.operands[v->operands.size()]);
      return p;
    }
  }
  // The table can mark operands as required but not options, so this one is checked by hand. A
  // name of white space alone counts as missing.
  if (v->name == "login" && trimSpace(c.value("--username")).empty()) {
    p.error = cli_text::kNeedsUsername;
    return p;
  }
  // Filled only after each check has passed, so a call that is present can be handed to
  // runCommand.
  p.call = std::move(c);
  return p;
}

// With a verb, gives its usage, help and options; with null, the list of all verbs that are not
// hidden.
std::string usageText(std::string_view program, const verbSpec* verb) {
  std::string out = fmt::format(cli_text::kUsageHead, program);
  if (verb != nullptr) {
    out = fmt::format(cli_text::kUsageLine, program, verb->usage);
    out += "  " + std::string(verb->help) + "\n" + std::string(cli_text::kUsageOptions);
    for (const optionSpec& o : verb->options) {
      std::string shown(o.name);
      if (!o.value.empty()) shown += " " + std::string(o.value);
      out += fmt::format(cli_text::kUsageOption, shown, o.help);
    }
    // Added by hand because parseArgs handles --json itself and the table does not list it.
    out += fmt::format(cli_text::kUsageOption, "--json", cli_text::kOptJSON);
    return out;
  }
  for (const verbSpec& v : verbs()) {
    if (v.hidden) continue;
    // The status line takes 33 characters with the 17 of the program's name and fits beside its
    // help; the login line takes 71 and is broken in two.
    const std::string shown = fmt::format("{} {}", program, v.usage);
    // A usage too long for its column gets the help on a line of its own.
    out += shown.size() > 44 ? fmt::format(cli_text::kUsageLine, program, v.usage) +
                                   fmt::format(cli_text::kUsageVerbLine, "", v.help)
                             : fmt::format(cli_text::kUsageVerbLine, shown, v.help);
  }
  out += fmt::format(cli_text::kUsageTail, program);
  return out;
}

// Judges the answer to the hello: no answer means the client closed the connection, a frame
// without a hello is a bad reply, and otherwise the protocol numbers decide which side must be
// updated. An empty Status means the two can talk.
Status acceptClientHello(const std::optional<channelReply>& answer) {
  if (!answer) {
    return Error(fmt::format(cli_text::kClientWithoutHello, kChannelProtocol, kVersion));
  }
  if (!answer->Hello) return Error(std::string(cli_text::kBadReply));
  const channelHello& h = *answer->Hello;
  switch (checkChannelProtocol(kChannelProtocol, h)) {
    case channelMismatch::none:
      return {};
    case channelMismatch::updateClient:
      return Error(fmt::format(cli_text::kUpdateClient, kChannelProtocol, h.Version, h.Protocol,
                               kVersion, h.Oldest));
    case channelMismatch::updateCommandLine:
      return Error(fmt::format(cli_text::kUpdateCommandLine, kChannelProtocol, h.Version,
                               h.Protocol, kVersion, h.Oldest));
  }
  return {};
}

// Has three outcomes: an error, a connection ready for calls, or a successful result holding a
// null pointer when the platform found no client to connect to. The caller must test for that null
// before using it.
Result<std::unique_ptr<connection>> connectToClient(const std::string& dir, deadlines limits) {
  // Taken before connecting, so the time spent on opening the channel counts towards the overall
  // limit.
  const clock::time_point deadline = clock::now() + limits.overall;
  Result<std::unique_ptr<platform::LocalConnection>> c =
      platform::connectLocalChannel(dir, std::min(limits.connect, limits.overall));
  if (!c.ok()) {
    // Only a network fault is turned into the connect timeout text; other errors go back as they
    // are.
    if (c.error().kind() != faultKind::network) return c.error();
    return Error(
        fmt::format(cli_text::kConnectTimedOut, seconds(std::min(limits.connect, limits.overall))),
        faultKind::network);
  }
  if (!c.value()) return std::unique_ptr<connection>();
  auto connected =
      std::make_unique<channelConnection>(std::move(c.value()), deadline, limits.overall);
  // A client takes the connection when it answers the hello: within the connect deadline too.
  const std::chrono::milliseconds connectLimit = std::min(limits.connect, limits.overall);
  // The connect limit is counted afresh from here: with 2 s to connect and 10 s overall, opening
  // and hello together may take up to 4 s. The overall deadline still caps both.
  Result<std::optional<channelReply>> answer = connected->exchange(
      helloRequest(kProgram, kVersion), clock::now() + connectLimit, connectLimit);
  if (!answer.ok()) return answer.error();
  if (Status s = acceptClientHello(answer.value()); !s.ok()) return s.error();
  // Both dereferences hold because acceptClientHello has just refused a missing answer and one
  // without a hello.
  connected->setClient(*answer.value()->Hello);
  return std::unique_ptr<connection>(std::move(connected));
}

int runCommand(const invocation& call, connection* client, terminalIO& io) {
  // `client` may be null only for verbs whose table row says they need none; the others use it
  // untested.
  return call.verb->run(call, client, io);
}

std::string statusText(const nativeState& state) {
  std::string out;
  if (state.User) {
    out += line(fmt::format(cli_text::kSignedInAs, state.User->Username));
  } else if (state.SavedSession) {
    out += line(cli_text::kRestoring);
  } else {
    out += line(cli_text::kNotSignedIn);
  }
  if (!state.RestoreRetrying.empty()) {
    out += line(fmt::format(cli_text::kRestoreRetrying, state.RestoreRetrying));
  }
  if (!state.EngineError.empty()) {
    out += line(fmt::format(cli_text::kEngineError, state.EngineError));
  }
  if (state.Tunnels.empty()) {
    // Someone not signed in gets no line about tunnels, as the lines above already explain the
    // empty list.
    if (state.User) out += line(cli_text::kNoTunnels);
    return out;
  }
  // Columns: name, protocol, local -> public, run state, "auto".
  struct row {
    std::string name, protocol, route, run;
    bool autoStart;
  };
  std::vector<row> rows;
  // Two passes: the widest cell of each column must be known before the first row can be padded.
  size_t widths[3] = {0, 0, 0};
  for (const nativeTunnel& t : state.Tunnels) {
    // Escaped before they are measured, so the columns stay aligned.
    row r{logSafe(t.Name), std::string(protocolWord(t.Protocol)),
          logSafe(localAddress(t) + " \u2192 " + (t.PublicHost.empty() ? "-" : t.PublicHost)),
          runText(&t), t.AutoStart};
    widths[0] = std::max(widths[0], width(r.name));
    widths[1] = std::max(widths[1], width(r.protocol));
    widths[2] = std::max(widths[2], width(r.route));
    rows.push_back(std::move(r));
  }
  for (const row& r : rows) {
    std::string text;
    for (auto [cell, w] : {std::pair{&r.name, widths[0]}, std::pair{&r.protocol, widths[1]},
                           std::pair{&r.route, widths[2]}}) {
      text += *cell;
      // Pads to the widest cell plus two spaces: beside "server", "web" is followed by five. The
      // column width is the maximum over all rows, so the unsigned subtraction cannot wrap.
      text.append(w - width(*cell) + 2, ' ');
    }
    // The run state comes after the padded columns, since an error text in it can be of any length
    // and would push the others apart.
    text += r.run;
    if (r.autoStart) text += "  auto";
    out += line(text);
  }
  return out;
}

// Returns the lines of `now` that follow what was already shown, by finding the longest end of
// `shown` that is also the start of `now`. With {a, b, c} shown and {b, c, d} now, two lines
// overlap and only d is new.
std::vector<std::string> newLogLines(const std::vector<std::string>& shown,
                                     const std::vector<std::string>& now) {
  // Trying the longest overlap first matters for repeated lines: {x, x} against {x, x} matches at
  // 2 and nothing is new, where an overlap of 1 would print one x again.
  for (size_t k = std::min(shown.size(), now.size()); k > 0; --k) {
    if (std::equal(shown.end() - static_cast<std::ptrdiff_t>(k), shown.end(), now.begin())) {
      return std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(k), now.end());
    }
  }
  // No overlap: this is the first look, or the earlier lines have all gone from the list, so all
  // of it is new.
  return now;
}

// Completion ------------------------------------------------------------------------------------

std::string completionScript(std::string_view shell) {
  // The script leaves out the program's own name, hence the index of the current word less one.
  // Splitting on line feeds alone keeps a candidate with spaces in one piece, and the shell's
  // default completion takes over when nothing is offered.
  if (shell == "bash") {
    return R"sh(# portwarren-orvane completion for bash: source <(portwarren-orvane completion bash)
_portwarren_orvane() {
  local IFS=$'\n'
  COMPREPLY=($(command "${COMP_WORDS[0]}" __complete bash "$((COMP_CWORD - 1))" "${COMP_WORDS[@]:1}" 2>/dev/null))
}
complete -o default -F _portwarren_orvane portwarren-orvane portwarren-orvane.exe
)sh";
  }
  // Passes the finished words, then the one being typed, with the count of finished words as its
  // index: "start we" gives index 1 and the words start, we.
  if (shell == "powershell") {
    return R"ps(# portwarren-orvane completion for PowerShell:
#   portwarren-orvane completion powershell | Out-String | Invoke-Expression
Register-ArgumentCompleter -Native -CommandName portwarren-orvane, portwarren-orvane.exe -ScriptBlock {
  param($wordToComplete, $commandAst, $cursorPosition)
  $words = @($commandAst.CommandElements | Select-Object -Skip 1 |
    Where-Object { $_.Extent.EndOffset -le $cursorPosition } | ForEach-Object { $_.ToString() })
  if ($wordToComplete -ne '' -and $words.Count -gt 0) { $words = @($words | Select-Object -SkipLast 1) }
  $program = $commandAst.CommandElements[0].ToString()
  & $program __complete powershell $words.Count @words $wordToComplete 2>$null | ForEach-Object {
    [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
  }
}
)ps";
  }
  return "";
}

namespace {

// A candidate as the shell takes it back: bash escapes what would split or expand the word,
// PowerShell quotes a word with a space or a quote in single quotes.
std::string quotedFor(std::string_view shell, std::string_view word) {
  std::string out;
  if (shell == "powershell") {
    // A word without special characters is returned bare; otherwise it is quoted whole and a
    // single quote inside is doubled, so it's becomes 'it''s'.
    if (word.find_first_of(" '\"$`;,(){}&|@#") == std::string_view::npos) return std::string(word);
    out = "'";
    for (char ch : word) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
  }
  for (char ch : word) {
    if (std::string_view(" \t'\"\\$`;&|<>()*?[]!{}#~").find(ch) != std::string_view::npos) {
      out += '\\';
    }
    out += ch;
  }
  return out;
}

}  // namespace

// Returns the candidates for word `current`, one to a line and quoted for the shell, or an empty
// string. What can be offered depends on the place: a verb first, then options after a dash,
// otherwise the operand the table expects there.
std::string completionCandidates(std::string_view shell, size_t current,
                                 const std::vector<std::string>& words, connection* client) {
  // An index past the last word means that a new word is being started; the empty text then
  // matches each candidate.
  const std::string typed = current < words.size() ? words[current] : "";
  std::vector<std::string> found;
  auto offer = [&](std::string_view word) {
    if (startsWith(word, typed)) found.emplace_back(word);
  };
  const verbSpec* v = words.empty() ? nullptr : findVerb(words[0]);
  if (current == 0) {
    for (std::string_view name : verbNames()) offer(name);
  } else if (v != nullptr && !v->hidden) {
    // `current` is at least 1 here and words is not empty, as a verb was found in it, so the index
    // is valid even when `current` lies past the end.
    const std::string& previous = words[std::min(current, words.size()) - 1];
    // Only the bare option name matches, so after "--host=x" the next word is not mistaken for a
    // value.
    auto takesValue = [&](std::string_view word) {
      return std::any_of(v->options.begin(), v->options.end(),
                         [&](const optionSpec& o) { return o.name == word && !o.value.empty(); });
    };
    if (current >= 2 && takesValue(previous)) {
      // An option's value: nothing to offer (a port, a URL, a host).
    } else if (startsWith(typed, "-")) {
      for (std::string_view name : optionNames(*v)) offer(name);
    } else {
      // Which operand this is: the words before it that are neither options nor their values.
      size_t index = 0;
      // For "autostart web o" with current 2, "web" is counted and the index becomes 1, so "on"
      // and "off" are considered. Counting starts at 1 to pass over the verb.
      for (size_t i = 1; i < current && i < words.size(); ++i) {
        if (startsWith(words[i], "-")) continue;
        if (takesValue(words[i - 1])) continue;
        ++index;
      }
      if (index < v->operands.size()) {
        const operandSpec& o = v->operands[index];
        if (o.kind == operandKind::word) {
          for (std::string_view w : o.words) offer(w);
        } else if (o.kind == operandKind::verb) {
          for (std::string_view name : verbNames()) offer(name);
        } else if (o.kind == operandKind::tunnel && client != nullptr) {
          // The client is asked only when a tunnel is expected at this place. A failure simply
          // leaves no candidates, since an error text would be read by the shell as words to
          // offer.
          Result<apiReply> r = client->call("GET", "state", "");
          nativeState s;
          if (r.ok() && r.value().status == 200 && json::decode(r.value().body, s).ok()) {
            for (const nativeTunnel& t : s.Tunnels) offer(t.Name);
          }
        }
      }
    }
  }
  std::string out;
  // Quoting comes last because offer() compares the plain word with the typed text.
  for (const std::string& f : found) out += quotedFor(shell, f) + "\n";
  return out;
}

}  // namespace orvane::cli
