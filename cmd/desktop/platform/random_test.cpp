#include "platform/random.h"

#include <vector>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(RandomTest, FillsTheWholeBuffer) {
  // Large enough that a short read from the source would leave the zeroed tail.
  std::vector<unsigned char> big(1 << 20, 0);
  ASSERT_TRUE(randomBytes(big.data(), big.size()).ok());
  int zeroTail = 0;
  for (size_t i = big.size() - 64; i < big.size(); ++i) zeroTail += big[i] == 0;
  EXPECT_LT(zeroTail, 16);

  unsigned char a[24] = {};
  unsigned char b[24] = {};
  ASSERT_TRUE(randomBytes(a, sizeof a).ok());
  ASSERT_TRUE(randomBytes(b, sizeof b).ok());
  EXPECT_NE(std::vector<unsigned char>(a, a + 24), std::vector<unsigned char>(b, b + 24));
  EXPECT_TRUE(randomBytes(a, 0).ok());
}

}  // namespace
}  // namespace orvane::platform
