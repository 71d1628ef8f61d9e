#include "cli.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "messages.h"
#include "platform/local_channel.h"

namespace orvane::cli {
namespace {

// Replies as large as a state document of thousands of tunnels.
constexpr size_t kMaxReply = 256u << 20;

using clock = std::chrono::steady_clock;

// Whole seconds for a message, at least 1.
long long seconds(std::chrono::milliseconds d) {
  return std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

bool takesTunnel(std::string_view name) {
  return name == "start" || name == "stop" || name == "check" || name == "logs" ||
         name == "autostart";
}

class channelConnection final : public connection {
 public:
  channelConnection(std::unique_ptr<platform::LocalConnection> c, clock::time_point deadline,
                    std::chrono::milliseconds overall)
      : c_(std::move(c)), deadline_(deadline), overall_(overall) {}

  Result<apiReply> call(std::string_view method, std::string_view path,
                        std::string_view body) override {
    json::Writer req;
    req.beginObject();
    if (!body.empty()) {
      req.key("body");
      req.string(body);
    }
    req.key("method");
    req.string(method);
    req.key("path");
    req.string(path);
    req.endObject();
    const clock::time_point now = clock::now();
    if (now >= deadline_) return late();
    Status sent = platform::writeFrame(
        *c_, req.take(), std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now));
    if (!sent.ok()) return sent.error().kind() == faultKind::network ? late() : sent.error();
    Result<std::optional<std::string>> frame = platform::readFrameBy(*c_, kMaxReply, deadline_);
    if (!frame.ok()) return frame.error().kind() == faultKind::network ? late() : frame.error();
    if (!frame.value()) return Error(cli_text::kClosedEarly);
    Result<json::Value> v = json::parse(*frame.value());
    if (!v.ok() || !v.value().is_object()) return Error(cli_text::kBadReply);
    const json::Value* status = json::findKey(v.value(), "status");
    const json::Value* text = json::findKey(v.value(), "body");
    if (status == nullptr || !status->is_number_integer() || text == nullptr ||
        !text->is_string()) {
      return Error(cli_text::kBadReply);
    }
    return apiReply{status->get<int>(), text->get<std::string>()};
  }

 private:
  Error late() const {
    return Error(fmt::format(cli_text::kTimedOut, seconds(overall_)), faultKind::network);
  }

  std::unique_ptr<platform::LocalConnection> c_;
  const clock::time_point deadline_;
  const std::chrono::milliseconds overall_;
};

std::string stringAt(const json::Value& v, std::string_view key) {
  const json::Value* x = v.is_object() ? json::findKey(v, key) : nullptr;
  return x != nullptr && x->is_string() ? x->get<std::string>() : std::string();
}

const json::Value* tunnelsOf(const json::Value& state) {
  const json::Value* t = state.is_object() ? json::findKey(state, "tunnels") : nullptr;
  return t != nullptr && t->is_array() ? t : nullptr;
}

const json::Value* tunnelByID(const json::Value& state, std::string_view id) {
  if (const json::Value* list = tunnelsOf(state)) {
    for (const json::Value& t : *list) {
      if (stringAt(t, "id") == id) return &t;
    }
  }
  return nullptr;
}

std::string localAddress(const json::Value& t) {
  if (std::string url = stringAt(t, "local_url"); !url.empty()) return url;
  std::string host = stringAt(t, "local_host");
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const json::Value* port = json::findKey(t, "local_port");
  return fmt::format("{}:{}", host,
                     port != nullptr && port->is_number_integer() ? port->get<int64_t>() : 0);
}

// "running", "stopped", or "error: <last error>".
std::string runText(const json::Value& t) {
  const json::Value* run = json::findKey(t, "run_state");
  if (run == nullptr || !run->is_object()) return "stopped";
  std::string status = stringAt(*run, "status");
  if (std::string last = stringAt(*run, "last_error"); !last.empty()) status += ": " + last;
  return status;
}

bool autoStarts(const json::Value& t) {
  const json::Value* a = json::findKey(t, "auto_start");
  return a != nullptr && a->is_boolean() && a->get<bool>();
}

// The API's error text of a refused request.
std::string errorText(const apiReply& r) {
  if (Result<json::Value> v = json::parse(r.body); v.ok()) {
    if (std::string text = stringAt(v.value(), "error"); !text.empty()) return text;
  }
  return fmt::format(cli_text::kRefusedWithoutText, r.status);
}

// Every text the command line prints, other than the state document of "status --json", is
// escaped as the logs are (logSafe): names, addresses and error texts come from the gateway, and
// a line feed in them would forge a line, an escape sequence drive the terminal. Escaping twice
// changes nothing, so a piece escaped for its width may go through line() again.
std::string line(std::string_view text) { return logSafe(text) + "\n"; }

// The error of a failed command, on a line of its own (a line end the text already has is not
// doubled).
outcome failed(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return {kRefused, "", line(text)};
}

// The request's reply, or the outcome that ends the command.
Result<apiReply> send(connection& client, std::string_view method, std::string_view path,
                      std::string_view body, outcome& end) {
  Result<apiReply> r = client.call(method, path, body);
  if (!r.ok()) {
    end = failed(fmt::format(cli_text::kChannelFailed, r.error().text()));
    return r.error();
  }
  if (r.value().status >= 400) {
    end = failed(errorText(r.value()));
    return Error(end.err);
  }
  return r;
}

Result<json::Value> parseReply(const apiReply& r, outcome& end) {
  Result<json::Value> v = json::parse(r.body);
  if (!v.ok()) end = failed(cli_text::kBadReply);
  return v;
}

}  // namespace

parsedArgs parseArgs(const std::vector<std::string>& args) {
  parsedArgs p;
  if (args.empty()) {
    p.error = "no command given";
    return p;
  }
  command c;
  c.name = args[0];
  if (c.name == "-h" || c.name == "--help" || c.name == "help") {
    p.help = true;
    return p;
  }
  static constexpr std::string_view kCommands[] = {"status", "login", "logout",    "start", "stop",
                                                   "check",  "logs",  "autostart", "quit"};
  if (std::find(std::begin(kCommands), std::end(kCommands), c.name) == std::end(kCommands)) {
    p.error = fmt::format(cli_text::kUnknownCommand, c.name);
    return p;
  }
  std::vector<std::string> positional;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      p.help = true;
      return p;
    }
    if (c.name == "status" && a == "--json") {
      c.json = true;
    } else if (c.name == "login" && (a == "--username" || a == "-username")) {
      if (i + 1 >= args.size()) {
        p.error = cli_text::kNeedsUsername;
        return p;
      }
      c.username = args[++i];
    } else if (c.name == "login" && startsWith(a, "--username=")) {
      c.username = a.substr(std::string_view("--username=").size());
    } else if (c.name == "login" && a == "--remember") {
      c.remember = true;
    } else if (c.name == "login" && a == "--password-stdin") {
      c.passwordStdin = true;
    } else if (startsWith(a, "-") && a.size() > 1) {
      p.error = fmt::format(cli_text::kUnexpectedArgument, a);
      return p;
    } else {
      positional.push_back(a);
    }
  }
  size_t wanted = 0;
  if (takesTunnel(c.name)) {
    if (positional.empty()) {
      p.error = fmt::format(cli_text::kMissingTunnel, c.name);
      return p;
    }
    c.tunnel = positional[0];
    wanted = 1;
    if (c.name == "autostart") {
      if (positional.size() < 2 || (positional[1] != "on" && positional[1] != "off")) {
        p.error = cli_text::kOnOrOff;
        return p;
      }
      c.enable = positional[1] == "on";
      wanted = 2;
    }
  }
  if (positional.size() > wanted) {
    p.error = fmt::format(cli_text::kUnexpectedArgument, positional[wanted]);
    return p;
  }
  if (c.name == "login" && trimSpace(c.username).empty()) {
    p.error = cli_text::kNeedsUsername;
    return p;
  }
  p.cmd = std::move(c);
  return p;
}

std::string usageText(std::string_view program) { return fmt::format(cli_text::kUsage, program); }

Result<std::unique_ptr<connection>> connectToClient(const std::string& dir, deadlines limits) {
  const clock::time_point deadline = clock::now() + limits.overall;
  Result<std::unique_ptr<platform::LocalConnection>> c =
      platform::connectLocalChannel(dir, std::min(limits.connect, limits.overall));
  if (!c.ok()) {
    if (c.error().kind() != faultKind::network) return c.error();
    return Error(
        fmt::format(cli_text::kConnectTimedOut, seconds(std::min(limits.connect, limits.overall))),
        faultKind::network);
  }
  if (!c.value()) return std::unique_ptr<connection>();
  return std::unique_ptr<connection>(
      std::make_unique<channelConnection>(std::move(c.value()), deadline, limits.overall));
}

std::string statusText(const json::Value& state) {
  std::string out;
  const json::Value* user = state.is_object() ? json::findKey(state, "user") : nullptr;
  const json::Value* saved = state.is_object() ? json::findKey(state, "saved_session") : nullptr;
  if (user != nullptr && user->is_object()) {
    out += line(fmt::format(cli_text::kSignedInAs, stringAt(*user, "username")));
  } else if (saved != nullptr && saved->is_boolean() && saved->get<bool>()) {
    out += line(cli_text::kRestoring);
  } else {
    out += line(cli_text::kNotSignedIn);
  }
  if (std::string engine = stringAt(state, "engine_error"); !engine.empty()) {
    out += line(fmt::format(cli_text::kEngineError, engine));
  }
  const json::Value* list = tunnelsOf(state);
  if (list == nullptr || list->empty()) {
    if (user != nullptr && user->is_object()) out += line(cli_text::kNoTunnels);
    return out;
  }
  // Columns: name, protocol, local -> public, run state, "auto".
  struct row {
    std::string name, protocol, route, run;
    bool autoStart;
  };
  std::vector<row> rows;
  size_t widths[3] = {0, 0, 0};
  auto width = [](std::string_view s) {  // code points, for the arrow
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  for (const json::Value& t : *list) {
    std::string endpoint = stringAt(t, "public_host");
    // Escaped before they are measured, so the columns stay aligned.
    row r{logSafe(stringAt(t, "name")), logSafe(stringAt(t, "protocol")),
          logSafe(localAddress(t) + " \u2192 " + (endpoint.empty() ? "-" : endpoint)), runText(t),
          autoStarts(t)};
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
      text.append(w - width(*cell) + 2, ' ');
    }
    text += r.run;
    if (r.autoStart) text += "  auto";
    out += line(text);
  }
  return out;
}

Result<std::string> findTunnel(const json::Value& state, std::string_view nameOrID) {
  if (tunnelByID(state, nameOrID) != nullptr) return std::string(nameOrID);
  std::vector<std::string> ids;
  if (const json::Value* list = tunnelsOf(state)) {
    for (const json::Value& t : *list) {
      if (equalFoldASCII(stringAt(t, "name"), trimSpace(nameOrID)))
        ids.push_back(stringAt(t, "id"));
    }
  }
  if (ids.empty()) return Error(fmt::format(cli_text::kNoSuchTunnel, nameOrID));
  if (ids.size() > 1) {
    std::string joined;
    for (const std::string& id : ids) joined += (joined.empty() ? "" : ", ") + id;
    return Error(fmt::format(cli_text::kAmbiguousTunnel, ids.size(), nameOrID, joined));
  }
  return ids[0];
}

outcome runCommand(const command& c, connection& client,
                   const std::function<Result<std::string>()>& password) {
  outcome end;
  if (c.name == "status") {
    Result<apiReply> r = send(client, "GET", "state", "", end);
    if (!r.ok()) return end;
    if (c.json) return {kDone, r.value().body, ""};  // the document as the client wrote it
    Result<json::Value> state = parseReply(r.value(), end);
    if (!state.ok()) return end;
    return {kDone, statusText(state.value()), ""};
  }
  if (c.name == "login") {
    Result<std::string> secret = password();
    if (!secret.ok()) return failed(secret.error().text());
    if (secret.value().empty()) return failed(cli_text::kNoPassword);
    json::Writer body;
    body.beginObject();
    body.key("password");
    body.string(secret.value());
    body.key("remember");
    body.boolean(c.remember);
    body.key("username");
    body.string(c.username);
    body.endObject();
    Result<apiReply> r = send(client, "POST", "login", body.take(), end);
    if (!r.ok()) return end;
    Result<json::Value> state = parseReply(r.value(), end);
    if (!state.ok()) return end;
    const json::Value* user = json::findKey(state.value(), "user");
    const json::Value* list = tunnelsOf(state.value());
    return {kDone,
            line(fmt::format(cli_text::kSignedInWithTunnels,
                             user != nullptr ? stringAt(*user, "username") : c.username,
                             list != nullptr ? list->size() : 0)),
            ""};
  }
  if (c.name == "logout") {
    if (!send(client, "POST", "logout", "", end).ok()) return end;
    return {kDone, line(cli_text::kSignedOut), ""};
  }
  if (c.name == "quit") {
    if (!send(client, "POST", "quit", "", end).ok()) return end;
    return {kDone, line(cli_text::kQuitting), ""};
  }

  // The commands on one tunnel: its id from the current list first.
  Result<apiReply> listed = send(client, "GET", "state", "", end);
  if (!listed.ok()) return end;
  Result<json::Value> state = parseReply(listed.value(), end);
  if (!state.ok()) return end;
  Result<std::string> id = findTunnel(state.value(), c.tunnel);
  if (!id.ok()) return failed(id.error().text());
  const std::string route = "tunnels/" + id.value();
  std::string name = stringAt(*tunnelByID(state.value(), id.value()), "name");

  if (c.name == "start" || c.name == "stop") {
    Result<apiReply> r = send(client, "POST", route + "/" + c.name, "", end);
    if (!r.ok()) return end;
    Result<json::Value> after = parseReply(r.value(), end);
    if (!after.ok()) return end;
    const json::Value* t = tunnelByID(after.value(), id.value());
    return {kDone,
            line(fmt::format(cli_text::kRunState, name, t != nullptr ? runText(*t) : "stopped")),
            ""};
  }
  if (c.name == "autostart") {
    Result<apiReply> r = send(client, "POST", route + "/autostart",
                              c.enable ? R"({"enabled":true})" : R"({"enabled":false})", end);
    if (!r.ok()) return end;
    return {kDone,
            line(c.enable ? fmt::format(cli_text::kAutoOn, name)
                          : fmt::format(cli_text::kAutoOff, name)),
            ""};
  }
  if (c.name == "logs") {
    Result<apiReply> r = send(client, "GET", route + "/logs", "", end);
    if (!r.ok()) return end;
    Result<json::Value> v = parseReply(r.value(), end);
    if (!v.ok()) return end;
    const json::Value* lines = json::findKey(v.value(), "lines");
    std::string out;
    if (lines != nullptr && lines->is_array()) {
      for (const json::Value& l : *lines) {
        if (l.is_string()) out += line(l.get<std::string>());
      }
    }
    if (out.empty()) {
      return {kDone, "", line(fmt::format(cli_text::kNoLogLines, stringAt(v.value(), "status")))};
    }
    return {kDone, std::move(out), ""};
  }
  // check: the reachability check's steps, and status 1 when one of them failed.
  Result<apiReply> r = send(client, "POST", route + "/check", "", end);
  if (!r.ok()) return end;
  Result<json::Value> v = parseReply(r.value(), end);
  if (!v.ok()) return end;
  const json::Value* steps = json::findKey(v.value(), "steps");
  std::string out;
  bool anyFailed = false;
  if (steps != nullptr && steps->is_array()) {
    for (const json::Value& s : *steps) {
      std::string status = stringAt(s, "status");
      anyFailed = anyFailed || status == "failed";
      out +=
          line(fmt::format(cli_text::kCheckStep, status, stringAt(s, "name"), stringAt(s, "text")));
    }
  }
  const json::Value* ok = json::findKey(v.value(), "ok");
  if (ok != nullptr && ok->is_boolean() && !ok->get<bool>() && steps == nullptr) anyFailed = true;
  return {anyFailed ? kRefused : kDone, std::move(out), ""};
}

}  // namespace orvane::cli
