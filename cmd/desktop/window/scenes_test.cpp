// The scenes' tests. A scene whose whole operation list is the expectation is pinned by a
// reviewed listing, one drawing operation per line, in window/testdata/scenes/<scene>.txt; a
// difference fails with the differing lines. After an intended change of a scene, run
//     ORVANE_UPDATE_GOLDEN=1 build/linux/bin/desktop_tests --gtest_filter='SceneListings.*'
// which rewrites the listings, then review their diff and commit it with the change. The layout
// checks hold every scene to the client area at each screen's scale, and the tests by rule pin
// what a listing would hide among its lines (colours per state, counts, truncation, focus).
#include "window/scenes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "window/controls.h"
#include "window/pages.h"
#include "window/scale.h"

namespace orvane {
namespace {

constexpr double kSmallScreen = 640.0 / 780;  // a 1280 × 720 screen

// One operation per line, newlines inside texts written as "\n": a failing comparison shows a
// line diff of the scene.
std::string listing(const std::vector<drawOp>& ops) {
  std::string out;
  for (const drawOp& op : ops) {
    std::ostringstream os;
    os << op;
    for (char c : os.str()) {
      if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    out += '\n';
  }
  return out;
}
std::string listing(const drawList& d) { return listing(d.ops()); }

const textOp& textAt(const drawList& d, std::size_t i) { return std::get<textOp>(d.ops().at(i)); }

nativeTunnel tunnel(std::string name, std::string protocol, std::string status = "") {
  nativeTunnel t;
  t.ID = "id-" + name;
  t.Name = std::move(name);
  t.Protocol = protocolOfWord(protocol);
  t.Status = std::move(status);
  t.LocalHost = "127.0.0.1";
  t.LocalPort = 25565;
  t.TokenSaved = true;
  return t;
}

// A run in the state the word names, as the window reads it from the state document.
runStatus runIn(std::string_view word) {
  runStatus r;
  r.Status = runStateOfWord(word);
  return r;
}

windowModel onPage(windowPage page, double scale = 1.0) {
  windowModel m;
  m.page = page;
  m.scale = scale;
  return m;
}

windowModel signedInOn(windowPage page) {
  windowModel m = onPage(page);
  remoteUser user;
  user.Username = "alice";
  m.state.User = user;
  return m;
}

// Three tunnels: one online and running, one starting, one whose status word is not "active".
windowModel countedTunnels() {
  windowModel m = signedInOn(windowPage::workspace);
  nativeTunnel a = tunnel("a", "tcp", "active");
  a.RunState = runIn("running");
  nativeTunnel b = tunnel("b", "udp", "");
  b.RunState = runIn("starting");
  m.state.Tunnels = {a, b, tunnel("c", "http", "Active")};
  return m;
}

windowModel creating(std::string protocol) {
  windowModel m = signedInOn(windowPage::create);
  m.selectedProtocol = protocolOfWord(protocol);
  return m;
}

windowModel logsOf(int selectedIndex) {
  windowModel m = signedInOn(windowPage::logs);
  m.state.Tunnels = {tunnel("Mc & co", "tcp"), tunnel("voice", "udp")};
  m.selectedIndex = selectedIndex;
  return m;
}

// Windows' "High Contrast Black" scheme, as GetSysColor answers it.
constexpr systemColours kHighContrastBlack{0x000000, 0xFFFFFF, 0x1AEBFF, 0x000000,
                                           0x000000, 0xFFFFFF, 0x3FF23F};

windowModel inHighContrast(windowModel m) {
  m.highContrast = kHighContrastBlack;
  return m;
}

constexpr nativeRect kClient{0, 0, 1120, 780};
constexpr std::size_t kHeaderOps = 13;  // sidebar and header, on every page but "login"

// ---- Scenes ----------------------------------------------------------------------------------

// Every logical edge converts on its own, so widths are not simply scaled widths.
TEST(SceneLogin, ScalesEdgeByEdgeOnASmallScreen) {
  windowModel m = onPage(windowPage::login, kSmallScreen);
  drawList d = paintScene(m, {0, 0, 918, 640}, std::nullopt);
  ASSERT_EQ(d.ops().size(), 20u);
  EXPECT_EQ(std::get<fillOp>(d.ops()[0]).rect, (nativeRect{0, 0, 918, 640}));
  EXPECT_EQ(textAt(d, 7).rect, (nativeRect{39, 188, 324, 334}));  // hero
  EXPECT_EQ(d.ops()[12],
            drawOp(boxOp{{421, 116, 853, 551}, palette::kWhite, palette::kBorder, 18}));
  // No field has the focus: both frames are unfocused.
  EXPECT_EQ(d.ops()[18], drawOp(boxOp{{454, 261, 820, 301}, palette::kWhite, palette::kBorder, 8}));
  EXPECT_EQ(d.ops()[19], drawOp(boxOp{{454, 336, 820, 375}, palette::kWhite, palette::kBorder, 8}));
}

// Online counts the exact gateway word "active"; running counts runs that are up, not starting.
TEST(SceneWorkspace, CardsCountTotalOnlineAndRunningTunnels) {
  windowModel m = countedTunnels();
  drawList d = paintWorkspace(m);
  EXPECT_EQ(textAt(d, kHeaderOps + 2).text, "3");
  EXPECT_EQ(textAt(d, kHeaderOps + 5).text, "1");
  EXPECT_EQ(textAt(d, kHeaderOps + 8).text, "1");
  EXPECT_EQ(textAt(d, kHeaderOps + 11).text, "3 kết nối");

  // A tunnel can count as online and as running at once; a revoked token still counts online.
  nativeTunnel both = tunnel("d", "tcp", "active");
  both.RunState = runIn("running");
  both.TokenRevoked = true;
  m.state.Tunnels = {both, both};
  d = paintWorkspace(m);
  EXPECT_EQ(textAt(d, kHeaderOps + 2).text, "2");
  EXPECT_EQ(textAt(d, kHeaderOps + 5).text, "2");
  EXPECT_EQ(textAt(d, kHeaderOps + 8).text, "2");
}

TEST(SceneWorkspace, EngineStateLine) {
  struct Case {
    const char* name;
    bool ready;
    std::string error;
    std::string_view text;
    std::uint32_t colour;
  };
  const Case cases[] = {
      {"preparing", false, "", "Đang chuẩn bị...", 0xA9C6C7},
      {"ready", true, "", "Sẵn sàng kết nối", 0xB3E9D7},
      {"failed", false, "engine: download failed", "Cần kiểm tra", 0xECA8A1},
      {"failure outranks ready", true, "engine: version too old", "Cần kiểm tra", 0xECA8A1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowModel m = signedInOn(windowPage::settings);
    m.state.EngineReady = c.ready;
    m.state.EngineError = c.error;
    drawList d = paintWorkspace(m);
    EXPECT_EQ(d.ops().at(8), drawOp(textOp{{36, 550, 172, 574},
                                           std::string(c.text),
                                           c.colour,
                                           fontRole::small,
                                           text_format::kSingleLine}));
  }
}

// The heading follows the page.
TEST(SceneWorkspace, PageTitlesAndSubtitles) {
  struct Case {
    windowPage page;
    std::string_view title;
    std::string_view subtitle;
  };
  const Case cases[] = {
      {windowPage::logs, "Nhật ký kết nối",
       "Log engine của tunnel đang chọn, không hiển thị token đăng nhập."},
      {windowPage::create, "Tạo tunnel mới",
       "Chọn dịch vụ local. Token sẽ được cấp và đồng bộ tự động."},
      {windowPage::settings, "Cấu hình gateway",
       "Địa chỉ tunnel và Web API được lưu trên máy này."},
      {windowPage::workspace, "Tunnel của bạn", "Quản lý các kết nối từ máy local đến gateway."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pageName(c.page));
    drawList d = paintWorkspace(signedInOn(c.page));
    EXPECT_EQ(textAt(d, 11).text, c.title);
    EXPECT_EQ(textAt(d, 12).text, c.subtitle);
  }
}

TEST(SceneLogs, PanelNamesTheSelectedTunnel) {
  struct Case {
    const char* name;
    int selectedIndex;
    std::string_view title;
  };
  const Case cases[] = {
      {"udp tunnel selected", 1, "voice / UDP"},
      {"tcp tunnel selected", 0, "Mc & co / TCP"},
      {"nothing selected", -1, "Chưa chọn tunnel"},
      {"index past the tunnels", 2, "Chưa chọn tunnel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drawList d = paintScene(logsOf(c.selectedIndex), kClient, control_id::kLogs);
    EXPECT_EQ(textAt(d, 1 + kHeaderOps + 1).text, c.title);
  }
}

// Only the frames of the page's own fields appear, whichever control has the focus.
TEST(SceneFieldFrames, OnlyThePagesFieldsAreFramed) {
  struct Case {
    windowPage page;
    std::size_t frames;
  };
  const Case cases[] = {{windowPage::login, 2},
                        {windowPage::workspace, 0},
                        {windowPage::create, 3},
                        {windowPage::logs, 0},
                        {windowPage::settings, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(pageName(c.page));
    windowModel m = onPage(c.page);
    drawList d = paintScene(m, kClient, control_id::kServer);
    std::size_t frames = 0;
    for (const drawOp& op : d.ops()) {
      const boxOp* b = std::get_if<boxOp>(&op);
      if (b != nullptr && b->rect.Bottom - b->rect.Top == 48 && b->corner == 10) ++frames;
    }
    EXPECT_EQ(frames, c.frames);
  }
}

// ---- Owner-drawn buttons -----------------------------------------------------------------------

ownerDrawItem button(int id, std::string caption, nativeRect rect, std::uint32_t state = 0) {
  ownerDrawItem item;
  item.ctlType = kOwnerDrawButton;
  item.ctlID = id;
  item.itemState = state;
  item.rect = rect;
  item.caption = std::move(caption);
  return item;
}

TEST(SceneButton, CellColoursAndStatesByButton) {
  using namespace item_state;
  constexpr nativeRect r{0, 0, 160, 44};
  constexpr nativeRect inset{16, 0, 160, 44};
  struct Case {
    const char* name;
    int id;
    windowPage page;
    std::uint32_t state;
    bool revokedSelected;  // a tunnel with a revoked token is selected
    std::uint32_t cell, fill, border, text;
    bool menuRow;  // left aligned, 16 units in
  };
  const Case cases[] = {
      {"primary", 101, windowPage::login, 0, false, 0xFFFFFF, 0x138C77, 0x138C77, 0xFFFFFF, false},
      {"primary pressed", 101, windowPage::login, kSelected, false, 0xFFFFFF, 0xE8F5EF, 0x138C77,
       0x138C77, false},
      {"primary disabled", 104, windowPage::create, kDisabled, false, 0xFFFFFF, 0xF5F7F6, 0xDFE8E4,
       0xA5B5AF, false},
      {"disabled wins over pressed", 105, windowPage::workspace, kDisabled | kSelected, false,
       0xF5F7F6, 0xF5F7F6, 0xDFE8E4, 0xA5B5AF, false},
      {"primary on the page", 120, windowPage::workspace, 0, false, 0xF5F7F6, 0x138C77, 0x138C77,
       0xFFFFFF, false},
      {"primary on a card", 110, windowPage::settings, 0, false, 0xFFFFFF, 0x138C77, 0x138C77,
       0xFFFFFF, false},
      {"default", 103, windowPage::workspace, 0, false, 0xF5F7F6, 0xFFFFFF, 0xDFE8E4, 0x173C40,
       false},
      {"default pressed", 106, windowPage::workspace, kSelected, false, 0xF5F7F6, 0xE8F5EF,
       0xDFE8E4, 0x138C77, false},
      {"default on a card", 123, windowPage::create, 0, false, 0xFFFFFF, 0xFFFFFF, 0xDFE8E4,
       0x173C40, false},
      {"on the log panel", 124, windowPage::logs, 0, false, 0x15383C, 0xFFFFFF, 0xDFE8E4, 0x173C40,
       false},
      {"danger", 107, windowPage::workspace, 0, false, 0xF5F7F6, 0xFAECE9, 0xFAECE9, 0xBA4949,
       false},
      {"token, nothing selected", 126, windowPage::workspace, 0, false, 0xF5F7F6, 0xFAECE9,
       0xFAECE9, 0xBA4949, false},
      {"token, revoked selected", 126, windowPage::workspace, 0, true, 0xF5F7F6, 0x138C77, 0x138C77,
       0xFFFFFF, false},
      {"token, revoked, disabled", 126, windowPage::workspace, kDisabled, true, 0xF5F7F6, 0xF5F7F6,
       0xDFE8E4, 0xA5B5AF, false},
      {"gateway link", 121, windowPage::login, 0, false, 0xF5F7F6, 0xF5F7F6, 0xF5F7F6, 0x718582,
       false},
      {"show-password link", 122, windowPage::login, 0, false, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
       0x718582, false},
      {"sidebar, current page", 116, windowPage::workspace, 0, false, 0x12383E, 0x245057, 0x245057,
       0xFFFFFF, true},
      {"sidebar, other page", 117, windowPage::workspace, 0, false, 0x12383E, 0x12383E, 0x12383E,
       0xA9C6C7, true},
      {"sidebar logs, current", 118, windowPage::logs, 0, false, 0x12383E, 0x245057, 0x245057,
       0xFFFFFF, true},
      {"sidebar settings, current", 119, windowPage::settings, 0, false, 0x12383E, 0x245057,
       0x245057, 0xFFFFFF, true},
      {"sidebar disabled", 118, windowPage::workspace, kDisabled, false, 0x12383E, 0x12383E,
       0x12383E, 0x587A7C, true},
      {"sidebar pressed", 117, windowPage::workspace, kSelected, false, 0x12383E, 0xE8F5EF,
       0x12383E, 0x138C77, true},
      {"sign-out", 102, windowPage::workspace, 0, false, 0x12383E, 0x12383E, 0x12383E, 0xECA8A1,
       true},
      {"sign-out disabled", 102, windowPage::workspace, kDisabled, false, 0x12383E, 0xF5F7F6,
       0xDFE8E4, 0xA5B5AF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowModel m = signedInOn(c.page);
    nativeTunnel t = tunnel("a", "tcp");
    t.TokenRevoked = true;
    if (c.revokedSelected) {
      m.state.Tunnels = {t};
      m.selectedIndex = 0;
    }
    const std::vector<drawOp> want = {
        fillOp{r, c.cell},
        boxOp{r, c.fill, c.border, 10},
        textOp{c.menuRow ? inset : r, "Caption", c.text, fontRole::strong,
               c.menuRow ? text_format::kLeftLineCentred : text_format::kCentred},
    };
    EXPECT_EQ(listing(drawItem(m, button(c.id, "Caption", r, c.state))), listing(want));
  }
}

TEST(SceneButton, ProtocolChooserHasAnInsetLabelAndAChevron) {
  struct Case {
    double scale;
    nativeRect rect;
    std::int32_t inset;
    std::int32_t corner;
    std::vector<nativePoint> chevron;  // offsets of 4 and 2 pixels at every scale
  };
  const Case cases[] = {
      {1.0, {0, 0, 240, 48}, 16, 10, {{216, 22}, {220, 26}, {224, 22}}},
      {kSmallScreen, {0, 0, 196, 39}, 13, 8, {{176, 17}, {180, 21}, {184, 17}}},
      {1.0, {5, 10, 245, 59}, 16, 10, {{221, 32}, {225, 36}, {229, 32}}},  // (10 + 59) / 2 = 34
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    windowModel m = signedInOn(windowPage::create);
    m.scale = c.scale;
    const nativeRect& r = c.rect;
    const std::vector<drawOp> want = {
        fillOp{r, 0xFFFFFF},
        boxOp{r, 0xFFFFFF, 0xDFE8E4, c.corner},
        textOp{{r.Left + c.inset, r.Top, r.Right, r.Bottom},
               "UDP",
               0x173C40,
               fontRole::strong,
               text_format::kLeftLineCentred},
        polylineOp{c.chevron, 0x718582},
    };
    EXPECT_EQ(listing(drawItem(m, button(control_id::kProtocol, "UDP", r))), listing(want));
  }
}

// The focus rectangle lies 4 pixels inside the button, around its whole label: for menu rows,
// whose text starts 16 units in, and for the protocol chooser, it must not run through the text.
TEST(SceneButton, FocusRectangleSurroundsTheLabelInsideTheButton) {
  struct Case {
    const char* name;
    int id;
    double scale;
    nativeRect rect;
    nativeRect focus;
  };
  const Case cases[] = {
      {"centred button", 101, 1.0, {0, 0, 446, 44}, {4, 4, 442, 40}},
      {"sidebar entry", 119, 1.0, {0, 0, 172, 44}, {4, 4, 168, 40}},
      {"sidebar entry, small screen", 119, kSmallScreen, {0, 0, 141, 36}, {4, 4, 137, 32}},
      {"sign-out", 102, kSmallScreen, {0, 0, 141, 36}, {4, 4, 137, 32}},
      {"protocol chooser", control_id::kProtocol, 1.0, {0, 0, 240, 48}, {4, 4, 236, 44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowModel m =
        signedInOn(c.id == control_id::kProtocol ? windowPage::create : windowPage::workspace);
    m.scale = c.scale;
    drawList d = drawItem(
        m, button(c.id, "04   Cấu hình", c.rect, item_state::kFocus | item_state::kSelected));
    ASSERT_FALSE(d.ops().empty());
    EXPECT_EQ(d.ops().back(), drawOp(focusRectOp{c.focus}));
    // A left-aligned label starts right of the rectangle's left edge, a centred one is centred
    // in a rectangle the focus rectangle lies inside: the dotted line passes beside the text.
    for (const drawOp& op : d.ops()) {
      if (const auto* t = std::get_if<textOp>(&op)) {
        if (t->format == text_format::kLeftLineCentred) {
          EXPECT_GT(t->rect.Left, c.focus.Left + 4) << t->text;
        } else {
          EXPECT_EQ(t->rect, c.rect) << t->text;
        }
      }
    }
  }

  // The chooser's focus comes after its chevron.
  windowModel m = signedInOn(windowPage::create);
  drawList d =
      drawItem(m, button(control_id::kProtocol, "TCP", {0, 0, 240, 48}, item_state::kFocus));
  ASSERT_EQ(d.ops().size(), 5u);
  EXPECT_TRUE(std::holds_alternative<polylineOp>(d.ops()[3]));
  EXPECT_EQ(d.ops()[4], drawOp(focusRectOp{{4, 4, 236, 44}}));
}

TEST(SceneButton, OtherOwnerDrawnKindsDrawNothing) {
  windowModel m = signedInOn(windowPage::workspace);
  ownerDrawItem item = button(101, "x", {0, 0, 10, 10});
  item.ctlType = 1;  // ODT_MENU
  EXPECT_TRUE(drawItem(m, item).ops().empty());
}

// ---- Tunnel list items -------------------------------------------------------------------------

ownerDrawItem listItem(std::uint32_t index, nativeRect rect, std::uint32_t state = 0) {
  ownerDrawItem item;
  item.ctlType = kOwnerDrawListBox;
  item.ctlID = control_id::kList;
  item.itemID = index;
  item.itemState = state;
  item.rect = rect;
  return item;
}

drawOp d7(const drawList& d) { return d.ops().size() > 7 ? d.ops()[7] : drawOp{}; }

TEST(SceneTunnelItem, StatusPill) {
  struct Case {
    const char* name;
    std::string status;
    bool revoked;
    std::optional<bool> enabled;
    std::optional<std::string> run;
    std::string_view text;
    std::uint32_t fill, colour;
    std::optional<bool> localOK = std::nullopt;
  };
  const Case cases[] = {
      {"disabled", "active", true, false, "running", "Đã vô hiệu hóa", 0xFAECE9, 0xBA4949},
      {"revoked", "active", true, std::nullopt, "running", "Token thu hồi", 0xFAECE9, 0xBA4949},
      {"revoked, enabled", "", true, true, std::nullopt, "Token thu hồi", 0xFAECE9, 0xBA4949},
      {"online", "active", false, std::nullopt, "running", "Đang online", 0xD4EEDB, 0x278456},
      {"online, enabled", "active", false, true, std::nullopt, "Đang online", 0xD4EEDB, 0x278456},
      {"running", "offline", false, std::nullopt, "running", "Đang chạy", 0xD4EEDB, 0x278456},
      {"starting", "", false, std::nullopt, "starting", "Chưa kết nối", 0xEDF1EE, 0x718582},
      {"status word is exact", "Active", false, std::nullopt, std::nullopt, "Chưa kết nối",
       0xEDF1EE, 0x718582},
      {"run word is exact", "", false, std::nullopt, "Running", "Chưa kết nối", 0xEDF1EE, 0x718582},
      {"nothing", "", false, std::nullopt, std::nullopt, "Chưa kết nối", 0xEDF1EE, 0x718582},
      {"online, local service off", "active", false, std::nullopt, "running", "Local chưa chạy",
       0xFAECE9, 0xBA4949, false},
      {"online, local service on", "active", false, std::nullopt, "running", "Đang online",
       0xD4EEDB, 0x278456, true},
      {"starting, local service off", "", false, std::nullopt, "starting", "Local chưa chạy",
       0xFAECE9, 0xBA4949, false},
      {"ended, local service was off", "active", false, std::nullopt, "error", "Đang online",
       0xD4EEDB, 0x278456, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowModel m = signedInOn(windowPage::workspace);
    nativeTunnel t = tunnel("a", "tcp", c.status);
    t.TokenRevoked = c.revoked;
    t.Enabled = c.enabled;
    if (c.run) t.RunState = runIn(*c.run);
    if (t.RunState) t.RunState->LocalOK = c.localOK;
    m.state.Tunnels = {t};
    drawList d = drawItem(m, listItem(0, {0, 0, 828, 88}));
    ASSERT_EQ(d.ops().size(), 9u);
    EXPECT_EQ(d.ops()[5], drawOp(boxOp{{686, 17, 810, 43}, c.fill, c.fill, 10}));
    EXPECT_EQ(d.ops()[6], drawOp(textOp{{686, 17, 810, 43},
                                        std::string(c.text),
                                        c.colour,
                                        fontRole::small,
                                        text_format::kCentred}));
  }
}

// Under the pill: the local endpoint, or, while the run is active and its local service refused
// the last look, the warning in the danger colour, wider to the left.
TEST(SceneTunnelItem, TheLocalLineWarnsOfALocalServiceThatIsOff) {
  windowModel m = signedInOn(windowPage::workspace);
  nativeTunnel t = tunnel("a", "tcp", "active");
  t.LocalPort = 25565;
  t.RunState = runIn("running");
  m.state.Tunnels = {t};
  EXPECT_EQ(d7(drawItem(m, listItem(0, {0, 0, 828, 88}))), drawOp(textOp{{560, 51, 816, 73},
                                                                         "127.0.0.1:25565",
                                                                         0x718582,
                                                                         fontRole::small,
                                                                         text_format::kRightLine}));
  m.state.Tunnels[0].RunState->LocalOK = false;
  EXPECT_EQ(d7(drawItem(m, listItem(0, {0, 0, 828, 88}))),
            drawOp(textOp{{408, 51, 816, 73},
                          "Dịch vụ local chưa chạy ở 127.0.0.1:25565",
                          0xBA4949,
                          fontRole::small,
                          text_format::kRightLine}));
}

// The check's box: a tinted mark per step (✓ and ✗ drawn as lines, which every font can show),
// a failed step's hint above its own text, everything inside the box at each screen's scale.
TEST(SceneCheckPanel, MarksEveryStepInItsColourAndStaysInsideTheBox) {
  checkView v;
  v.failed = true;
  v.status = "L.";
  v.lines = {{checkMark::failed, "Dịch vụ local", "L.", "Hãy bật máy chủ game ở cổng 25565."},
             {checkMark::ok, "Engine và gateway", "E.", ""},
             {checkMark::unknown, "Địa chỉ công khai", "P.", ""}};
  for (double scale : {1.0, 0.75, 0.6}) {
    SCOPED_TRACE(scale);
    drawList d = paintCheckPanel(v, "Kiểm tra kết nối: game", scale);
    std::vector<std::uint32_t> discs;
    std::map<std::uint32_t, int> lines;
    std::vector<std::string> texts;
    const std::int32_t right = scaled(kCheckPanelWidth, scale);
    const std::int32_t bottom = scaled(checkPanelHeight(v), scale);
    for (const drawOp& op : d.ops()) {
      if (const auto* b = std::get_if<boxOp>(&op); b != nullptr) {
        discs.push_back(b->fill);
        EXPECT_LE(b->rect.Right, right);
        EXPECT_LE(b->rect.Bottom, bottom);
      } else if (const auto* l = std::get_if<polylineOp>(&op); l != nullptr) {
        ++lines[l->colour];
      } else if (const auto* t = std::get_if<textOp>(&op); t != nullptr) {
        texts.push_back(t->text);
        EXPECT_LE(t->rect.Right, right) << t->text;
        EXPECT_LE(t->rect.Bottom, bottom) << t->text;
      }
    }
    EXPECT_EQ(discs, (std::vector<std::uint32_t>{0xFAECE9, 0xD4EEDB, 0xEDF1EE}))
        << "failed, ok and unknown tints, in step order";
    EXPECT_EQ(lines[0xBA4949], 4) << "the ✗: two strokes, two pixels thick";
    EXPECT_EQ(lines[0x278456], 2) << "the ✓: one stroke, two pixels thick";
    for (const std::string want :
         {"Kiểm tra kết nối: game", "Hãy bật máy chủ game ở cổng 25565.", "L.", "E.", "P.", "?"}) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
    }
    const nativeRect b = checkPanelButton(v);
    EXPECT_LE(b.Right, kCheckPanelWidth);
    EXPECT_LE(b.Bottom, checkPanelHeight(v));
  }
}

// The three tunnels of the card test, as their items show them.
TEST(SceneTunnelItem, PillsOfTheCountedTunnels) {
  windowModel m = countedTunnels();
  const std::string_view want[] = {"Đang online", "Chưa kết nối", "Chưa kết nối"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(textAt(drawItem(m, listItem(i, {0, 0, 828, 88})), 6).text, want[i]);
  }
}

// An empty list asks for its focus item, index −1; a list refilled late may ask past the end.
TEST(SceneTunnelItem, IndexPastTheTunnelsDrawsNothing) {
  windowModel m = signedInOn(windowPage::workspace);
  EXPECT_TRUE(
      drawItem(m, listItem(0xFFFFFFFFu, {0, 0, 828, 88}, item_state::kFocus)).ops().empty());
  m.state.Tunnels = {tunnel("a", "tcp"), tunnel("b", "tcp")};
  EXPECT_TRUE(drawItem(m, listItem(2, {0, 176, 828, 264})).ops().empty());
  EXPECT_FALSE(drawItem(m, listItem(1, {0, 88, 828, 176})).ops().empty());
}

// ---- Listings ----------------------------------------------------------------------------------

// The file of a scene's listing, under the folder CMake names.
std::string listingPath(std::string_view scene) {
  return std::string(ORVANE_SCENE_LISTINGS) + "/" + std::string(scene) + ".txt";
}

bool updatingListings() {
  const char* v = std::getenv("ORVANE_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The differing lines of two listings, "-" for the listing's and "+" for the scene's, each with
// its line number, and one unchanged line of context around them.
std::string lineDiff(const std::string& want, const std::string& got) {
  const std::vector<std::string> a = splitLines(want), b = splitLines(got);
  // Longest common subsequence, filled from the end so the walk below runs forwards.
  std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      common[i][j] =
          a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  struct row {
    char mark;
    std::size_t line;
    const std::string* text;
  };
  std::vector<row> rows;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      rows.push_back({' ', i + 1, &a[i]});
      ++i, ++j;
    } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
      rows.push_back({'-', i + 1, &a[i]});
      ++i;
    } else {
      rows.push_back({'+', j + 1, &b[j]});
      ++j;
    }
  }
  std::string out;
  bool gap = false;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const bool near = rows[k].mark != ' ' || (k > 0 && rows[k - 1].mark != ' ') ||
                      (k + 1 < rows.size() && rows[k + 1].mark != ' ');
    if (!near) {
      gap = true;
      continue;
    }
    if (gap) out += "  ...\n";
    gap = false;
    out += rows[k].mark;
    out += std::to_string(rows[k].line) + ": " + *rows[k].text + "\n";
  }
  return out;
}

// Compares the listing of a scene with its reviewed file, or rewrites the file when
// ORVANE_UPDATE_GOLDEN=1. Binary mode: the same bytes on every platform.
void expectListing(std::string_view scene, const std::string& got) {
  const std::string path = listingPath(scene);
  if (updatingListings()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << got;
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "no listing " << path << " (ORVANE_UPDATE_GOLDEN=1 writes it)";
    return;
  }
  const std::string want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (want != got) {
    ADD_FAILURE() << "scene \"" << scene << "\" differs from " << path
                  << " (-: the listing, +: the scene):\n"
                  << lineDiff(want, got)
                  << "When the change is intended, run the tests with ORVANE_UPDATE_GOLDEN=1 and "
                     "review the listing's diff.";
  }
}

// What a scene paints at a scale, and the area all of it must stay in: the client area of the
// design at that scale for a whole scene, the item's rectangle for an owner-drawn item.
struct painted {
  drawList ops;
  nativeRect area;
};

nativeRect clientAt(double scale) {
  return {0, 0, scaled(kDesignWidth, scale), scaled(kDesignHeight, scale)};
}

windowModel scaledTo(windowModel m, double scale) {
  m.scale = scale;
  return m;
}

painted whole(const windowModel& m, std::optional<int> focused) {
  const nativeRect client = clientAt(m.scale);
  return {paintScene(m, client, focused), client};
}

// Item `index` of the tunnel list: as wide as the list, one item high.
nativeRect itemRect(std::uint32_t index, double scale) {
  const std::int32_t height = measuredItemHeight(true, scale);
  const std::int32_t width = controlPixels(*findControl(control_id::kList), scale).width;
  const auto top = static_cast<std::int32_t>(index) * height;
  return {0, top, width, top + height};
}

painted item(const windowModel& m, std::uint32_t index, std::uint32_t state = 0) {
  const nativeRect r = itemRect(index, m.scale);
  return {drawItem(m, listItem(index, r, state)), r};
}

struct sceneCase {
  const char* name;
  double scale;  // of the listing; the layout checks paint every scene at every screen's scale
  std::function<painted(double)> paint;
};

// Every scene whose whole operation list is pinned by a listing. Focus: the page's first field,
// so that one frame of each page is drawn focused.
const std::vector<sceneCase>& scenes() {
  static const std::vector<sceneCase> all = {
      {"login", 1.0,
       [](double s) { return whole(onPage(windowPage::login, s), control_id::kUsername); }},
      {"login-unfocused", kSmallScreen,
       [](double s) { return whole(onPage(windowPage::login, s), std::nullopt); }},
      {"workspace-empty", 1.0,
       [](double s) {
         return whole(scaledTo(signedInOn(windowPage::workspace), s), std::nullopt);
       }},
      {"workspace-tunnels", 1.0,
       [](double s) { return whole(scaledTo(countedTunnels(), s), control_id::kList); }},
      {"create-tcp", 1.0,
       [](double s) { return whole(scaledTo(creating("tcp"), s), control_id::kName); }},
      {"create-udp", 1.0,
       [](double s) { return whole(scaledTo(creating("udp"), s), control_id::kName); }},
      {"create-http", 1.0,
       [](double s) { return whole(scaledTo(creating("http"), s), control_id::kName); }},
      {"logs", 1.0, [](double s) { return whole(scaledTo(logsOf(0), s), control_id::kLogs); }},
      {"settings", 1.0,
       [](double s) {
         return whole(scaledTo(signedInOn(windowPage::settings), s), control_id::kWebBase);
       }},
      {"tunnel-item", 1.0,
       [](double s) {
         windowModel m = signedInOn(windowPage::workspace);
         nativeTunnel t = tunnel("Minecraft", "tcp", "active");
         t.PublicHost = "mc.example.net:31000";
         m.state.Tunnels = {tunnel("first", "udp"), t};
         return item(scaledTo(m, s), 1);
       }},
      {"login-high-contrast", 1.0,
       [](double s) {
         return whole(inHighContrast(onPage(windowPage::login, s)), control_id::kUsername);
       }},
      {"workspace-tunnels-high-contrast", 1.0,
       [](double s) {
         return whole(scaledTo(inHighContrast(countedTunnels()), s), control_id::kList);
       }},
      {"tunnel-item-selected-high-contrast", 1.0,
       [](double s) {
         windowModel m = inHighContrast(signedInOn(windowPage::workspace));
         m.state.Tunnels = {tunnel("site", "http", "active")};
         return item(scaledTo(m, s), 0, item_state::kSelected);
       }},
      {"tunnel-item-selected", kSmallScreen,
       [](double s) {
         windowModel m = signedInOn(windowPage::workspace);
         nativeTunnel t = tunnel("site", "http");
         t.LocalURL = "http://127.0.0.1:3000";
         m.state.Tunnels = {t};
         return item(scaledTo(m, s), 0, item_state::kSelected);
       }},
  };
  return all;
}

// In high contrast every scene, button and item is drawn with the system's colours alone, each
// text in the text colour of the ground it stands on (gray text where disabled). With the mode
// off the listings of the palette scenes hold every operation as it was.
TEST(SceneHighContrast, OnlySystemColoursAndEveryTextOnItsGround) {
  const systemColours& sys = kHighContrastBlack;
  const std::set<std::uint32_t> allowed = {sys.window,        sys.windowText, sys.highlight,
                                           sys.highlightText, sys.buttonFace, sys.buttonText,
                                           sys.grayText};
  // The colour under the text: the last fill or box before it that holds its rectangle's centre.
  auto groundOf = [](const std::vector<drawOp>& ops, std::size_t i, const nativeRect& r) {
    const int x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
    for (std::size_t j = i; j-- > 0;) {
      std::optional<std::pair<nativeRect, std::uint32_t>> under;
      if (const auto* f = std::get_if<fillOp>(&ops[j])) under = {{f->rect, f->colour}};
      if (const auto* b = std::get_if<boxOp>(&ops[j])) under = {{b->rect, b->fill}};
      if (under && x >= under->first.Left && x < under->first.Right && y >= under->first.Top &&
          y < under->first.Bottom) {
        return std::optional<std::uint32_t>(under->second);
      }
    }
    return std::optional<std::uint32_t>();
  };
  auto check = [&](const drawList& d, const std::string& what) {
    SCOPED_TRACE(what);
    const std::vector<drawOp>& ops = d.ops();
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (const auto* f = std::get_if<fillOp>(&ops[i]))
        EXPECT_TRUE(allowed.count(f->colour)) << ops[i];
      if (const auto* b = std::get_if<boxOp>(&ops[i])) {
        EXPECT_TRUE(allowed.count(b->fill)) << ops[i];
        EXPECT_TRUE(allowed.count(b->border)) << ops[i];
      }
      if (const auto* l = std::get_if<polylineOp>(&ops[i]))
        EXPECT_TRUE(allowed.count(l->colour)) << ops[i];
      if (const auto* t = std::get_if<textOp>(&ops[i])) {
        EXPECT_TRUE(allowed.count(t->colour)) << ops[i];
        std::optional<std::uint32_t> ground = groundOf(ops, i, t->rect);
        ASSERT_TRUE(ground.has_value()) << ops[i];
        const std::uint32_t readable = *ground == sys.highlight ? sys.highlightText
                                       : *ground == sys.buttonFace && sys.buttonFace != sys.window
                                           ? sys.buttonText
                                           : sys.windowText;
        if (t->colour != sys.grayText) EXPECT_EQ(t->colour, readable) << ops[i];
      }
    }
  };
  const windowModel pages[] = {inHighContrast(onPage(windowPage::login)),
                               inHighContrast(countedTunnels()), inHighContrast(creating("udp")),
                               inHighContrast(logsOf(1)),
                               inHighContrast(signedInOn(windowPage::settings))};
  for (const windowModel& m : pages) {
    check(paintScene(m, kClient, std::nullopt), std::string(pageName(m.page)));
    for (const controlSpec& c : controlTable()) {
      if ((c.style & control_style::kButtonType) != control_style::kOwnerDraw) continue;
      for (std::uint32_t state :
           {0u, item_state::kSelected, item_state::kDisabled, item_state::kFocus}) {
        check(drawItem(m, button(c.id, std::string(c.text), {0, 0, 200, 44}, state)),
              "button " + std::to_string(c.id) + " state " + std::to_string(state));
      }
    }
    for (std::uint32_t i = 0; i < m.state.Tunnels.size(); ++i) {
      for (std::uint32_t state : {0u, item_state::kSelected}) {
        check(item(m, i, state).ops,
              "item " + std::to_string(i) + " state " + std::to_string(state));
      }
    }
  }
  // The disabled grey becomes the system's gray text.
  const drawList disabled =
      drawItem(inHighContrast(signedInOn(windowPage::workspace)),
               button(control_id::kStart, "Chạy", {0, 0, 112, 44}, item_state::kDisabled));
  EXPECT_EQ(std::get<textOp>(disabled.ops()[2]).colour, sys.grayText);
}

TEST(SceneListings, EverySceneMatchesItsListing) {
  for (const sceneCase& c : scenes()) {
    SCOPED_TRACE(c.name);
    expectListing(c.name, listing(c.paint(c.scale).ops));
  }
}

// A listing no scene writes any more would never be compared again.
TEST(SceneListings, EveryListingBelongsToAScene) {
  std::set<std::string> names;
  for (const sceneCase& c : scenes()) names.insert(std::string(c.name) + ".txt");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORVANE_SCENE_LISTINGS)) {
    ++files;
    EXPECT_TRUE(names.count(entry.path().filename().string())) << entry.path().filename();
  }
  EXPECT_EQ(files, names.size());
}

// ---- Layout ------------------------------------------------------------------------------------

// The scales of the screens the window tier runs on, and of the small screen above.
struct screenCase {
  const char* name;
  double scale;
};
const screenCase kScreens[] = {
    {"1920 x 1080", screenScale(1920, 1080)},
    {"1366 x 768", screenScale(1366, 768)},
    {"1280 x 720", kSmallScreen},
};

// The rectangle an operation covers; for a polyline the box around its points.
nativeRect extent(const drawOp& op) {
  if (const auto* line = std::get_if<polylineOp>(&op)) {
    nativeRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const nativePoint& p : line->points) {
      r = {std::min(r.Left, p.x), std::min(r.Top, p.y), std::max(r.Right, p.x),
           std::max(r.Bottom, p.y)};
    }
    return r;
  }
  return std::visit(
      [](const auto& o) -> nativeRect {
        if constexpr (requires { o.rect; }) {
          return o.rect;
        } else {
          return {};
        }
      },
      op);
}

bool inside(const nativeRect& inner, const nativeRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

bool overlap(const nativeRect& a, const nativeRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// Every operation lies inside the area, and every text inside the topmost box or fill painted
// before it that it touches: no text runs over the edge of the card, pill or panel under it.
void expectLaidOut(const painted& p) {
  const std::vector<drawOp>& ops = p.ops.ops();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const nativeRect r = extent(ops[i]);
    EXPECT_TRUE(r.Left <= r.Right && r.Top <= r.Bottom) << "operation " << i << ": " << ops[i];
    EXPECT_TRUE(inside(r, p.area)) << "operation " << i << " leaves " << p.area << ": " << ops[i];
    if (!std::holds_alternative<textOp>(ops[i])) continue;
    for (std::size_t j = i; j-- > 0;) {
      if (!std::holds_alternative<fillOp>(ops[j]) && !std::holds_alternative<boxOp>(ops[j]))
        continue;
      if (!overlap(extent(ops[j]), r)) continue;
      EXPECT_TRUE(inside(r, extent(ops[j])))
          << "text " << i << ": " << ops[i] << "\n  crosses the edge of " << j << ": " << ops[j];
      break;
    }
  }
}

TEST(SceneLayout, EverySceneStaysInsideItsAreaAtEveryScreensScale) {
  for (const screenCase& screen : kScreens) {
    for (const sceneCase& c : scenes()) {
      SCOPED_TRACE(testing::Message() << c.name << " on " << screen.name);
      expectLaidOut(c.paint(screen.scale));
    }
  }
}

// The page a control of the group is painted on: its own; the workspace for the navigation
// column and the controls of every page.
windowPage pageOf(pageGroup group) {
  switch (group) {
    case pageGroup::login:
      return windowPage::login;
    case pageGroup::create:
      return windowPage::create;
    case pageGroup::logs:
      return windowPage::logs;
    case pageGroup::settings:
      return windowPage::settings;
    case pageGroup::workspace:
    case pageGroup::shell:
    case pageGroup::common:
      break;
  }
  return windowPage::workspace;
}

TEST(SceneLayout, EveryOwnerDrawnButtonStaysInsideItsCell) {
  const std::uint32_t states[] = {0, item_state::kSelected, item_state::kDisabled,
                                  item_state::kFocus | item_state::kSelected};
  for (const screenCase& screen : kScreens) {
    for (const controlSpec& c : controlTable()) {
      if ((c.style & control_style::kButtonType) != control_style::kOwnerDraw) continue;
      for (std::uint32_t state : states) {
        SCOPED_TRACE(testing::Message() << c.id << " state " << state << " on " << screen.name);
        // On its own page; the navigation column's buttons on the workspace.
        windowModel m = scaledTo(signedInOn(pageOf(c.group)), screen.scale);
        const controlBounds b = controlPixels(c, screen.scale);
        const nativeRect cell{0, 0, b.width, b.height};
        painted p{drawItem(m, button(c.id, std::string(c.text), cell, state)), cell};
        EXPECT_FALSE(p.ops.ops().empty());
        expectLaidOut(p);
      }
    }
  }
}

// The controls shown together, where the host puts them (the status line moved for the page),
// lie inside the client area and apart from each other, for every page and protocol.
TEST(SceneLayout, ControlsShownTogetherDoNotOverlap) {
  const windowPage pages[] = {windowPage::login, windowPage::workspace, windowPage::create,
                              windowPage::logs, windowPage::settings};
  const tunnelProtocol protocols[] = {tunnelProtocol::tcp, tunnelProtocol::udp,
                                      tunnelProtocol::http};
  for (const screenCase& screen : kScreens) {
    for (windowPage page : pages) {
      for (tunnelProtocol protocol : protocols) {
        SCOPED_TRACE(testing::Message()
                     << pageName(page) << ", " << protocolWord(protocol) << " on " << screen.name);
        windowModel m = scaledTo(signedInOn(page), screen.scale);
        m.selectedProtocol = protocol;
        m.state.Tunnels = {tunnel("a", "tcp")};  // the list is shown
        std::vector<std::pair<int, nativeRect>> shown;
        for (int id : visibleControls(m)) {
          controlBounds b = controlPixels(*findControl(id), screen.scale);
          if (id == control_id::kStatus) {
            const logicalRect l = statusLineRect(page);
            b = pixelBounds(l.x, l.y, l.width, l.height, screen.scale);
          }
          const nativeRect r{b.x, b.y, b.x + b.width, b.y + b.height};
          EXPECT_TRUE(inside(r, clientAt(screen.scale))) << id << " at " << r;
          for (const auto& [other, at] : shown) {
            EXPECT_FALSE(overlap(r, at))
                << id << " at " << r << " overlaps " << other << " at " << at;
          }
          shown.emplace_back(id, r);
        }
        EXPECT_GE(shown.size(), 3u);
      }
    }
  }
}

}  // namespace
}  // namespace orvane
