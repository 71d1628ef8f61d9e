#include "base/strings.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(EscapePathSegment, NothingInAnIdCanChangeThePathAroundIt) {
  struct Case {
    std::string_view id;
    std::string_view want;
  };
  const Case cases[] = {
      {"tun_1", "tun_1"},
      {"a b", "a%20b"},
      {"50%off", "50%25off"},
      {"x/../y", "x%2F..%2Fy"},
      {"q?x#y", "q%3Fx%23y"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"é", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapePathSegment(c.id), c.want) << c.id;
}

}  // namespace
}  // namespace orvane
