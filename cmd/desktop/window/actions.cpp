// The window's actions: what each click does, and the local ones (page switches, the password's
// visibility, the protocol menu, the clipboard and the voice relay instructions). Requests go
// through `begin` (requests.cpp).
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/numbers.h"
#include "base/strings.h"
#include "state/validate.h"
#include "window/desktop.h"
#include "window/messages.h"
#include "window/tray.h"

namespace orvane {

namespace {

namespace id = control_id;

// A question about a tunnel: its name between the two parts.
std::string named(std::string_view prefix, std::string_view name, std::string_view suffix) {
  std::string out(prefix);
  out += name;
  out += suffix;
  return out;
}

}  // namespace

// Turns the typed port into a number that the caller can range-check. A text that is no number
// gives 0, which lies outside 1 to 65535, so the caller needs one check for both kinds of bad
// input. A number too large for the type keeps the parser's clamped value: " 8080 " gives 8080,
// "80a" gives 0, and twenty nines give the largest long long.
long long portFieldNumber(std::string_view text) {
  decimalNumber<long long> port = parseDecimal<long long>(trimSpace(text), {.sign = true});
  return port.fault == decimalNumber<long long>::Fault::syntax ? 0 : port.value;
}

std::string voiceSetupInstructions(const nativeTunnel& t) {
  // A tunnel without a public host gets the placeholder text, which then stands in both places
  // where the instructions name the public endpoint.
  std::string_view publicEndpoint =
      t.PublicHost.empty() ? window_text::kVoicePublicPlaceholder : std::string_view(t.PublicHost);
  // fmt::runtime takes the text as a format string that the compiler does not check. A change to
  // kVoiceInstructions must keep its placeholders in step with these four arguments, or formatting
  // throws at run time.
  return fmt::format(fmt::runtime(window_text::kVoiceInstructions), localEndpoint(t),
                     publicEndpoint, t.LocalPort, publicEndpoint);
}

// Builds the route for one tunnel, or nullopt when the id cannot stand as a single path segment:
// empty, ".", ".." or containing "/". Nothing is escaped here, so "50%off" with "/logs" gives
// "tunnels/50%off/logs".
std::optional<std::string> tunnelRoute(std::string_view tunnelID, std::string_view suffix) {
  if (tunnelID.empty() || tunnelID == "." || tunnelID == ".." ||
      tunnelID.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string route = "tunnels/";
  route += tunnelID;
  route += suffix;
  return route;
}

// The entry point for the clicks. A busy window ignores them here, so the branches below need no
// check of their own. Controls that act on the window as a whole are handled in the switch, and
// the rest go on to tunnelAction with the selected tunnel.
void nativeDesktop::action(int control) {
  if (model_.busy) return;
  const bool in = signedIn(model_);
  switch (control) {
    case id::kSignIn:
      return signIn();
    case id::kSignOut:
      // Signing out stops running tunnels, so the user is asked first; a refusal leaves before any
      // request has begun.
      if (!mayStopRunning(window_text::kSignOut)) return;
      return begin(requestKind::logout, "logout", "POST");
    case id::kSync:
      return begin(requestKind::refresh, "refresh", "POST");
    case id::kCreateAndSync:
      return createTunnel();
    case id::kSaveSettings:
      // Both as typed: the settings endpoint trims and checks them.
      return begin(requestKind::settings, "settings", "POST",
                   json::Value{{"server", controls_.text(id::kServer)},
                               {"web_base", controls_.text(id::kWebBase)}});
    case id::kNavTunnels:
    case id::kBack:
      return navigate(in ? windowPage::workspace : windowPage::login);
    case id::kNavCreate:
    case id::kCreate:
      if (in) navigate(windowPage::create);
      return;
    case id::kNavLogs:
      // The page even without a selection; the request only with one.
      navigate(windowPage::logs);
      if (const nativeTunnel* t = selected()) tunnelAction(id::kNavLogs, nativeTunnel(*t));
      return;
    case id::kNavSettings:
    case id::kGatewaySettings:
      return navigate(windowPage::settings);
    case id::kShowPassword:
      return togglePassword();
    case id::kOpenLogFolder:
      return begin(requestKind::folder, "folder/logs", "POST");
    case id::kProtocol:
      return chooseProtocol();
    default:
      break;
  }
  // The rest act on the selected tunnel and do nothing without one (ids without an action fall
  // through tunnelAction). A copy: a question's modal loop may apply a silent refresh, which
  // replaces the tunnel list.
  if (const nativeTunnel* t = selected()) tunnelAction(control, nativeTunnel(*t));
}

// Chooses the request kind, route suffix, method and question for a click on one tunnel, then runs
// the shared steps at the end. Copying the endpoint and the voice instructions need no request and
// leave at the top. Delete keeps an empty suffix, so its route is the bare "tunnels/<id>" with the
// method DELETE.
void nativeDesktop::tunnelAction(int control, const nativeTunnel& t) {
  if (control == id::kCopyEndpoint) return copyEndpoint(t);
  if (control == id::kVoice) {
    return controls_.inform(voiceSetupInstructions(t), window_text::kVoiceCaption);
  }

  requestKind kind;
  std::string_view suffix;
  std::string method = "POST";
  std::string question;
  switch (control) {
    case id::kStart:
      // A start on a run that is already going is answered in the status line, without a request.
      if (runActive(t)) {
        return setStatus(
            named(window_text::kAlreadyRunningPrefix, t.Name, window_text::kAlreadyRunningSuffix));
      }
      kind = requestKind::start;
      suffix = "/start";
      break;
    case id::kStop:
      kind = requestKind::stop;
      suffix = "/stop";
      break;
    case id::kDelete:
      kind = requestKind::remove;
      method = "DELETE";
      question = named(window_text::kAskDeletePrefix, t.Name, window_text::kAskDeleteSuffix);
      break;
    case id::kViewLog:
    case id::kRefreshLog:
    case id::kNavLogs:
      kind = requestKind::logs;
      suffix = "/logs";
      method = "GET";
      break;
    case id::kToken:
      if (t.TokenRevoked) {
        kind = requestKind::rotate;
        suffix = "/rotate";
        question = named(window_text::kAskRotatePrefix, t.Name, window_text::kAskRotateSuffix);
      } else {
        kind = requestKind::revoke;
        suffix = "/revoke";
        question = named(window_text::kAskRevokePrefix, t.Name, window_text::kAskRevokeSuffix);
      }
      break;
    default:
      return;
  }
  // The route is checked before the page switch and the question, so a tunnel whose id cannot form
  // one changes nothing but the status line.
  std::optional<std::string> route = tunnelRoute(t.ID, suffix);
  if (!route) return setStatus(window_text::kBadTunnelID);
  // kNavLogs is missing here because `action` has already opened the page for it.
  if (control == id::kViewLog || control == id::kRefreshLog) showPage(windowPage::logs);
  // Remembers for the reply whether the user reloaded the log or opened it: a reload may keep the
  // scroll position, while opening shows the newest lines.
  if (kind == requestKind::logs) logReload_ = control == id::kRefreshLog;
  // The question comes last, because its modal loop can let other work run; `t` must therefore not
  // point into the model's list, which `action` ensures by passing a copy.
  if (!question.empty() && !controls_.confirm(question)) return;
  begin(kind, std::move(*route), std::move(method));
}

void nativeDesktop::signIn() {
  const bool remember = controls_.checked(id::kRemember);
  // The fields are read into the payload before the lines below clear them.
  json::Value payload{{"username", controls_.text(id::kUsername)},
                      {"password", controls_.text(id::kPassword)},
                      {"remember", remember}};
  // The typed password leaves the window as the request starts, whatever its outcome.
  controls_.setText(id::kPassword, "");
  model_.passwordVisible = false;
  controls_.setPasswordVisible(false);
  controls_.setText(id::kShowPassword, window_text::kShowPassword);
  begin(requestKind::login, "login", "POST", std::move(payload));
}

// Reads the fields of the chosen protocol and no others, so a leftover text in a hidden field
// cannot make the create fail. An unusable URL or port returns before `begin`, and the form keeps
// what was typed.
void nativeDesktop::createTunnel() {
  json::Value payload{{"name", controls_.text(id::kName)},
                      {"protocol", std::string(protocolWord(model_.selectedProtocol))}};
  if (model_.selectedProtocol == tunnelProtocol::http) {
    Result<localURLParts> url = parseLocalURL(controls_.text(id::kLocalURL));
    if (!url.ok()) return setStatus(url.error().text());
    payload["local_url"] = url.value().url;
    payload["local_host"] = url.value().host;
    payload["local_port"] = url.value().port;
  } else {
    long long port = portFieldNumber(controls_.text(id::kPort));
    if (port < 1 || port > 65535) return setStatus(window_text::kPortRange);
    payload["local_host"] = controls_.text(id::kHost);  // the endpoint validates it
    payload["local_port"] = port;
  }
  begin(requestKind::create, "tunnels", "POST", std::move(payload));
}

void nativeDesktop::navigate(windowPage page) {
  // A status text belongs to the page it appeared on, so it goes when the page changes. Clicking
  // the entry of the current page keeps it.
  if (page != model_.page) setStatus("");
  showPage(page);
}

// Puts the create form back to its defaults. The protocol lives both in the model and in the
// button's caption, and the two must change together. The page is not applied again here, so which
// fields are visible follows at the next showPage.
void nativeDesktop::resetCreateForm() {
  controls_.setText(id::kName, "");
  model_.selectedProtocol = tunnelProtocol::tcp;
  controls_.setText(id::kProtocol, window_text::kProtocolTCP);
  controls_.setText(id::kHost, window_text::kDefaultHost);
  controls_.setText(id::kPort, window_text::kDefaultPort);
  controls_.setText(id::kLocalURL, window_text::kDefaultLocalURL);
}

void nativeDesktop::togglePassword() {
  model_.passwordVisible = !model_.passwordVisible;
  controls_.setPasswordVisible(model_.passwordVisible);
  controls_.setText(id::kShowPassword, model_.passwordVisible ? window_text::kHidePassword
                                                              : window_text::kShowPassword);
}

void nativeDesktop::chooseProtocol() {
  tunnelProtocol chosen;
  switch (controls_.chooseProtocol()) {
    case kMenuTCP:
      chosen = tunnelProtocol::tcp;
      break;
    case kMenuUDP:
      chosen = tunnelProtocol::udp;
      break;
    case kMenuHTTP:
      chosen = tunnelProtocol::http;
      break;
    default:
      return;  // dismissed
  }
  // Stores the new protocol and keeps the old one, which the port rule below needs. Choosing udp
  // while already on udp thus matches neither branch.
  tunnelProtocol previous = std::exchange(model_.selectedProtocol, chosen);
  // The game server's and the voice relay's usual ports follow the switch between them, but only
  // while the port still holds the other's default.
  if (chosen == tunnelProtocol::udp && previous != tunnelProtocol::udp) {
    if (controls_.text(id::kPort) == "25565") controls_.setText(id::kPort, "24454");
  } else if (chosen == tunnelProtocol::tcp && previous == tunnelProtocol::udp) {
    if (controls_.text(id::kPort) == "24454") controls_.setText(id::kPort, "25565");
  }
  controls_.setText(id::kProtocol, toUpperASCII(protocolWord(chosen)));
  // Applies the same page again, since the fields shown depend on the protocol.
  showPage(model_.page);
}

void nativeDesktop::copyEndpoint(const nativeTunnel& t) {
  if (t.PublicHost.empty()) return setStatus(window_text::kNoEndpoint);
  if (Status s = controls_.copyToClipboard(t.PublicHost); !s.ok()) return setStatus(s.text());
  setStatus(std::string(window_text::kCopiedPrefix) + t.PublicHost);
}

}  // namespace orvane
