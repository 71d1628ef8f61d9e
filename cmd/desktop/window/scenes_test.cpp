#include "window/scenes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "window/controls.h"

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

std::string lines(std::initializer_list<std::string_view> rows) {
  std::string out;
  for (std::string_view r : rows) {
    out += r;
    out += '\n';
  }
  return out;
}

// The operations from index `from` on (the body after the sidebar and header).
std::vector<drawOp> opsFrom(const drawList& d, std::size_t from) {
  const std::vector<drawOp>& all = d.ops();
  if (from >= all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

const textOp& textAt(const drawList& d, std::size_t i) {
  return std::get<textOp>(d.ops().at(i));
}

nativeTunnel tunnel(std::string name, std::string protocol, std::string status = "") {
  nativeTunnel t;
  t.ID = "id-" + name;
  t.Name = std::move(name);
  t.Protocol = std::move(protocol);
  t.Status = std::move(status);
  t.LocalHost = "127.0.0.1";
  t.LocalPort = 25565;
  t.TokenSaved = true;
  return t;
}

runStatus runIn(std::string status) {
  runStatus r;
  r.Status = std::move(status);
  return r;
}

windowModel onPage(std::string page, double scale = 1.0) {
  windowModel m;
  m.page = std::move(page);
  m.scale = scale;
  return m;
}

windowModel signedInOn(std::string page) {
  windowModel m = onPage(std::move(page));
  remoteUser user;
  user.Username = "alice";
  m.state.User = user;
  return m;
}

constexpr nativeRect kClient{0, 0, 1120, 780};
constexpr std::size_t kHeaderOps = 13;  // sidebar and header, on every page but "login"

// ---- Scenes ----------------------------------------------------------------------------------

TEST(SceneLogin, SignedOutDrawsTheLoginSceneAndBothFieldFrames) {
  windowModel m = onPage("login");
  EXPECT_EQ(listing(paintScene(m, kClient, control_id::kUsername)),
            lines({
                "fill (0, 0, 1120, 780) #F5F7F6",
                "fill (0, 0, 432, 780) #12383E",
                "box (48, 48, 106, 106) #B3E9D7/#B3E9D7 r16",
                R"(text (57, 62, 101, 90) "PW" #12383E strong 0x8020)",
                R"(text (124, 56, 374, 81) "PORTWARREN" #FFFFFF strong 0x8020)",
                R"(text (124, 84, 354, 106) "Orvane / Windows native" #A9C6C7 small 0x8020)",
                R"(text (48, 191, 384, 213) "YOUR GAME. YOUR CONNECTION." #9EDBCC caption 0x8020)",
                R"(text (48, 230, 396, 408) "Kết nối game.\nKhông giới hạn." #FFFFFF hero 0x10)",
                R"(text (48, 436, 378, 542) "Một ứng dụng. Tất cả tunnel.\nĐăng nhập, đồng bộ và kết nối máy chủ của bạn trong vài thao tác." #A9C6C7 body 0x10)",
                "box (48, 610, 384, 688) #12383E/#245057 r12",
                R"(text (66, 626, 366, 648) "NATIVE APP. NO BROWSER." #B3E9D7 caption 0x8020)",
                R"(text (66, 652, 366, 674) "Token được bảo vệ bằng Windows DPAPI" #A9C6C7 small 0x8020)",
                "box (514, 142, 1040, 672) #FFFFFF/#DFE8E4 r22",
                R"(text (554, 172, 974, 194) "TÀI KHOẢN / CLIENT PORTAL" #138C77 caption 0x8020)",
                R"(text (554, 205, 1004, 249) "Chào mừng trở lại" #173C40 heading 0x8020)",
                R"(text (554, 253, 1004, 277) "Đăng nhập để tự đồng bộ tunnel và token." #718582 body 0x8020)",
                R"(text (554, 291, 974, 313) "Tên tài khoản" #173C40 small 0x8020)",
                R"(text (554, 382, 974, 404) "Mật khẩu" #173C40 small 0x8020)",
                "box (554, 319, 1000, 367) #FFFFFF/#138C77 r10",
                "box (554, 410, 1000, 458) #FFFFFF/#DFE8E4 r10",
            }));
}

// Every logical edge converts on its own, so widths are not simply scaled widths.
TEST(SceneLogin, ScalesEdgeByEdgeOnASmallScreen) {
  windowModel m = onPage("login", kSmallScreen);
  drawList d = paintScene(m, {0, 0, 918, 640}, std::nullopt);
  ASSERT_EQ(d.ops().size(), 20u);
  EXPECT_EQ(std::get<fillOp>(d.ops()[0]).rect, (nativeRect{0, 0, 918, 640}));
  EXPECT_EQ(textAt(d, 7).rect, (nativeRect{39, 188, 324, 334}));  // hero
  EXPECT_EQ(d.ops()[12], drawOp(boxOp{{421, 116, 853, 551}, palette::kWhite, palette::kBorder, 18}));
  // No field has the focus: both frames are unfocused.
  EXPECT_EQ(d.ops()[18], drawOp(boxOp{{454, 261, 820, 301}, palette::kWhite, palette::kBorder, 8}));
  EXPECT_EQ(d.ops()[19], drawOp(boxOp{{454, 336, 820, 375}, palette::kWhite, palette::kBorder, 8}));
}

const std::string kSidebarAndHeader = lines({
    "fill (0, 0, 212, 780) #12383E",
    "box (24, 28, 66, 70) #B3E9D7/#B3E9D7 r12",
    R"(text (32, 38, 66, 62) "PW" #12383E strong 0x8020)",
    R"(text (78, 28, 198, 51) "Portwarren" #FFFFFF strong 0x8020)",
    R"(text (78, 54, 196, 76) "Orvane" #A9C6C7 small 0x8020)",
    R"(text (24, 110, 194, 132) "QUẢN LÝ KẾT NỐI" #A9C6C7 caption 0x8020)",
    "box (20, 506, 192, 594) #12383E/#245057 r12",
    R"(text (36, 522, 172, 544) "TUNNEL ENGINE" #A9C6C7 caption 0x8020)",
    R"(text (36, 550, 172, 574) "Đang chuẩn bị..." #A9C6C7 small 0x8020)",
    R"(text (24, 620, 194, 640) "TÀI KHOẢN" #A9C6C7 caption 0x8020)",
    R"(text (244, 24, 1064, 44) "WORKSPACE / PORTWARREN ORVANE" #718582 caption 0x8020)",
    R"(text (244, 52, 784, 96) "Tunnel của bạn" #173C40 heading 0x8020)",
    R"(text (244, 100, 1088, 124) "Quản lý các kết nối từ máy local đến gateway." #718582 body 0x8020)",
});

TEST(SceneWorkspace, EmptyListShowsZeroCardsAndTheEmptyMessage) {
  windowModel m = signedInOn("workspace");
  EXPECT_EQ(listing(paintScene(m, kClient, std::nullopt)),
            "fill (0, 0, 1120, 780) #F5F7F6\n" + kSidebarAndHeader +
                lines({
                    "box (244, 142, 512, 228) #FFFFFF/#DFE8E4 r14",
                    R"(text (264, 158, 488, 178) "TỔNG TUNNEL" #718582 caption 0x8020)",
                    R"(text (264, 181, 488, 217) "0" #173C40 number 0x8020)",
                    "box (532, 142, 800, 228) #FFFFFF/#DFE8E4 r14",
                    R"(text (552, 158, 776, 178) "GATEWAY ONLINE" #718582 caption 0x8020)",
                    R"(text (552, 181, 776, 217) "0" #173C40 number 0x8020)",
                    "box (820, 142, 1088, 228) #FFFFFF/#DFE8E4 r14",
                    R"(text (840, 158, 1064, 178) "LOCAL ĐANG CHẠY" #718582 caption 0x8020)",
                    R"(text (840, 181, 1064, 217) "0" #173C40 number 0x8020)",
                    "box (244, 252, 1088, 590) #FFFFFF/#DFE8E4 r16",
                    R"(text (266, 270, 834, 292) "DANH SÁCH TUNNEL" #718582 caption 0x8020)",
                    R"(text (950, 270, 1066, 292) "0 kết nối" #718582 small 0x8020)",
                    "box (632, 348, 696, 402) #E8F5EF/#E8F5EF r14",
                    R"(text (646, 360, 692, 388) "TCP" #138C77 strong 0x8020)",
                    R"(text (384, 425, 950, 461) "Bạn chưa có tunnel nào" #173C40 strong 0x21)",
                    R"(text (384, 464, 950, 522) "Bấm Tạo tunnel để kết nối máy chủ local.\nToken sẽ được đồng bộ tự động, không cần dán thủ công." #718582 body 0x11)",
                }));
}

// Online counts the exact gateway word "active"; running counts runs that are up, not starting.
TEST(SceneWorkspace, CardsCountTotalOnlineAndRunningTunnels) {
  windowModel m = signedInOn("workspace");
  nativeTunnel a = tunnel("a", "tcp", "active");
  a.RunState = runIn("running");
  nativeTunnel b = tunnel("b", "udp", "");
  b.RunState = runIn("starting");
  nativeTunnel c = tunnel("c", "http", "Active");
  m.state.Tunnels = {a, b, c};

  drawList d = paintWorkspace(m);
  EXPECT_EQ(listing(opsFrom(d, kHeaderOps)),
            lines({
                "box (244, 142, 512, 228) #FFFFFF/#DFE8E4 r14",
                R"(text (264, 158, 488, 178) "TỔNG TUNNEL" #718582 caption 0x8020)",
                R"(text (264, 181, 488, 217) "3" #173C40 number 0x8020)",
                "box (532, 142, 800, 228) #FFFFFF/#DFE8E4 r14",
                R"(text (552, 158, 776, 178) "GATEWAY ONLINE" #718582 caption 0x8020)",
                R"(text (552, 181, 776, 217) "1" #173C40 number 0x8020)",
                "box (820, 142, 1088, 228) #FFFFFF/#DFE8E4 r14",
                R"(text (840, 158, 1064, 178) "LOCAL ĐANG CHẠY" #718582 caption 0x8020)",
                R"(text (840, 181, 1064, 217) "1" #173C40 number 0x8020)",
                "box (244, 252, 1088, 590) #FFFFFF/#DFE8E4 r16",
                R"(text (266, 270, 834, 292) "DANH SÁCH TUNNEL" #718582 caption 0x8020)",
                R"(text (950, 270, 1066, 292) "3 kết nối" #718582 small 0x8020)",
            }));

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
    windowModel m = signedInOn("settings");
    m.state.EngineReady = c.ready;
    m.state.EngineError = c.error;
    drawList d = paintWorkspace(m);
    EXPECT_EQ(d.ops().at(8), drawOp(textOp{{36, 550, 172, 574}, std::string(c.text), c.colour,
                                           fontRole::small, text_format::kSingleLine}));
  }
}

// The heading follows the page; a name outside the five gets the workspace heading and no body.
TEST(SceneWorkspace, PageTitlesAndSubtitles) {
  struct Case {
    std::string page;
    std::string_view title;
    std::string_view subtitle;
  };
  const Case cases[] = {
      {"logs", "Nhật ký kết nối", "Log engine của tunnel đang chọn, không hiển thị token đăng nhập."},
      {"create", "Tạo tunnel mới", "Chọn dịch vụ local. Token sẽ được cấp và đồng bộ tự động."},
      {"settings", "Cấu hình gateway", "Địa chỉ tunnel và Web API được lưu trên máy này."},
      {"workspace", "Tunnel của bạn", "Quản lý các kết nối từ máy local đến gateway."},
      {"about", "Tunnel của bạn", "Quản lý các kết nối từ máy local đến gateway."},
      {"Workspace", "Tunnel của bạn", "Quản lý các kết nối từ máy local đến gateway."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    drawList d = paintWorkspace(signedInOn(c.page));
    EXPECT_EQ(textAt(d, 11).text, c.title);
    EXPECT_EQ(textAt(d, 12).text, c.subtitle);
  }
}

TEST(SceneWorkspace, UnknownPageGetsSidebarAndHeaderOnly) {
  windowModel m = signedInOn("about");
  m.state.Tunnels = {tunnel("a", "tcp")};
  EXPECT_EQ(listing(paintScene(m, kClient, control_id::kName)),
            "fill (0, 0, 1120, 780) #F5F7F6\n" + kSidebarAndHeader);
}

TEST(SceneCreate, ProtocolDecidesLabelsHintAndFieldFrames) {
  const std::string card = lines({
      "box (244, 142, 1088, 662) #FFFFFF/#DFE8E4 r16",
      R"(text (272, 183, 1032, 205) "Tên tunnel" #173C40 small 0x8020)",
      R"(text (272, 291, 512, 313) "Giao thức" #173C40 small 0x8020)",
  });
  const std::string portAndHost = lines({
      R"(text (540, 291, 704, 313) "Local port" #173C40 small 0x8020)",
      R"(text (730, 291, 1032, 313) "Local host" #173C40 small 0x8020)",
  });
  const std::string url = lines({
      R"(text (540, 291, 1032, 313) "Local URL / HTTP hoặc HTTPS" #173C40 small 0x8020)",
  });
  const std::string tokenHint = lines({
      "box (272, 410, 1032, 506) #E8F5EF/#E8F5EF r12",
      R"(text (292, 428, 996, 452) "Token tự cấp. Đồng bộ tự động." #138C77 strong 0x8020)",
      R"(text (292, 458, 996, 496) "Tunnel được lưu trong cùng tài khoản Web. App lấy token qua API bảo vệ và lưu mã hóa trên Windows." #718582 small 0x10)",
  });
  // Painted after the token hint, taller, so it covers it.
  const std::string voiceHint = lines({
      "box (272, 410, 1032, 540) #E8F5EF/#E8F5EF r12",
      R"(text (292, 420, 996, 444) "UDP voice riêng mỗi tunnel / cần nâng cấp server + engine" #138C77 strong 0x8020)",
      R"(text (292, 448, 996, 532) "Simple Voice Chat: local mặc định 24454. voicechat-server.properties: port=<local port>; voice_host=<endpoint public được cấp>. Public port có thể khác local. Player cần mod khớp; test /voicechat test <player>. Outbound UDP 8882, inbound UDP public port trên gateway; DNS-only, không WSS." #718582 small 0x10)",
  });
  // The name field has the focus in every case.
  const std::string nameFrame = "box (272, 215, 1032, 263) #FFFFFF/#138C77 r10\n";
  const std::string hostAndPortFrames = lines({
      "box (730, 320, 1032, 368) #FFFFFF/#DFE8E4 r10",
      "box (540, 320, 704, 368) #FFFFFF/#DFE8E4 r10",
  });
  const std::string urlFrame = "box (540, 320, 1032, 368) #FFFFFF/#DFE8E4 r10\n";

  struct Case {
    std::string protocol;
    std::string body;
    std::string frames;
  };
  const Case cases[] = {
      {"tcp", card + portAndHost + tokenHint, nameFrame + hostAndPortFrames},
      {"udp", card + portAndHost + tokenHint + voiceHint, nameFrame + hostAndPortFrames},
      {"http", card + url + tokenHint, nameFrame + urlFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    windowModel m = signedInOn("create");
    m.selectedProtocol = c.protocol;
    drawList d = paintScene(m, kClient, control_id::kName);
    EXPECT_EQ(listing(opsFrom(d, 1 + kHeaderOps)), c.body + c.frames);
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
    windowModel m = signedInOn("logs");
    m.state.Tunnels = {tunnel("Mc & co", "tcp"), tunnel("voice", "udp")};
    m.selectedIndex = c.selectedIndex;
    // The log page has no framed fields.
    EXPECT_EQ(listing(opsFrom(paintScene(m, kClient, control_id::kLogs), 1 + kHeaderOps)),
              lines({
                  "box (244, 142, 1088, 662) #15383C/#15383C r16",
                  "text (268, 165, 884, 193) \"" + std::string(c.title) + "\" #C4EBDD strong 0x8020",
                  R"(text (268, 634, 1048, 654) "Log được lưu theo ngày trong thư mục dữ liệu ứng dụng." #A9C6C7 small 0x8020)",
              }));
  }
}

TEST(SceneSettings, CardHintAndBothFrames) {
  windowModel m = signedInOn("settings");
  EXPECT_EQ(listing(opsFrom(paintScene(m, kClient, control_id::kWebBase), 1 + kHeaderOps)),
            lines({
                "box (244, 142, 1088, 662) #FFFFFF/#DFE8E4 r16",
                R"~(text (272, 199, 1032, 221) "Server / raw TLS host:port hoặc wss://host/_connector/wss (web)" #173C40 small 0x8020)~",
                R"(text (272, 303, 1032, 325) "Web API / HTTPS" #173C40 small 0x8020)",
                "box (272, 410, 1032, 506) #E8F5EF/#E8F5EF r12",
                R"(text (292, 428, 996, 452) "Tách biệt đường truyền và phiên đăng nhập" #138C77 strong 0x8020)",
                R"(text (292, 458, 996, 498) "DNS-only không che IP origin. Đăng xuất trước khi đổi gateway để không gửi credential tới sai máy chủ." #718582 small 0x10)",
                "box (272, 229, 1032, 277) #FFFFFF/#DFE8E4 r10",
                "box (272, 333, 1032, 381) #FFFFFF/#138C77 r10",
            }));
}

// Only the frames of the page's own fields appear, whichever control has the focus.
TEST(SceneFieldFrames, OnlyThePagesFieldsAreFramed) {
  struct Case {
    std::string page;
    std::size_t frames;
  };
  const Case cases[] = {{"login", 2}, {"workspace", 0}, {"create", 3}, {"logs", 0}, {"settings", 2}, {"x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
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
    std::string page;
    std::uint32_t state;
    bool revokedSelected;  // a tunnel with a revoked token is selected
    std::uint32_t cell, fill, border, text;
    bool menuRow;  // left aligned, 16 units in
  };
  const Case cases[] = {
      {"primary", 101, "login", 0, false, 0xFFFFFF, 0x138C77, 0x138C77, 0xFFFFFF, false},
      {"primary pressed", 101, "login", kSelected, false, 0xFFFFFF, 0xE8F5EF, 0x138C77, 0x138C77, false},
      {"primary disabled", 104, "create", kDisabled, false, 0xFFFFFF, 0xF5F7F6, 0xDFE8E4, 0xA5B5AF, false},
      {"disabled wins over pressed", 105, "workspace", kDisabled | kSelected, false, 0xF5F7F6, 0xF5F7F6,
       0xDFE8E4, 0xA5B5AF, false},
      {"primary on the page", 120, "workspace", 0, false, 0xF5F7F6, 0x138C77, 0x138C77, 0xFFFFFF, false},
      {"primary on a card", 110, "settings", 0, false, 0xFFFFFF, 0x138C77, 0x138C77, 0xFFFFFF, false},
      {"default", 103, "workspace", 0, false, 0xF5F7F6, 0xFFFFFF, 0xDFE8E4, 0x173C40, false},
      {"default pressed", 106, "workspace", kSelected, false, 0xF5F7F6, 0xE8F5EF, 0xDFE8E4, 0x138C77, false},
      {"default on a card", 123, "create", 0, false, 0xFFFFFF, 0xFFFFFF, 0xDFE8E4, 0x173C40, false},
      {"on the log panel", 124, "logs", 0, false, 0x15383C, 0xFFFFFF, 0xDFE8E4, 0x173C40, false},
      {"danger", 107, "workspace", 0, false, 0xF5F7F6, 0xFAECE9, 0xFAECE9, 0xBA4949, false},
      {"token, nothing selected", 126, "workspace", 0, false, 0xF5F7F6, 0xFAECE9, 0xFAECE9, 0xBA4949, false},
      {"token, revoked selected", 126, "workspace", 0, true, 0xF5F7F6, 0x138C77, 0x138C77, 0xFFFFFF, false},
      {"token, revoked, disabled", 126, "workspace", kDisabled, true, 0xF5F7F6, 0xF5F7F6, 0xDFE8E4, 0xA5B5AF,
       false},
      {"gateway link", 121, "login", 0, false, 0xF5F7F6, 0xF5F7F6, 0xF5F7F6, 0x718582, false},
      {"show-password link", 122, "login", 0, false, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x718582, false},
      {"sidebar, current page", 116, "workspace", 0, false, 0x12383E, 0x245057, 0x245057, 0xFFFFFF, true},
      {"sidebar, other page", 117, "workspace", 0, false, 0x12383E, 0x12383E, 0x12383E, 0xA9C6C7, true},
      {"sidebar logs, current", 118, "logs", 0, false, 0x12383E, 0x245057, 0x245057, 0xFFFFFF, true},
      {"sidebar settings, current", 119, "settings", 0, false, 0x12383E, 0x245057, 0x245057, 0xFFFFFF, true},
      {"sidebar on an unknown page", 116, "about", 0, false, 0x12383E, 0x12383E, 0x12383E, 0xA9C6C7, true},
      {"sidebar disabled", 118, "workspace", kDisabled, false, 0x12383E, 0x12383E, 0x12383E, 0x587A7C, true},
      {"sidebar pressed", 117, "workspace", kSelected, false, 0x12383E, 0xE8F5EF, 0x12383E, 0x138C77, true},
      {"sign-out", 102, "workspace", 0, false, 0x12383E, 0x12383E, 0x12383E, 0xECA8A1, true},
      {"sign-out disabled", 102, "workspace", kDisabled, false, 0x12383E, 0xF5F7F6, 0xDFE8E4, 0xA5B5AF, true},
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
    windowModel m = signedInOn("create");
    m.scale = c.scale;
    const nativeRect& r = c.rect;
    const std::vector<drawOp> want = {
        fillOp{r, 0xFFFFFF},
        boxOp{r, 0xFFFFFF, 0xDFE8E4, c.corner},
        textOp{{r.Left + c.inset, r.Top, r.Right, r.Bottom}, "UDP", 0x173C40, fontRole::strong,
               text_format::kLeftLineCentred},
        polylineOp{c.chevron, 0x718582},
    };
    EXPECT_EQ(listing(drawItem(m, button(control_id::kProtocol, "UDP", r))), listing(want));
  }
}

// The focus rectangle lies 4 pixels inside the label area, which for menu rows starts 16 units in.
TEST(SceneButton, FocusRectangleSitsInsideTheLabel) {
  struct Case {
    const char* name;
    int id;
    double scale;
    nativeRect rect;
    nativeRect focus;
  };
  const Case cases[] = {
      {"centred button", 101, 1.0, {0, 0, 446, 44}, {4, 4, 442, 40}},
      {"sidebar entry", 118, 1.0, {0, 0, 172, 44}, {20, 4, 168, 40}},
      {"sidebar entry, small screen", 118, kSmallScreen, {0, 0, 141, 36}, {17, 4, 137, 32}},
      {"sign-out", 102, kSmallScreen, {0, 0, 141, 36}, {17, 4, 137, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowModel m = signedInOn("workspace");
    m.scale = c.scale;
    drawList d = drawItem(m, button(c.id, "x", c.rect, item_state::kFocus | item_state::kSelected));
    ASSERT_FALSE(d.ops().empty());
    EXPECT_EQ(d.ops().back(), drawOp(focusRectOp{c.focus}));
  }

  // The chooser's focus comes after its chevron.
  windowModel m = signedInOn("create");
  drawList d = drawItem(m, button(control_id::kProtocol, "TCP", {0, 0, 240, 48}, item_state::kFocus));
  ASSERT_EQ(d.ops().size(), 5u);
  EXPECT_TRUE(std::holds_alternative<polylineOp>(d.ops()[3]));
  EXPECT_EQ(d.ops()[4], drawOp(focusRectOp{{20, 4, 236, 44}}));
}

TEST(SceneButton, OtherOwnerDrawnKindsDrawNothing) {
  windowModel m = signedInOn("workspace");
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

TEST(SceneTunnelItem, FullWidthItemAtScaleOne) {
  windowModel m = signedInOn("workspace");
  nativeTunnel t = tunnel("Minecraft", "tcp", "active");
  t.PublicHost = "mc.example.net:31000";
  m.state.Tunnels = {tunnel("first", "udp"), t};
  // The second item of an 828-pixel list: pill 686..810 and endpoint 560..816 from its left.
  EXPECT_EQ(listing(drawItem(m, listItem(1, {0, 88, 828, 176}))),
            lines({
                "fill (0, 88, 828, 176) #FFFFFF",
                "box (16, 109, 74, 139) #E5EFEB/#E5EFEB r8",
                R"(text (16, 109, 74, 139) "TCP" #138C77 caption 0x8025)",
                R"(text (92, 101, 602, 129) "Minecraft" #173C40 strong 0x8020)",
                R"(text (92, 131, 664, 155) "mc.example.net:31000" #718582 mono 0x8020)",
                "box (686, 105, 810, 131) #D4EEDB/#D4EEDB r10",
                R"(text (686, 105, 810, 131) "Đang online" #278456 small 0x8025)",
                R"(text (560, 139, 816, 161) "127.0.0.1:25565" #718582 small 0x8022)",
                "fill (0, 175, 828, 176) #DFE8E4",
            }));
}

// On a 1280 × 720 screen the list is 679 pixels wide (827 units) and items are 72 pixels high.
TEST(SceneTunnelItem, SmallScreenItem) {
  EXPECT_EQ(measuredItemHeight(true, kSmallScreen), 72);
  windowModel m = signedInOn("workspace");
  m.scale = kSmallScreen;
  nativeTunnel t = tunnel("site", "http");
  t.LocalURL = "http://127.0.0.1:3000";
  m.state.Tunnels = {t};
  EXPECT_EQ(listing(drawItem(m, listItem(0, {0, 0, 679, 72}, item_state::kSelected))),
            lines({
                "fill (0, 0, 679, 72) #E8F5EF",
                "box (13, 17, 60, 41) #E5EFEB/#E5EFEB r6",
                R"(text (13, 17, 60, 41) "HTTP" #138C77 caption 0x8025)",
                R"(text (75, 10, 493, 33) "site" #173C40 strong 0x8020)",
                R"(text (75, 35, 544, 54) "Gateway chưa cấp endpoint" #718582 mono 0x8020)",
                "box (562, 13, 663, 35) #EDF1EE/#EDF1EE r8",
                R"(text (562, 13, 663, 35) "Chưa kết nối" #718582 small 0x8025)",
                R"(text (458, 41, 668, 59) "http://127.0.0.1:3000" #718582 small 0x8022)",
                "fill (0, 71, 679, 72) #DFE8E4",
            }));
}

TEST(SceneTunnelItem, StatusPill) {
  struct Case {
    const char* name;
    std::string status;
    bool revoked;
    std::optional<bool> enabled;
    std::optional<std::string> run;
    std::string_view text;
    std::uint32_t fill, colour;
  };
  const Case cases[] = {
      {"disabled", "active", true, false, "running", "Đã vô hiệu hóa", 0xFAECE9, 0xBA4949},
      {"revoked", "active", true, std::nullopt, "running", "Token thu hồi", 0xFAECE9, 0xBA4949},
      {"revoked, enabled", "", true, true, std::nullopt, "Token thu hồi", 0xFAECE9, 0xBA4949},
      {"online", "active", false, std::nullopt, "running", "Đang online", 0xD4EEDB, 0x278456},
      {"online, enabled", "active", false, true, std::nullopt, "Đang online", 0xD4EEDB, 0x278456},
      {"running", "offline", false, std::nullopt, "running", "Đang chạy", 0xD4EEDB, 0x278456},
      {"starting", "", false, std::nullopt, "starting", "Chưa kết nối", 0xEDF1EE, 0x718582},
      {"status word is exact", "Active", false, std::nullopt, std::nullopt, "Chưa kết nối", 0xEDF1EE,
       0x718582},
      {"run word is exact", "", false, std::nullopt, "Running", "Chưa kết nối", 0xEDF1EE, 0x718582},
      {"nothing", "", false, std::nullopt, std::nullopt, "Chưa kết nối", 0xEDF1EE, 0x718582},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowModel m = signedInOn("workspace");
    nativeTunnel t = tunnel("a", "tcp", c.status);
    t.TokenRevoked = c.revoked;
    t.Enabled = c.enabled;
    if (c.run) t.RunState = runIn(*c.run);
    m.state.Tunnels = {t};
    drawList d = drawItem(m, listItem(0, {0, 0, 828, 88}));
    ASSERT_EQ(d.ops().size(), 9u);
    EXPECT_EQ(d.ops()[5], drawOp(boxOp{{686, 17, 810, 43}, c.fill, c.fill, 10}));
    EXPECT_EQ(d.ops()[6], drawOp(textOp{{686, 17, 810, 43}, std::string(c.text), c.colour, fontRole::small,
                                        text_format::kCentred}));
  }
}

// The three tunnels of the card test, as their items show them.
TEST(SceneTunnelItem, PillsOfTheCountedTunnels) {
  windowModel m = signedInOn("workspace");
  nativeTunnel a = tunnel("a", "tcp", "active");
  a.RunState = runIn("running");
  nativeTunnel b = tunnel("b", "udp", "");
  b.RunState = runIn("starting");
  m.state.Tunnels = {a, b, tunnel("c", "http", "Active")};
  const std::string_view want[] = {"Đang online", "Chưa kết nối", "Chưa kết nối"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(textAt(drawItem(m, listItem(i, {0, 0, 828, 88})), 6).text, want[i]);
  }
}

// An empty list asks for its focus item, index −1; a list refilled late may ask past the end.
TEST(SceneTunnelItem, IndexPastTheTunnelsDrawsNothing) {
  windowModel m = signedInOn("workspace");
  EXPECT_TRUE(drawItem(m, listItem(0xFFFFFFFFu, {0, 0, 828, 88}, item_state::kFocus)).ops().empty());
  m.state.Tunnels = {tunnel("a", "tcp"), tunnel("b", "tcp")};
  EXPECT_TRUE(drawItem(m, listItem(2, {0, 176, 828, 264})).ops().empty());
  EXPECT_FALSE(drawItem(m, listItem(1, {0, 88, 828, 176})).ops().empty());
}

}  // namespace
}  // namespace orvane
