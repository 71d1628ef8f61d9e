// The accessible tree, as a screen reader would read it, built in memory from the window model
// and the control table; and the changes the host announces.
#include "window/accessible.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window/messages.h"
#include "window/pages.h"
#include "window/scale.h"

namespace orvane {
namespace {

namespace id = control_id;
namespace role = accessible_role;
namespace st = accessible_state;
namespace text = window_text;
using kind = accessibleEvent::kind;
}  // namespace

// googletest finds this printer by argument-dependent lookup, which searches the namespace of
// accessibleEvent itself. Moved into the unnamed namespace it would not be found, and a failed
// vector comparison would print raw bytes. That is why the unnamed namespace is closed before it
// and opened again after it. The kind prints as its number in the enum: focus 0, selection 1,
// nameChange 2, stateChange 3, reorder 4.
void PrintTo(const accessibleEvent& e, std::ostream* os) {
  *os << "{kind " << static_cast<int>(e.what) << ", control " << e.controlId << ", child "
      << e.child << "}";
}

namespace {

nativeTunnel listedTunnel(std::string name, std::string protocol, std::string status = "") {
  nativeTunnel t;
  // The id is built before the next line moves `name` away; in the other order it would read a
  // moved-from string. A tunnel named "voice" gets the id "id-voice", so distinct names give
  // distinct ids.
  t.ID = "id-" + name;
  t.Name = std::move(name);
  t.Protocol = protocolOfWord(protocol);
  t.Status = std::move(status);
  t.LocalHost = "127.0.0.1";
  t.LocalPort = 25565;
  t.TokenSaved = true;
  return t;
}

// A model with a user set counts as signed in, and that is what makes the pages behind the login
// show their own controls. The tunnel list stays empty until the test fills it.
windowModel signedInOn(windowPage page) {
  windowModel m;
  m.page = page;
  remoteUser user;
  user.Username = "alice";
  m.state.User = user;
  return m;
}

// The controls' texts as the host reads them: the table's, with some replaced.
struct controlTexts {
  std::map<int, std::string> texts;
  controlTexts() {
    for (const controlSpec& c : controlTable()) texts[c.id] = std::string(c.text);
  }
  // The lambda keeps a pointer to this object, so the controlTexts must outlive the facts made
  // from it. It looks the text up at call time, and an id missing from the table reads as empty.
  // The remember box is reported as checked in each of these trees, which is where the login
  // test's kChecked comes from.
  accessibleFacts facts(std::optional<int> focused = std::nullopt, int top = 0) const {
    accessibleFacts f;
    f.text = [this](int control) {
      auto it = texts.find(control);
      return it == texts.end() ? std::string() : it->second;
    };
    f.focused = focused;
    f.rememberChecked = true;
    f.listTop = top;
    return f;
  }
};

// One child of the window as a test expects it. The fields are filled by position in the braces
// below, so their order here is part of what those tables mean.
struct expected {
  int id;
  std::uint32_t role;
  std::string name;
  std::string value;
  std::uint32_t state;
};

void expectChildren(const accessibleNode& root, const std::vector<expected>& want) {
  // The size check guards the indexing below. ASSERT_EQ returns from this helper and not from the
  // calling test, so after a mismatch the caller still runs its next lines with the children it
  // found.
  ASSERT_EQ(root.children.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "child " << i << ", control " << want[i].id);
    const accessibleNode& n = root.children[i];
    EXPECT_EQ(n.controlId, want[i].id);
    EXPECT_EQ(n.role, want[i].role);
    EXPECT_EQ(n.name, want[i].name);
    EXPECT_EQ(n.value, want[i].value);
    EXPECT_EQ(n.state, want[i].state);
  }
}

// The state of an enabled edit field, button or box that lacks the focus and any mark; the tables
// below add further bits to it.
constexpr std::uint32_t kTab = st::kFocusable;

// The login page with texts typed in: the children must come in tab order, each with its role,
// name, value and state. The password has a text in the table, yet its value must come out empty
// while its state carries kProtected, so a reader can tell the field's kind without speaking its
// content.
TEST(AccessibleTree, TheLoginPageNamesEveryControlWithItsRoleAndState) {
  windowModel m;  // login, nobody signed in
  controlTexts c;
  c.texts[id::kUsername] = "tùng";
  c.texts[id::kPassword] = "bí mật";
  c.texts[id::kStatus] = "Sai mật khẩu";
  const accessibleNode root = accessibleWindow(m, c.facts(id::kPassword));
  EXPECT_EQ(root.role, role::kClient);
  EXPECT_EQ(root.name, "Portwarren Orvane");
  EXPECT_EQ(root.bounds, (controlBounds{0, 0, 1120, 780}));
  expectChildren(
      root,
      {
          {id::kUsername, role::kText, "Tên tài khoản", "tùng", kTab},
          {id::kPassword, role::kText, "Mật khẩu", "", kTab | st::kFocused | st::kProtected},
          {id::kShowPassword, role::kPushButton, "Hiện", "", kTab},
          {id::kRemember, role::kCheckButton, "Ghi nhớ đăng nhập", "", kTab | st::kChecked},
          {id::kSignIn, role::kPushButton, "Đăng nhập", "", kTab},
          {id::kGatewaySettings, role::kPushButton, std::string(text::kGatewaySettings), "", kTab},
          {id::kStatus, role::kStaticText, "Sai mật khẩu", "", 0},
      });
  // The edit field's bounds are the control's, inset in its frame; the status line sits where
  // the page puts it.
  EXPECT_EQ(root.children[0].bounds, controlPixels(*findControl(id::kUsername), 1.0));
  const logicalRect status = statusLineRect(windowPage::login);
  EXPECT_EQ(root.children.back().bounds,
            pixelBounds(status.x, status.y, status.width, status.height, 1.0));
  // Child 4 is the sign-in button, by the order of the table above; child 0, used below, is the
  // account name field.
  EXPECT_EQ(root.children[4].defaultAction, text::kAccessiblePress);

  // The same model turned busy, read without a focused control: the unavailable bit has to follow
  // from the model alone, since the facts say nothing about which controls are enabled.
  m.busy = true;
  const accessibleNode busy = accessibleWindow(m, c.facts());
  EXPECT_TRUE(busy.children[4].state & st::kUnavailable) << "sign-in is disabled while busy";
  EXPECT_TRUE(busy.children[0].state & st::kUnavailable) << "so are the account fields";
}

// Four tunnels cover the ways a row gets its status: a gateway status, a run going on this
// machine, a revoked token and none of these. The revoked tunnel still has the status "active", so
// the expected "Token thu hồi" shows that revocation wins over it. Tunnels without a public host
// must read the pending text in its place.
TEST(AccessibleTree, TheTunnelListHasOneItemPerTunnelNamedAsItsRowReads) {
  windowModel m = signedInOn(windowPage::workspace);
  nativeTunnel mc = listedTunnel("Minecraft & bạn bè", "tcp", "active");
  mc.PublicHost = "mc.gateway.example:31001";
  nativeTunnel voice = listedTunnel("voice", "udp");
  voice.RunState = runStatus{};
  voice.RunState->Status = runState::running;
  nativeTunnel revoked = listedTunnel("web", "http", "active");
  revoked.TokenRevoked = true;
  revoked.PublicHost = "web.gateway.example";
  m.state.Tunnels = {mc, voice, revoked, listedTunnel("four", "tcp")};
  m.selectedIndex = 1;
  controlTexts c;
  c.texts[id::kIdentity] = "@alice";
  // The list shows three items (278 high, 88 each), from the second on.
  const accessibleNode root = accessibleWindow(m, c.facts(id::kList, 1));
  const accessibleNode* list = accessibleControl(root, id::kList);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role, role::kList);
  EXPECT_EQ(list->name, "DANH SÁCH TUNNEL");
  EXPECT_EQ(list->state, kTab | st::kFocused);
  ASSERT_EQ(list->children.size(), 4u);
  const std::string names[] = {
      "Minecraft & bạn bè, TCP, Đang online, mc.gateway.example:31001",
      "voice, UDP, Đang chạy, Gateway chưa cấp endpoint",
      "web, HTTP, Token thu hồi, web.gateway.example",
      "four, TCP, Chưa kết nối, Gateway chưa cấp endpoint",
  };
  // Each item can be selected and focused. Item 0 lies above the first visible item, 1, and so is
  // off screen; item 1 is the selected one and also carries the focus because the list itself has
  // it.
  const std::uint32_t item = st::kSelectable | st::kFocusable;
  const std::uint32_t states[] = {item | st::kOffscreen, item | st::kSelected | st::kFocused, item,
                                  item};
  const controlBounds b = controlPixels(*findControl(id::kList), 1.0);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list->children[i].role, role::kListItem);
    EXPECT_EQ(list->children[i].name, names[i]);
    EXPECT_EQ(list->children[i].state, states[i]);
    // The row counts from the first visible item, so with the list's top at 1 the four items get
    // the rows -1, 0, 1 and 2. Item 0 therefore has bounds one item height above the list,
    // matching its off-screen state.
    const int row = static_cast<int>(i) - 1;
    EXPECT_EQ(list->children[i].bounds,
              (controlBounds{b.x, b.y + row * measuredItemHeight(true, 1.0), b.width,
                             measuredItemHeight(true, 1.0)}));
  }
  EXPECT_EQ(accessibleControl(root, id::kIdentity)->name, "@alice");
  // The navigation column, then the page's own controls, in tab order.
  EXPECT_EQ(root.children.front().controlId, id::kNavTunnels);
  EXPECT_EQ(accessibleControl(root, id::kUsername), nullptr) << "the login page's are hidden";
}

// The chooser is a button whose caption is the chosen protocol, so its name must come from its
// label and the caption must go into the value. The edit fields depend on the model's protocol:
// tcp has name, port and host, while http has name and local URL.
TEST(AccessibleTree, TheProtocolChooserIsNamedByItsLabelAndTheFieldsFollowTheProtocol) {
  struct Case {
    const char* protocol;
    const char* caption;
    std::vector<int> fields;
  };
  const Case cases[] = {
      {"tcp", "TCP", {id::kName, id::kPort, id::kHost}},
      {"http", "HTTP", {id::kName, id::kLocalURL}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.protocol);
    windowModel m = signedInOn(windowPage::create);
    m.selectedProtocol = protocolOfWord(k.protocol);
    controlTexts c;
    c.texts[id::kProtocol] = k.caption;
    const accessibleNode root = accessibleWindow(m, c.facts(id::kName));
    const accessibleNode* chooser = accessibleControl(root, id::kProtocol);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->role, role::kPushButton);
    EXPECT_EQ(chooser->name, "Giao thức");
    EXPECT_EQ(chooser->value, k.caption);
    // Collects the edit fields in the order of the children, so the comparison checks both which
    // fields are shown and their tab order.
    std::vector<int> fields;
    for (const accessibleNode& n : root.children) {
      if (n.role == role::kText) fields.push_back(n.controlId);
    }
    EXPECT_EQ(fields, k.fields) << "in tab order, the shown ones only";
    EXPECT_EQ(accessibleControl(root, id::kName)->state, kTab | st::kFocused);
  }
}

// Every control shown on any page has a name a reader can say (the status line only once it
// says something) and one of the roles a reader knows.
TEST(AccessibleTree, EveryControlShownOnEveryPageIsNamed) {
  // Runs each page with each protocol, fifteen trees in all, because the protocol changes which
  // fields the create page shows. The status line gets a text first, since without one its name
  // would be empty and the name check below would fail on it.
  for (windowPage page : {windowPage::login, windowPage::workspace, windowPage::create,
                          windowPage::logs, windowPage::settings}) {
    for (const char* protocol : {"tcp", "udp", "http"}) {
      windowModel m = signedInOn(page);
      m.state.SavedSession = true;
      m.state.Tunnels = {listedTunnel("a", "tcp")};
      m.selectedProtocol = protocolOfWord(protocol);
      controlTexts c;
      c.texts[id::kStatus] = "x";
      const accessibleNode root = accessibleWindow(m, c.facts());
      EXPECT_EQ(root.children.size(), visibleControls(m).size());
      for (const accessibleNode& n : root.children) {
        SCOPED_TRACE(testing::Message() << pageName(page) << " " << protocol << " " << n.controlId);
        EXPECT_FALSE(n.name.empty());
        EXPECT_TRUE(n.role == role::kText || n.role == role::kPushButton ||
                    n.role == role::kCheckButton || n.role == role::kList ||
                    n.role == role::kStaticText);
        EXPECT_GT(n.bounds.width, 0);
      }
    }
  }
}

// Each case changes a copy of one starting state and compares the events in full, order included.
// Both trees are read with the focus on the list, so a moved selection must also give a focus
// event. Item events carry the index plus one: the second tunnel, index 1, is child 2, while child
// 0 means the control itself.
TEST(AccessibleChanges, StatusNamesSelectionStatesAndARefilledList) {
  windowModel m = signedInOn(windowPage::workspace);
  m.state.Tunnels = {listedTunnel("a", "tcp", "active"), listedTunnel("b", "udp")};
  m.selectedIndex = 0;
  controlTexts c;
  const accessibleNode before = accessibleWindow(m, c.facts(id::kList));
  EXPECT_TRUE(accessibleChanges(before, before).empty());

  struct Case {
    const char* name;
    std::function<void(windowModel&, controlTexts&)> change;
    std::vector<accessibleEvent> events;
  };
  // A started tunnel changes the text of its row, so it shows up as a name change of the item. A
  // longer list gives one reorder event and no events per item. While busy the list stays out of
  // the events, as its own state does not change.
  const Case cases[] = {
      {"the status line speaks",
       [](windowModel&, controlTexts& t) { t.texts[id::kStatus] = text::kStarted; },
       {{kind::nameChange, id::kStatus, 0}}},
      {"a tunnel starts: its item's name says so",
       [](windowModel& w, controlTexts&) {
         w.state.Tunnels[1].RunState = runStatus{};
         w.state.Tunnels[1].RunState->Status = runState::running;
       },
       {{kind::nameChange, id::kList, 2}}},
      {"the selection moves",
       [](windowModel& w, controlTexts&) { w.selectedIndex = 1; },
       // The voice button is the selected UDP tunnel's.
       {{kind::selection, id::kList, 2},
        {kind::focus, id::kList, 2},
        {kind::stateChange, id::kVoice, 0}}},
      {"a tunnel more",
       [](windowModel& w, controlTexts&) { w.state.Tunnels.push_back(listedTunnel("c", "tcp")); },
       {{kind::reorder, id::kList, 0}}},
      {"busy: the buttons become unavailable",
       [](windowModel& w, controlTexts&) { w.busy = true; },
       {{kind::stateChange, id::kNavTunnels, 0},
        {kind::stateChange, id::kNavCreate, 0},
        {kind::stateChange, id::kNavLogs, 0},
        {kind::stateChange, id::kNavSettings, 0},
        {kind::stateChange, id::kSignOut, 0},
        {kind::stateChange, id::kCreate, 0},
        {kind::stateChange, id::kSync, 0},
        {kind::stateChange, id::kStart, 0},
        {kind::stateChange, id::kStop, 0},
        {kind::stateChange, id::kViewLog, 0},
        {kind::stateChange, id::kToken, 0},
        {kind::stateChange, id::kDelete, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Model and texts are copied for each case, so that one case's change does not leak into the
    // next and `before` stays the common starting point.
    windowModel after = m;
    controlTexts t = c;
    k.change(after, t);
    EXPECT_EQ(accessibleChanges(before, accessibleWindow(after, t.facts(id::kList))), k.events);
  }
}

}  // namespace
}  // namespace orvane
