#include "window/tray.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window/messages.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace text = window_text;

nativeTunnel tunnel(std::string id, std::string name, std::optional<runState> run = std::nullopt,
                    bool revoked = false) {
  nativeTunnel t;
  t.ID = std::move(id);
  t.Name = std::move(name);
  t.TokenSaved = true;
  t.TokenRevoked = revoked;
  if (run) {
    t.RunState = runStatus{};
    t.RunState->Status = *run;
  }
  return t;
}

windowModel modelWith(std::vector<nativeTunnel> tunnels, bool busy = false) {
  windowModel m;
  m.state.User = remoteUser{};
  m.state.Tunnels = std::move(tunnels);
  m.busy = busy;
  return m;
}

// id, text, checked, enabled (separators as "-").
std::vector<std::string> describe(const std::vector<menuItem>& items) {
  std::vector<std::string> out;
  for (const menuItem& i : items) {
    if (i.separator) {
      out.push_back("-");
      continue;
    }
    out.push_back(std::to_string(i.id) + " " + i.text + (i.checked ? " [x]" : "") +
                  (i.enabled ? "" : " (gray)"));
    for (const std::string& child : describe(i.children)) out.push_back("  " + child);
  }
  return out;
}

TEST(MenuLabel, EveryAmpersandIsDoubled) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"HTTP / website & WebSocket", "HTTP / website && WebSocket"},
      {"&&", "&&&&"},
      {"a&b&", "a&&b&&"},
      {"Minecraft bạn bè", "Minecraft bạn bè"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(menuLabel(c.text), c.want) << c.text;
}

TEST(TrayMenu, HoldsTheFixedItemsAndOneCheckedItemPerActiveTunnel) {
  windowModel m =
      modelWith({tunnel("a", "mc", runState::running), tunnel("b", "voice", runState::starting),
                 tunnel("c", "web", runState::stopped), tunnel("d", "revoked", std::nullopt, true),
                 tunnel("e", "failed", runState::error)});
  EXPECT_EQ(describe(trayMenu(m, true)),
            (std::vector<std::string>{
                "12001 Mở Portwarren Orvane",
                "-",
                "12100 mc [x]",
                "12101 voice [x]",
                "12102 web",
                "12103 revoked (gray)",  // cannot start, nothing to stop
                "12104 failed",
                "0 Kiểm tra kết nối",
                "  13100 mc",
                "  13101 voice",
                "  13102 web",
                "  13103 revoked",  // a check needs no run
                "  13104 failed",
                "-",
                "12002 Khởi động cùng Windows [x]",
                "12003 Thoát",
            }));
}

TEST(TrayMenu, BusyGraysTheTunnelsOnlyAndNoTunnelsLeaveOneSeparator) {
  windowModel busy = modelWith({tunnel("a", "mc", runState::running), tunnel("b", "web")}, true);
  EXPECT_EQ(describe(trayMenu(busy, false)),
            (std::vector<std::string>{"12001 Mở Portwarren Orvane", "-", "12100 mc [x] (gray)",
                                      "12101 web (gray)", "0 Kiểm tra kết nối (gray)",
                                      "  13100 mc (gray)", "  13101 web (gray)", "-",
                                      "12002 Khởi động cùng Windows", "12003 Thoát"}));
  windowModel empty = modelWith({});
  EXPECT_EQ(describe(trayMenu(empty, false)),
            (std::vector<std::string>{"12001 Mở Portwarren Orvane", "-",
                                      "12002 Khởi động cùng Windows", "12003 Thoát"}));
}

TEST(TrayMenu, AnOfferedUpdateAddsItsItemUnderOpen) {
  windowModel m = modelWith({tunnel("a", "mc")});
  m.state.Update = nativeUpdate{"2.4.0"};
  EXPECT_EQ(describe(trayMenu(m, false)),
            (std::vector<std::string>{"12001 Mở Portwarren Orvane", "12004 Cập nhật lên 2.4.0", "-",
                                      "12100 mc", "0 Kiểm tra kết nối", "  13100 mc", "-",
                                      "12002 Khởi động cùng Windows", "12003 Thoát"}));
  m.busy = true;
  EXPECT_EQ(describe(trayMenu(m, false))[1], "12004 Cập nhật lên 2.4.0 (gray)");
}

TEST(TunnelMenu, MarkAndRunOrStopFollowTheTunnel) {
  struct tc {
    nativeTunnel t;
    bool marked, busy;
    std::vector<std::string> want;
  };
  const std::vector<tc> cases = {
      {tunnel("a", "mc", runState::running),
       true,
       false,
       {"12010 Tự chạy khi mở ứng dụng [x]", "12011 Dừng", "12012 Kiểm tra kết nối"}},
      {tunnel("a", "mc"),
       false,
       false,
       {"12010 Tự chạy khi mở ứng dụng", "12011 Chạy", "12012 Kiểm tra kết nối"}},
      {tunnel("a", "mc", runState::error),
       false,
       false,
       {"12010 Tự chạy khi mở ứng dụng", "12011 Chạy", "12012 Kiểm tra kết nối"}},
      {tunnel("a", "mc", std::nullopt, true),
       true,
       false,
       {"12010 Tự chạy khi mở ứng dụng [x]", "12011 Chạy (gray)", "12012 Kiểm tra kết nối"}},
      {tunnel("a", "mc", runState::running),
       false,
       true,
       {"12010 Tự chạy khi mở ứng dụng (gray)", "12011 Dừng (gray)",
        "12012 Kiểm tra kết nối (gray)"}},
  };
  for (const tc& c : cases) {
    windowModel m = modelWith({c.t}, c.busy);
    EXPECT_EQ(describe(tunnelMenu(m, c.t, c.marked)), c.want) << c.t.Name << " marked=" << c.marked;
  }
}

TEST(TunnelMenu, TheStatusLineNamesTheMark) {
  nativeTunnel t = tunnel("a", "mc");
  EXPECT_FALSE(autoStartMarked(t));
  EXPECT_EQ(markText(t), "Tự chạy khi mở ứng dụng: tắt");
  t.AutoStart = true;
  EXPECT_TRUE(autoStartMarked(t));
  EXPECT_EQ(markText(t), "Tự chạy khi mở ứng dụng: bật");
}

TEST(TrayTooltip, CountsRunningTunnelsOnly) {
  EXPECT_EQ(trayTooltip(modelWith({})), "Portwarren Orvane\n0 tunnel đang chạy");
  EXPECT_EQ(trayTooltip(modelWith(
                {tunnel("a", "x", runState::running), tunnel("b", "y", runState::starting),
                 tunnel("c", "z", runState::running), tunnel("d", "w", runState::error)})),
            "Portwarren Orvane\n2 tunnel đang chạy");
}

// A look at one run.
runLook look(const std::shared_ptr<const void>& run, runState status, int64_t restarts,
             std::string lastError = "", bool pending = false, std::string id = "t1") {
  runLook r;
  r.tunnelID = std::move(id);
  r.name = "mc & bạn";
  r.run = run;
  r.status.Status = status;
  r.status.Restarts = restarts;
  r.status.LastError = std::move(lastError);
  r.restartPending = pending;
  return r;
}

TEST(FailureNotice, TitleTextAndRetryLine) {
  auto run = std::make_shared<int>(0);
  EXPECT_EQ(noticeFor(look(run, runState::error, 0, "engine exited with status 3", true)),
            (failureNotice{"t1", "Tunnel mc & bạn đã dừng",
                           "engine exited with status 3\nĐang thử lại…"}));
  EXPECT_EQ(noticeFor(look(run, runState::error, 2)),
            (failureNotice{"t1", "Tunnel mc & bạn đã dừng", "Engine thoát ngoài dự kiến"}));
}

// Looks taken one after the other, with the number of notices each must give.
TEST(FailureWatch, OneNoticePerFailureAtMostOnePerMinuteNoneForAStop) {
  auto run = std::make_shared<int>(0);
  auto next = std::make_shared<int>(0);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  struct step {
    const char* what;
    std::vector<runLook> runs;
    std::chrono::seconds at;
    size_t notices;
  };
  const std::vector<step> steps = {
      {"running", {look(run, runState::running, 0)}, 0s, 0},
      {"exited, restart pending", {look(run, runState::error, 0, "", true)}, 1s, 1},
      {"still the same failure", {look(run, runState::error, 0, "", true)}, 2s, 0},
      {"restarted: the same failure", {look(run, runState::running, 1)}, 6s, 0},
      {"failed and restarted between looks, within the minute",
       {look(run, runState::running, 2)},
       30s,
       0},
      {"a failure after the minute", {look(run, runState::error, 2)}, 62s, 1},
      {"the user stopped it", {look(run, runState::stopped, 2)}, 200s, 0},
      {"a new run starts from nothing", {look(next, runState::running, 0)}, 210s, 0},
      {"its relaunch failed (restarts counted, status error)",
       {look(next, runState::error, 1, "no engine")},
       300s,
       1},
      {"the run is gone", {}, 400s, 0},
      {"the same run seen again: nothing new", {look(next, runState::error, 1)}, 500s, 0},
  };
  failureWatch w;
  for (const step& s : steps) {
    EXPECT_EQ(w.look(s.runs, t0 + s.at).size(), s.notices) << s.what;
  }
}

TEST(FailureWatch, TunnelsAreThrottledSeparately) {
  auto a = std::make_shared<int>(0), b = std::make_shared<int>(0);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  failureWatch w;
  EXPECT_EQ(w.look({look(a, runState::error, 0, "", false, "a")}, t0).size(), 1u);
  std::vector<failureNotice> n = w.look(
      {look(a, runState::error, 1, "", false, "a"), look(b, runState::error, 0, "", false, "b")},
      t0 + 5s);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].tunnelID, "b");
}

// The other client windows at the icon's add, then at each look: the icon is set again once a
// window seen at the last look has gone, whatever else came.
TEST(TrayNeighbours, AWindowSeenBeforeThatHasGoneSetsTheIconAgain) {
  struct step {
    std::vector<uintptr_t> others;
    bool setAgain;
  };
  const struct {
    const char* what;
    std::vector<uintptr_t> atAdd;
    std::vector<step> looks;
  } cases[] = {
      {"alone", {}, {{{}, false}, {{}, false}}},
      {"the old program's window closes after the new one's icon came",
       {7},
       {{{7}, false}, {{}, true}, {{}, false}}},
      {"one goes while another comes in the same second", {3, 9}, {{{9, 4}, true}}},
      {"windows that come and stay change nothing", {}, {{{5}, false}, {{5, 6}, false}}},
      {"one that came after the add counts once it goes", {}, {{{5}, false}, {{}, true}}},
      {"the order they are listed in does not matter", {2, 1}, {{{1, 2}, false}}},
  };
  for (const auto& c : cases) {
    trayNeighbours n;
    n.added(c.atAdd);
    for (size_t i = 0; i < c.looks.size(); ++i)
      EXPECT_EQ(n.look(c.looks[i].others), c.looks[i].setAgain) << c.what << ", look " << i;
  }
}

}  // namespace
}  // namespace orvane
