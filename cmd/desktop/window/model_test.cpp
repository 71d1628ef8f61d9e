#include "window/model.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

nativeTunnel namedTunnel(std::string id) {
  nativeTunnel t;
  t.ID = std::move(id);
  return t;
}

TEST(WindowModel, StartsOnTheLoginPageSignedOutWithNothingSelected) {
  windowModel m;
  EXPECT_EQ(m.page, windowPage::login);
  EXPECT_FALSE(m.busy);
  EXPECT_FALSE(signedIn(m));
  EXPECT_EQ(selected(m), nullptr);
  EXPECT_EQ(m.selectedProtocol, tunnelProtocol::tcp);
  EXPECT_FALSE(m.passwordVisible);
  EXPECT_EQ(m.scale, 1.0);
}

// The list's selection index may lag behind the tunnels it indexes: anything outside them is none.
TEST(WindowModel, SelectedIsTheTunnelAtTheListIndex) {
  windowModel m;
  m.state.Tunnels = {namedTunnel("a"), namedTunnel("b")};
  struct Case {
    int index;
    const char* want;  // nullptr: no selection
  };
  // With two tunnels the valid indexes are 0 and 1, so 2 is the first one past the end; -7 shows
  // that negatives other than -1 also mean no selection.
  const Case cases[] = {{-1, nullptr}, {-7, nullptr}, {0, "a"},
                        {1, "b"},      {2, nullptr},  {100, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    m.selectedIndex = c.index;
    const nativeTunnel* t = selected(m);
    if (c.want == nullptr) {
      EXPECT_EQ(t, nullptr);
    } else {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->ID, c.want);
      // Compares addresses, since a copy would pass the ID check too; the pointer must refer into
      // the model's own list.
      EXPECT_EQ(t, &m.state.Tunnels[static_cast<std::size_t>(c.index)]);
    }
  }
  m.selectedIndex = 0;
  m.state.Tunnels.clear();
  EXPECT_EQ(selected(m), nullptr);
}

TEST(WindowModel, CanStartNeedsALiveStoredTokenAndAnEnabledTunnel) {
  struct Case {
    const char* name;
    bool revoked;
    bool saved;
    std::optional<bool> enabled;
    bool want;
  };
  // The disabled, revoked and missing-token rows each break a single condition, so dropping one of
  // the three checks fails a row.
  const Case cases[] = {
      {"ready, enabled absent", false, true, std::nullopt, true},
      {"ready, enabled true", false, true, true, true},
      {"disabled", false, true, false, false},
      {"revoked", true, true, std::nullopt, false},
      {"token not on this machine", false, false, std::nullopt, false},
      {"revoked and not saved", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nativeTunnel t;
    t.TokenRevoked = c.revoked;
    t.TokenSaved = c.saved;
    t.Enabled = c.enabled;
    EXPECT_EQ(canStart(t), c.want);
  }
}

}  // namespace
}  // namespace orvane
