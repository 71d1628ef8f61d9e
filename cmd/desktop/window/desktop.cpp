/*
 * Turns window events (keys, clicks, timer ticks, closing) into actions and requests, and keeps
 * the controls in step with model_. Handlers go through action or begin, while showPage and
 * updateButtons push visibility, position and enabled state out through controls_. Results come
 * back through resultSlot, which holds one at a time: put stores it, and resultArrived takes it
 * and passes it to finish. While model_.busy is set, closing, timer requests and log following are
 * held back.
 */
#include "window/desktop.h"

#include <utility>

#include "base/strings.h"
#include "gateway/reconnect.h"
#include "window/messages.h"
#include "window/pages.h"
#include "window/tray.h"

namespace orvane {

namespace id = control_id;

// --- resultSlot ---

void resultSlot::put(nativeResult r) {
  MutexLock lock(mu_);
  // Blocks until the slot is empty, so an untaken result is never overwritten. The wait gives up
  // the lock meanwhile, which lets take get in.
  freed_.wait(mu_, [this]() REQUIRES(mu_) { return !slot_.has_value(); });
  slot_ = std::move(r);
}

std::optional<nativeResult> resultSlot::take() {
  std::optional<nativeResult> r;
  {
    MutexLock lock(mu_);
    // The exchange leaves the slot empty. A plain move would leave the optional engaged, and put
    // would go on waiting.
    r = std::exchange(slot_, std::nullopt);
  }
  freed_.notifyAll();
  return r;
}

// --- nativeDesktop: pages and control states ---

nativeDesktop::nativeDesktop(app& a, controlSurface& controls, double scale)
    : app_(a), controls_(controls) {
  model_.scale = scale;
}

// The list control owns the selection; the model's index is a copy that must be renewed before it
// is used.
void nativeDesktop::syncSelection() { model_.selectedIndex = controls_.listSelection(); }

const nativeTunnel* nativeDesktop::selected() {
  syncSelection();
  return orvane::selected(model_);
}

void nativeDesktop::showPage(windowPage page) {
  // The page is set first because the visibility rules, updateButtons and usernameFilled all read
  // it from the model.
  windowPage old = std::exchange(model_.page, page);
  for (const controlSpec& c : controlTable()) controls_.show(c.id, controlVisible(model_, c));
  logicalRect s = statusLineRect(model_.page);
  controls_.move(id::kStatus, pixelBounds(s.x, s.y, s.width, s.height, model_.scale));
  controls_.invalidate();
  updateButtons();
  // Focus moves last, once the target has its new visibility and enabled state.
  if (std::optional<int> f = focusOnPageChange(old, model_.page, usernameFilled()))
    controls_.focus(*f);
}

bool nativeDesktop::usernameFilled() {
  // Only the login page asks: every other page would read the field for nothing.
  return model_.page == windowPage::login && !trimSpace(controls_.text(id::kUsername)).empty();
}

void nativeDesktop::updateButtons() {
  syncSelection();
  if (std::optional<std::string_view> caption = tokenCaption(model_)) {
    // Written only when it differs, so repeated updates don't set the same caption again.
    if (controls_.text(id::kToken) != *caption) controls_.setText(id::kToken, *caption);
  }
  for (const controlSpec& c : controlTable()) {
    if (hasEnableRule(c.id)) controls_.enable(c.id, controlEnabled(model_, c.id));
  }
}

void nativeDesktop::setStatus(std::string_view text) {
  controls_.setText(id::kStatus, text);
  controls_.invalidate();
}

// --- nativeDesktop: window events ---

void nativeDesktop::started() {
  showPage(windowPage::login);
  begin(requestKind::state, "restore", "");
}

void nativeDesktop::command(int control, int code) {
  if (control == id::kList) {
    if (code == kListSelectionChanged) {
      updateButtons();
      controls_.invalidate();
      // The status line says when the tunnel now selected starts by itself.
      if (const nativeTunnel* t = selected(); t != nullptr && autoStartMarked(*t))
        setStatus(markText(*t));
    }
    // List notifications end here, so their codes are never taken for a button's or an edit
    // field's.
    return;
  }
  if (code == kEditFocusGained || code == kEditFocusLost) controls_.invalidate();
  if (code == kClicked) action(control);
}

bool nativeDesktop::returnKey() {
  switch (model_.page) {
    case windowPage::login:
      action(id::kSignIn);
      return true;
    case windowPage::create: {
      // From a field (or with nothing focused); on a button Enter stays that button's.
      const std::optional<int> f = controls_.focusedControl();
      if (f && *f != id::kName && *f != id::kHost && *f != id::kPort && *f != id::kLocalURL)
        return false;
      action(id::kCreateAndSync);
      return true;
    }
    case windowPage::workspace:
    case windowPage::logs:
    case windowPage::settings:
      return false;
  }
  return false;
}

bool nativeDesktop::escapeKey() {
  switch (model_.page) {
    case windowPage::create:
    case windowPage::logs:
    case windowPage::settings:
      // The key counts as handled but the page stays while a request is running.
      if (model_.busy) return true;
      action(id::kBack);
      return true;
    case windowPage::login:
    case windowPage::workspace:
      return false;
  }
  return false;
}

bool nativeDesktop::deleteKey() {
  // With nothing focused the optional is empty and differs from every id, so the key is not
  // handled.
  if (model_.page != windowPage::workspace || controls_.focusedControl() != id::kList) return false;
  action(id::kDelete);
  return true;
}

bool nativeDesktop::refreshKey() {
  switch (model_.page) {
    case windowPage::workspace:
      action(id::kSync);
      return true;
    case windowPage::logs:
      action(id::kRefreshLog);
      return true;
    case windowPage::login:
    case windowPage::create:
    case windowPage::settings:
      return false;
  }
  return false;
}

bool nativeDesktop::menuKey() {
  return model_.page == windowPage::workspace && controls_.focusedControl() == id::kList &&
         selected() != nullptr;
}

bool nativeDesktop::altDigitKey(int digit) {
  // The range check also guards the array index below: digit 3 reads entry 2, the logs page.
  if (model_.page == windowPage::login || digit < 1 || digit > 4) return false;
  constexpr int kEntries[] = {id::kNavTunnels, id::kNavCreate, id::kNavLogs, id::kNavSettings};
  // As a click: a disabled entry does nothing.
  const int entry = kEntries[digit - 1];
  if (controlEnabled(model_, entry)) action(entry);
  return true;
}

bool nativeDesktop::mayClose() {
  if (!model_.busy) return true;
  setStatus(window_text::kWaitBeforeClosing);
  return false;
}

int nativeDesktop::runningCount() const {
  int n = 0;
  for (const nativeTunnel& t : model_.state.Tunnels) n += runActive(t) ? 1 : 0;
  return n;
}

// Checks for a running request before asking anything, and closes without a question when no
// tunnel runs.
nativeDesktop::closeAnswer nativeDesktop::askToClose(closeFrom from) {
  if (!mayClose()) return closeAnswer::stay;
  (void)followRuns();  // the count as the run table has it now
  const int running = runningCount();
  if (running == 0) return closeAnswer::close;
  const std::string question = std::to_string(running) + std::string(window_text::kRunningWillStop);
  if (from == closeFrom::tray) {
    const size_t a =
        controls_.ask(question, {window_text::kAnswerQuit, window_text::kAnswerCancel});
    // Answers are numbered by their place in the list, so quitting is 0 here but 1 in the longer
    // question below.
    return a == 0 ? closeAnswer::close : closeAnswer::stay;
  }
  switch (controls_.ask(question, {window_text::kAnswerKeepInTray, window_text::kAnswerQuit,
                                   window_text::kAnswerCancel})) {
    case 0:
      return closeAnswer::keepInTray;
    case 1:
      // A request may have begun while the question was open (the timer's refresh).
      return mayClose() ? closeAnswer::close : closeAnswer::stay;
    default:
      return closeAnswer::stay;
  }
}

// Gives the notice on the first call only; the flag is set in the same step.
std::optional<failureNotice> nativeDesktop::keptInTray() {
  if (std::exchange(keptInTrayNoticed_, true)) return std::nullopt;
  return failureNotice{"", std::string(window_text::kKeptInTrayTitle),
                       std::string(window_text::kKeptInTrayText)};
}

bool nativeDesktop::mayStopRunning(std::string_view proceed) {
  (void)followRuns();
  const int running = runningCount();
  if (running == 0) return true;
  return controls_.ask(std::to_string(running) + std::string(window_text::kRunningWillStop),
                       {proceed, window_text::kAnswerCancel}) == 0;
}

// A shown window is due on every call, a hidden one once the interval has fully passed. No earlier
// refresh means due at once, which also keeps the subtraction below from reading an empty value.
bool refreshDue(bool signedIn, bool busy, bool shown,
                std::optional<std::chrono::steady_clock::time_point> lastRefresh,
                std::chrono::steady_clock::time_point now) {
  if (busy || !signedIn) return false;
  if (shown || !lastRefresh) return true;
  return now - *lastRefresh >= kHiddenRefreshInterval;
}

void nativeDesktop::timerTick(bool shown, std::chrono::steady_clock::time_point now) {
  if (model_.busy) return;
  if (!signedIn(model_)) {
    // Reads the state in memory only: the restore's own task asks the gateway.
    if (!model_.state.RestoreRetrying.empty())
      begin(requestKind::state, "state", "GET", std::nullopt, true);
    return;
  }
  // A changed count clears the last refresh time, so even a hidden window refreshes on this tick.
  // A busy tick returns before this, leaving the change to be noticed later.
  if (const uint64_t n = reconnects().notifications(); n != networkSeen_) {
    networkSeen_ = n;
    lastRefresh_.reset();
  }
  if (!refreshDue(true, false, shown, lastRefresh_, now)) return;
  lastRefresh_ = now;
  begin(requestKind::refresh, "refresh", "POST", std::nullopt, true);
}

void nativeDesktop::followLog(bool shown, std::chrono::steady_clock::time_point now) {
  if (!shown || model_.busy || model_.page != windowPage::logs || logTunnel_.empty()) return;
  // Follows only while the view stands at its end, so no reload starts for a reader who has
  // scrolled up.
  if (!signedIn(model_) || !controls_.textViewOf(id::kLogs).atEnd) return;
  if (lastLogFollow_ && now - *lastLogFollow_ < kLogFollowInterval) return;
  std::optional<std::string> route = tunnelRoute(logTunnel_, "/logs");
  if (!route) return;
  // Set after the route is known, so a failed route doesn't use up the interval.
  lastLogFollow_ = now;
  logReload_ = true;
  begin(requestKind::logs, std::move(*route), "GET", std::nullopt, true);
}

void nativeDesktop::windowShown(std::chrono::steady_clock::time_point now) {
  if (!signedIn(model_)) return;
  if (model_.busy) {
    // No request can start now; clearing the time makes the next idle tick refresh, even if the
    // window is hidden again by then.
    lastRefresh_.reset();
    return;
  }
  lastRefresh_ = now;
  begin(requestKind::refresh, "refresh", "POST", std::nullopt, true);
}

void nativeDesktop::resultArrived() {
  // Taking the result frees the slot before finish runs, so a waiting put can go on. An empty slot
  // is ignored.
  if (std::optional<nativeResult> r = results_.take()) finish(*r);
}

}  // namespace orvane
