#include "window/pages.h"

#include <initializer_list>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using idSet = std::set<int>;

idSet unite(std::initializer_list<idSet> parts) {
  idSet all;
  for (const idSet& p : parts) all.insert(p.begin(), p.end());
  return all;
}

const idSet kLoginGroup = {201, 202, 122, 112, 101, 121};
const idSet kShellGroup = {116, 117, 118, 119, 115, 102};
const idSet kShellNoSignOut = {116, 117, 118, 119, 115};
const idSet kWorkspaceGroup = {120, 103, 111, 105, 106, 108, 109, 126, 107, 127};
const idSet kWorkspaceNoList = {120, 103, 105, 106, 108, 109, 126, 107, 127};
const idSet kCreateCommon = {203, 125, 104, 123};
const idSet kHostPort = {204, 205};
const idSet kLocalURLGroup = {206};
const idSet kLogsGroup = {114, 124, 128};
const idSet kSettingsGroup = {207, 208, 110};
const idSet kStatus = {113};

nativeTunnel makeTunnel(std::string protocol, bool revoked, std::string publicHost) {
  nativeTunnel t;
  t.ID = "t-" + protocol;
  t.Name = "tunnel";
  t.Protocol = protocolOfWord(protocol);
  t.TokenRevoked = revoked;
  t.TokenSaved = true;
  t.PublicHost = std::move(publicHost);
  return t;
}

// Builds a model; `tunnels` tunnels of protocol tcp with a public host.
windowModel makeModel(windowPage page, bool signedInUser, bool savedSession, int tunnels,
                      std::string protocol = "tcp") {
  windowModel m;
  m.page = page;
  if (signedInUser) {
    remoteUser user;
    user.Username = "alice";
    m.state.User = user;
  }
  m.state.SavedSession = savedSession;
  for (int i = 0; i < tunnels; ++i)
    m.state.Tunnels.push_back(makeTunnel("tcp", false, "play.example"));
  m.selectedProtocol = protocolOfWord(protocol);
  return m;
}

idSet visibleSet(const windowModel& m) {
  // Turning the ids into a set drops their order, so the creation order of the controls is not
  // checked here.
  std::vector<int> v = visibleControls(m);
  return idSet(v.begin(), v.end());
}

TEST(WindowPages, VisibleControlsPerPageAndModel) {
  struct Case {
    const char* name;
    windowModel model;
    idSet want;
  };
  const Case cases[] = {
      {"login signed out", makeModel(windowPage::login, false, false, 0),
       unite({kLoginGroup, kStatus})},
      {"login hides the shell even signed in with tunnels",
       makeModel(windowPage::login, true, true, 2), unite({kLoginGroup, kStatus})},
      {"workspace with tunnels", makeModel(windowPage::workspace, true, false, 2),
       unite({kShellGroup, kWorkspaceGroup, kStatus})},
      {"workspace without tunnels hides the list", makeModel(windowPage::workspace, true, false, 0),
       unite({kShellGroup, kWorkspaceNoList, kStatus})},
      {"signed out with a saved session keeps sign-out",
       makeModel(windowPage::workspace, false, true, 0),
       unite({kShellGroup, kWorkspaceNoList, kStatus})},
      {"signed out without a saved session hides sign-out",
       makeModel(windowPage::settings, false, false, 0),
       unite({kShellNoSignOut, kSettingsGroup, kStatus})},
      {"create tcp", makeModel(windowPage::create, true, false, 1, "tcp"),
       unite({kShellGroup, kCreateCommon, kHostPort, kStatus})},
      {"create udp", makeModel(windowPage::create, true, false, 1, "udp"),
       unite({kShellGroup, kCreateCommon, kHostPort, kStatus})},
      {"create http", makeModel(windowPage::create, true, false, 1, "http"),
       unite({kShellGroup, kCreateCommon, kLocalURLGroup, kStatus})},
      {"logs", makeModel(windowPage::logs, true, false, 1),
       unite({kShellGroup, kLogsGroup, kStatus})},
      {"settings signed in", makeModel(windowPage::settings, true, false, 1),
       unite({kShellGroup, kSettingsGroup, kStatus})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idSet got = visibleSet(c.model);
    EXPECT_EQ(got, c.want);
    for (const controlSpec& control : controlTable()) {
      EXPECT_EQ(controlVisible(c.model, control.id), got.count(control.id) == 1) << control.id;
    }
  }
  EXPECT_FALSE(controlVisible(makeModel(windowPage::login, false, false, 0), 999));
}

TEST(WindowPages, CreatePageShowsExactlyOneOfHostPortOrURL) {
  for (const char* protocol : {"tcp", "udp", "http", "", "HTTP"}) {
    SCOPED_TRACE(protocol);
    windowModel m = makeModel(windowPage::create, true, false, 0, protocol);
    bool url = controlVisible(m, control_id::kLocalURL);
    EXPECT_EQ(url, std::string(protocol) == "http");
    EXPECT_EQ(controlVisible(m, control_id::kHost), !url);
    EXPECT_EQ(controlVisible(m, control_id::kPort), !url);
  }
}

TEST(WindowPages, StatusLineSitsInTheCardOnLoginOnly) {
  EXPECT_EQ(statusLineRect(windowPage::login), (logicalRect{554, 579, 446, 70}));
  for (windowPage page :
       {windowPage::workspace, windowPage::create, windowPage::logs, windowPage::settings}) {
    SCOPED_TRACE(pageName(page));
    EXPECT_EQ(statusLineRect(page), (logicalRect{244, 712, 844, 36}));
  }
}

TEST(WindowPages, FocusMovesOnlyWhenThePageChanges) {
  struct Case {
    windowPage from;
    windowPage to;
    bool usernameFilled;
    std::optional<int> want;
  };
  const Case cases[] = {
      {windowPage::workspace, windowPage::login, false, control_id::kUsername},
      // A remembered or typed name: the password is what comes next (Enter then signs in).
      {windowPage::workspace, windowPage::login, true, control_id::kPassword},
      {windowPage::login, windowPage::workspace, false, control_id::kList},
      {windowPage::login, windowPage::workspace, true, control_id::kList},
      {windowPage::workspace, windowPage::create, true, control_id::kName},
      {windowPage::workspace, windowPage::logs, false, control_id::kLogs},
      {windowPage::login, windowPage::settings, true, control_id::kServer},
      {windowPage::login, windowPage::login, true,
       std::nullopt},  // re-showing the page keeps the focus
      {windowPage::workspace, windowPage::workspace, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << pageName(c.from) << " -> " << pageName(c.to) << " filled " << c.usernameFilled);
    EXPECT_EQ(focusOnPageChange(c.from, c.to, c.usernameFilled), c.want);
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The controls the enable rules govern: the 22 push buttons and the five account and gateway
// inputs.
const idSet kRuled = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 116, 117, 118, 119,
                      120, 121, 122, 123, 124, 125, 126, 127, 128, 201, 202, 112, 207, 208};
const idSet kAlwaysFree = {116, 119, 121, 123, 128};
const idSet kSignedOutOnly = {101, 110, 122, 201, 202, 112, 207, 208};
// On for any signed-in user. 102 also comes on when signed out with a saved session, so that case
// adds it by hand.
const idSet kSignedIn = {102, 103, 104, 117, 118, 120, 125};
// These need a selected tunnel and ask nothing more of it. Start (105), copy endpoint (108) and
// voice (127) have further conditions, so the cases add them one by one.
const idSet kWithSelection = {106, 107, 109, 124, 126};

windowModel withSelection(nativeTunnel t) {
  windowModel m = makeModel(windowPage::workspace, true, false, 0);
  m.state.Tunnels = {makeTunnel("udp", false, "other.example"), std::move(t)};
  m.selectedIndex = 1;
  return m;
}

idSet enabledSet(const windowModel& m) {
  idSet on;
  for (const controlSpec& c : controlTable()) {
    if (controlEnabled(m, c.id)) on.insert(c.id);
  }
  return on;
}

TEST(WindowButtons, RulesGovernExactlyTheButtonsAndAccountInputs) {
  idSet ruled;
  for (const controlSpec& c : controlTable()) {
    if (hasEnableRule(c.id)) ruled.insert(c.id);
  }
  EXPECT_EQ(ruled, kRuled);
}

TEST(WindowButtons, EnabledControlsPerModel) {
  nativeTunnel ready = makeTunnel("tcp", false, "play.example");
  nativeTunnel revokedVoice = makeTunnel("udp", true, "");
  nativeTunnel disabled = makeTunnel("tcp", false, "play.example");
  disabled.Enabled = false;
  nativeTunnel noToken = makeTunnel("tcp", false, "");
  noToken.TokenSaved = false;
  nativeTunnel upperUDP = makeTunnel("UDP", false, "voice.example");

  windowModel beyond = makeModel(windowPage::workspace, true, false, 2);
  beyond.selectedIndex = 2;
  windowModel signedOutSelected = makeModel(windowPage::workspace, false, false, 2);
  signedOutSelected.selectedIndex = 0;
  windowModel busyIn = withSelection(ready);
  busyIn.busy = true;
  windowModel busyOut = makeModel(windowPage::login, false, true, 0);
  busyOut.busy = true;

  struct Case {
    const char* name;
    windowModel model;
    idSet want;  // among the ruled controls; the others are always enabled
  };
  const Case cases[] = {
      {"signed out", makeModel(windowPage::login, false, false, 0),
       unite({kAlwaysFree, kSignedOutOnly})},
      {"signed out, saved session", makeModel(windowPage::login, false, true, 0),
       unite({kAlwaysFree, kSignedOutOnly, {102}})},
      {"signed in, no selection", makeModel(windowPage::workspace, true, false, 2),
       unite({kAlwaysFree, kSignedIn})},
      {"signed in, index beyond the tunnels", beyond, unite({kAlwaysFree, kSignedIn})},
      {"signed out, a stale selection", signedOutSelected, unite({kAlwaysFree, kSignedOutOnly})},
      {"ready tcp tunnel with a public host", withSelection(ready),
       unite({kAlwaysFree, kSignedIn, kWithSelection, {105, 108}})},
      {"revoked udp tunnel without a public host", withSelection(revokedVoice),
       unite({kAlwaysFree, kSignedIn, kWithSelection, {127}})},
      {"disabled tunnel cannot start", withSelection(disabled),
       unite({kAlwaysFree, kSignedIn, kWithSelection, {108}})},
      {"token not on this machine", withSelection(noToken),
       unite({kAlwaysFree, kSignedIn, kWithSelection})},
      {"voice needs exactly udp", withSelection(upperUDP),
       unite({kAlwaysFree, kSignedIn, kWithSelection, {105, 108}})},
      {"busy, signed in with a selection", busyIn, {}},
      {"busy, signed out with a saved session", busyOut, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idSet on = enabledSet(c.model);
    idSet ruledOn;
    for (int id : on) {
      if (kRuled.count(id)) ruledOn.insert(id);
    }
    EXPECT_EQ(ruledOn, c.want);
    // The list, the log box, the create fields and the static texts are never disabled.
    for (int id : {111, 114, 203, 204, 205, 206, 113, 115}) EXPECT_TRUE(on.count(id)) << id;
  }
}

// Signed out, the sign-out button follows the saved session on every page that shows the shell.
TEST(WindowButtons, SignOutWhileSignedOutFollowsTheSavedSession) {
  for (windowPage page :
       {windowPage::workspace, windowPage::create, windowPage::logs, windowPage::settings}) {
    for (bool saved : {false, true}) {
      SCOPED_TRACE(testing::Message() << pageName(page) << " saved=" << saved);
      windowModel m = makeModel(page, false, saved, 0);
      EXPECT_EQ(controlVisible(m, control_id::kSignOut), saved);
      EXPECT_EQ(controlEnabled(m, control_id::kSignOut), saved);
    }
  }
}

TEST(WindowButtons, SettingsAreReadOnlyWhileSignedIn) {
  windowModel m = makeModel(windowPage::settings, true, false, 0);
  for (int id : {control_id::kServer, control_id::kWebBase, control_id::kSaveSettings}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(controlVisible(m, id));
    EXPECT_FALSE(controlEnabled(m, id));
  }
}

TEST(WindowButtons, TokenCaptionFollowsTheSelectedTunnel) {
  EXPECT_EQ(tokenCaption(withSelection(makeTunnel("tcp", true, ""))), "Cấp token mới");
  EXPECT_EQ(tokenCaption(withSelection(makeTunnel("tcp", false, ""))), "Thu hồi token");

  // No selection, or an index past the end: the caption is left as it is.
  windowModel none = makeModel(windowPage::workspace, true, false, 2);
  EXPECT_EQ(tokenCaption(none), std::nullopt);
  none.selectedIndex = 2;
  EXPECT_EQ(tokenCaption(none), std::nullopt);
}

}  // namespace
}  // namespace orvane
