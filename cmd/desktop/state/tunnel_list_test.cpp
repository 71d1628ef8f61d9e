#include "state/tunnel_list.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

remoteTunnel record(std::string id, std::string name) {
  remoteTunnel t;
  t.ID = std::move(id);
  t.Name = std::move(name);
  return t;
}

TEST(TunnelListFind, ByIDTheLaterOfTwoRecords) {
  const tunnelList list{record("tun_1", "first"), record("tun_2", "web"),
                        record("tun_1", "second")};
  struct Case {
    std::string_view id;
    const char* wantName;  // nullptr: not found
  };
  const Case cases[] = {
      {"tun_2", "web"},
      // The gateway named it twice: the later record counts.
      {"tun_1", "second"},
      {"tun_3", nullptr},
      {"", nullptr},
      {"TUN_2", nullptr},  // compared exactly
      {"tun_", nullptr},
  };
  for (const Case& c : cases) {
    const remoteTunnel* found = list.find(c.id);
    if (c.wantName == nullptr) {
      EXPECT_EQ(found, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.id;
    EXPECT_EQ(found->Name, c.wantName) << c.id;
  }
  EXPECT_EQ(list.find("tun_2"), &list[1]);  // the list's own record, not a copy
  EXPECT_EQ(tunnelList().find("tun_1"), nullptr);
}

}  // namespace
}  // namespace orvane
