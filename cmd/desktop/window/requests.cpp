// The window's requests: `begin` starts a request task that runs one control API request in
// memory, and `finish` applies its outcome on the window thread.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/api.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "gateway/restore.h"
#include "gateway/session.h"
#include "state/validate.h"
#include "window/desktop.h"
#include "window/messages.h"
#include "window/pages.h"

namespace orvane {

namespace {

namespace id = control_id;

// One line of the tunnel list: name, protocol, public endpoint, local endpoint and status.
std::string listItem(const nativeTunnel& t) {
  std::string status = t.Status;
  if (t.RunState) {
    status += window_text::kLocalRunPrefix;
    status += runStateWord(t.RunState->Status);
  }
  std::string_view publicHost =
      t.PublicHost.empty() ? window_text::kEndpointPending : std::string_view(t.PublicHost);
  return fmt::format(fmt::runtime(window_text::kListItem), t.Name,
                     toUpperASCII(protocolWord(t.Protocol)), publicHost, localEndpoint(t), status);
}

// The status text after a successful request that answered with a signed-in state document.
std::string successText(requestKind kind, size_t tunnels) {
  switch (kind) {
    case requestKind::login:
      return std::string(window_text::kSignInDone);
    case requestKind::create:
      return std::string(window_text::kCreated);
    case requestKind::start:
      return std::string(window_text::kStarted);
    case requestKind::stop:
      return std::string(window_text::kStopped);
    case requestKind::revoke:
      return std::string(window_text::kRevoked);
    case requestKind::rotate:
      return std::string(window_text::kRotated);
    case requestKind::remove:
      return std::string(window_text::kDeleted);
    case requestKind::autostart:
      return {};  // the selected tunnel's mark instead
    default:
      return fmt::format(fmt::runtime(window_text::kSynced), tunnels);
  }
}

// Runs one request through the control API's dispatcher, in memory, and hands the outcome to the
// window thread. Touches no control.
void runRequest(app& a, controlSurface& controls, resultSlot& results, requestKind kind,
                std::string path, std::string method, std::optional<json::Value> payload,
                bool silent) {
  if (path == "restore") {
    // The marked tunnels start on a task of their own, so the restored session shows at once;
    // their runs appear with the next refresh. A restore that failed for a passing reason goes
    // on on that task until the gateway answers; the timer watches the state meanwhile.
    restoreOutcome first = restoreOnce(a);
    if (a.restoreTried) a.restoreTried();
    runTask([&a, first = std::move(first)]() mutable {
      if (keepRestoring(a, std::move(first))) autoStartTunnels(a);
    });
    path = "state";
    method = "GET";
  }
  request r;
  r.method = std::move(method);
  r.path = "/api/" + path;
  responseRecorder w;
  Status err;
  try {
    if (payload) r.body = payload->dump();
  } catch (const json::Value::exception& e) {
    err = Error(e.what());
  }
  if (err.ok()) {
    // In-process: neither the loopback server's guard nor a deadline applies.
    handleAPI(a, w, r);
    err = replyError(w.status, w.body);
  }
  results.put(nativeResult{kind, std::move(path), std::move(w.body), std::move(err), silent});
  controls.postResult();
}

}  // namespace

Status replyError(int status, std::string_view body) {
  if (status < 400) return {};
  std::string text;
  if (Result<json::Value> v = json::parse(body); v.ok() && v.value().is_object()) {
    if (const json::Value* e = json::findKey(v.value(), "error"); e != nullptr && e->is_string()) {
      text = e->get<std::string>();
    }
  }
  return Error(std::move(text));
}

void nativeDesktop::begin(requestKind kind, std::string path, std::string method,
                          std::optional<json::Value> payload, bool silent) {
  if (inFlight_ == 0) {
    focusBefore_.reset();
    userRequest_ = false;
  }
  // Noted before the buttons go off: disabling the focused control takes the focus away. A
  // request begun while a question box had the focus notes nothing; the next one may.
  if (!focusBefore_) focusBefore_ = controls_.focusedControl();
  userRequest_ = userRequest_ || !silent;
  // The restore loads the list as a refresh does.
  if (kind == requestKind::state) lastRefresh_ = std::chrono::steady_clock::now();
  ++inFlight_;
  model_.busy = true;
  updateButtons();
  runTask([&a = app_, &controls = controls_, &results = results_, kind, path = std::move(path),
           method = std::move(method), payload = std::move(payload), silent]() mutable {
    runRequest(a, controls, results, kind, std::move(path), std::move(method), std::move(payload),
               silent);
  });
}

void nativeDesktop::finish(const nativeResult& r) {
  if (inFlight_ > 0) --inFlight_;
  model_.busy = inFlight_ > 0;
  applyResult(r);
  updateButtons();  // on every way out: the buttons follow the new model
  if (!model_.busy) giveFocusBack();
}

void nativeDesktop::giveFocusBack() {
  // A page change, or the user, has put the focus somewhere already: it stays there.
  if (controls_.focusedControl()) return;
  auto usable = [this](std::optional<int> control) {
    return control && controlVisible(model_, *control) && controlEnabled(model_, *control);
  };
  if (usable(focusBefore_)) {
    controls_.focus(*focusBefore_);
  } else if (std::optional<int> first = firstInput(model_.page, usernameFilled());
             userRequest_ && usable(first)) {
    controls_.focus(*first);
  }
  focusBefore_.reset();
  userRequest_ = false;
}

void nativeDesktop::applyResult(const nativeResult& r) {
  // A failure changes nothing but the status line, for silent requests too.
  if (!r.err.ok()) {
    if (r.kind == requestKind::update) updateNotices_.push_back(updateFailedNotice(r.err.text()));
    return setStatus(r.err.text());
  }
  // {"ok":true}: the new program is up and this process ends in a moment.
  if (r.kind == requestKind::update) return setStatus(window_text::kUpdateStarting);
  // The action switched to the logs page before asking.
  if (r.kind == requestKind::logs) return showLogs(r);
  if (r.kind == requestKind::logout) return signedOut();
  if (r.kind == requestKind::check) return showCheck(r);
  if (r.kind == requestKind::folder) return;  // the system's file manager shows it
  applyState(r);
}

void nativeDesktop::showLogs(const nativeResult& r) {
  logsReply reply;
  if (Status s = json::decode(r.data, reply); !s.ok()) return setStatus(s.text());
  std::string text;
  for (size_t i = 0; i < reply.Lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += reply.Lines[i];
  }
  // The route is "tunnels/" + id + "/logs" (tunnelRoute).
  constexpr std::string_view kPrefix = "tunnels/", kSuffix = "/logs";
  std::string tunnel;
  if (r.path.starts_with(kPrefix) && r.path.ends_with(kSuffix)) {
    tunnel = r.path.substr(kPrefix.size(), r.path.size() - kPrefix.size() - kSuffix.size());
  }
  // The newest lines are what a log is opened for. A reload of the same log keeps a view the user
  // scrolled up to; at the end, it follows the new lines.
  const bool reload = logReload_ && !tunnel.empty() && tunnel == logTunnel_;
  // A reload that brought nothing new (the page following its log) leaves the box alone.
  if (reload && text == shownLog_) return;
  const controlSurface::textView before = controls_.textViewOf(id::kLogs);
  controls_.setText(id::kLogs, text);
  if (reload && !before.atEnd) {
    controls_.scrollTextTo(id::kLogs, before.firstLine);
  } else {
    controls_.scrollTextToEnd(id::kLogs);
  }
  logTunnel_ = tunnel;
  shownLog_ = std::move(text);
  if (!r.silent) setStatus(window_text::kLogsSaved);
}

void nativeDesktop::signedOut() {
  // The reply is not read: whatever it holds, nobody is signed in any more.
  model_.state = nativeState{};
  controls_.resetList();
  listed_.clear();
  controls_.setText(id::kLogs, "");
  logTunnel_.clear();
  shownLog_.clear();
  controls_.setText(id::kIdentity, window_text::kNotSignedIn);
  setStatus(window_text::kSignedOut);
  showPage(windowPage::login);
}

void nativeDesktop::applyState(const nativeResult& r) {
  std::string keepID;
  if (const nativeTunnel* t = selected()) keepID = t->ID;

  Result<nativeState> decoded = decodeNativeState(r.data);
  if (!decoded.ok()) return setStatus(decoded.error().text());  // list and page stay as they are
  // A restore that succeeds late is announced as one at start is, though the timer asked.
  const bool lateRestore = !model_.state.User && !model_.state.RestoreRetrying.empty();
  model_.state = std::move(decoded.value());

  // After a create the new tunnel is selected instead of the one that was.
  const bool created = r.kind == requestKind::create;
  refillList(created ? std::string() : keepID, created);
  if (created) resetCreateForm();

  const nativeState& s = model_.state;
  if (s.User) {
    controls_.setText(id::kIdentity, std::string(window_text::kSignedInPrefix) + s.User->Username);
    if (!r.silent || lateRestore) {
      std::string text = successText(r.kind, s.Tunnels.size());
      const nativeTunnel* t = selected();
      setStatus(text.empty() && t != nullptr ? std::string(markText(*t)) : text);
    }
  } else if (r.kind == requestKind::settings) {
    setStatus(window_text::kSettingsSaved);
  } else if (!s.RestoreRetrying.empty()) {
    setStatus(window_text::kRestoreRetrying);
  } else if (s.SessionRefused) {
    setStatus(window_text::kSessionRefusedText);
  } else {
    setStatus(window_text::kSignInToSync);
  }
  if (!s.EngineError.empty()) setStatus(s.EngineError);

  const bool toWorkspace = s.User && (model_.page == windowPage::login || created);
  showPage(toWorkspace ? windowPage::workspace : model_.page);
}

void nativeDesktop::refillList(const std::string& keepID, bool created) {
  // The name as the create endpoint stores it.
  const std::string createdName =
      created ? toLowerUnicode(trimSpace(controls_.text(id::kName))) : "";
  const std::vector<nativeTunnel>& tunnels = model_.state.Tunnels;
  std::vector<std::string> items;
  int target = 0;
  for (size_t i = 0; i < tunnels.size(); ++i) {
    items.push_back(listItem(tunnels[i]));
    // The last match wins.
    if (!keepID.empty() && tunnels[i].ID == keepID) target = static_cast<int>(i);
    if (created && tunnels[i].Name == createdName) target = static_cast<int>(i);
  }
  // The same items as listed: the list is left as it is, scrolled where the user left it (the
  // page's repaint draws the items from the new model). Only a create moves the selection, to the
  // tunnel it made.
  if (items == listed_ && (tunnels.empty() || controls_.listSelection() >= 0)) {
    if (created && controls_.listSelection() != target) controls_.selectListItem(target);
    syncSelection();
    return;
  }
  // A refill keeps the first visible item; selecting scrolls, so the top is put back after it,
  // except after a create, whose new tunnel is shown.
  const int top = controls_.listTopIndex();
  controls_.setListRedraw(false);
  controls_.resetList();
  for (const std::string& item : items) controls_.addListItem(item);
  if (!tunnels.empty()) controls_.selectListItem(target);
  if (!created && top > 0) controls_.setListTopIndex(top);
  controls_.setListRedraw(true);
  listed_ = std::move(items);
  syncSelection();
}

}  // namespace orvane
