#include "window/pages.h"

#include "window/messages.h"

namespace orvane {

namespace {

namespace id = control_id;

// The style is masked down to its button type before the comparison, so unrelated style bits
// cannot spoil the match.
bool isPushButton(const controlSpec& c) {
  return c.className == "BUTTON" &&
         (c.style & control_style::kButtonType) == control_style::kOwnerDraw;
}

bool isAccountInput(int control) {
  return control == id::kUsername || control == id::kPassword || control == id::kRemember ||
         control == id::kServer || control == id::kWebBase;
}

// Whether a control of the group is shown on the page.
bool groupShown(pageGroup group, windowPage page) {
  switch (group) {
    case pageGroup::common:
      return true;
    case pageGroup::shell:
      return page != windowPage::login;
    case pageGroup::login:
    case pageGroup::workspace:
    case pageGroup::create:
    case pageGroup::logs:
    case pageGroup::settings:
      return group == groupOf(page);
  }
  return false;
}

}  // namespace

bool controlVisible(const windowModel& m, const controlSpec& c) {
  if (!groupShown(c.group, m.page)) return false;
  bool http = m.selectedProtocol == tunnelProtocol::http;
  switch (c.id) {
    case id::kSignOut:
      return signedIn(m) || m.state.SavedSession;
    case id::kList:
      return !m.state.Tunnels.empty();
    case id::kLocalURL:
      return http;
    case id::kHost:
    case id::kPort:
      return !http;
    default:
      return true;
  }
}

bool controlVisible(const windowModel& m, int control) {
  const controlSpec* c = findControl(control);
  return c != nullptr && controlVisible(m, *c);
}

std::vector<int> visibleControls(const windowModel& m) {
  std::vector<int> ids;
  for (const controlSpec& c : controlTable()) {
    if (controlVisible(m, c)) ids.push_back(c.id);
  }
  return ids;
}

logicalRect statusLineRect(windowPage page) {
  if (page == windowPage::login) return {554, 579, 446, 70};
  return {244, 712, 844, 36};
}

int firstInput(windowPage page, bool usernameFilled) {
  switch (page) {
    case windowPage::login:
      // With the name there already, the next thing to type is the password.
      return usernameFilled ? id::kPassword : id::kUsername;
    case windowPage::workspace:
      return id::kList;
    case windowPage::create:
      return id::kName;
    case windowPage::logs:
      return id::kLogs;
    case windowPage::settings:
      return id::kServer;
  }
  return id::kUsername;
}

std::optional<int> focusOnPageChange(windowPage oldPage, windowPage newPage, bool usernameFilled) {
  if (oldPage == newPage) return std::nullopt;
  return firstInput(newPage, usernameFilled);
}

bool hasEnableRule(int control) {
  if (isAccountInput(control)) return true;
  const controlSpec* c = findControl(control);
  return c != nullptr && isPushButton(*c);
}

bool controlEnabled(const windowModel& m, int control) {
  if (!hasEnableRule(control)) return true;
  if (m.busy) return false;
  bool in = signedIn(m);
  if (isAccountInput(control)) return !in;

  const nativeTunnel* t = in ? selected(m) : nullptr;
  switch (control) {
    case id::kSignIn:
    case id::kSaveSettings:
    case id::kShowPassword:
      return !in;
    case id::kSignOut:
      return in || m.state.SavedSession;
    case id::kSync:
    case id::kCreateAndSync:
    case id::kNavCreate:
    case id::kNavLogs:
    case id::kCreate:
    case id::kProtocol:
      return in;
    case id::kStop:
    case id::kDelete:
    case id::kViewLog:
    case id::kRefreshLog:
    case id::kToken:
      return t != nullptr;
    case id::kStart:
      return t != nullptr && canStart(*t);
    case id::kCopyEndpoint:
      return t != nullptr && !t->PublicHost.empty();
    case id::kVoice:
      return t != nullptr && t->Protocol == tunnelProtocol::udp;
    case id::kNavTunnels:
    case id::kNavSettings:
    case id::kGatewaySettings:
    case id::kBack:
    case id::kOpenLogFolder:
      return true;
    default:
      return false;  // a push button the table does not know: keep it off
  }
}

std::optional<std::string_view> tokenCaption(const windowModel& m) {
  // Unlike the enable rule, this does not ask for a user: a selection left after sign-out still
  // yields a caption.
  const nativeTunnel* t = selected(m);
  if (t == nullptr) return std::nullopt;
  return t->TokenRevoked ? window_text::kNewToken : window_text::kRevokeToken;
}

}  // namespace orvane
