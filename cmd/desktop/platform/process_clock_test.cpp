#include "platform/process_clock.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(ProcessClock, CountsFromTheProcessStart) {
  const long long before = msSinceProcessStart();
  EXPECT_GE(before, 0);
  EXPECT_LT(before, 24LL * 3600 * 1000) << "this test process started within the day";
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const long long after = msSinceProcessStart();
  // Linux counts the start in clock ticks (10 ms), so allow two of them either way.
  EXPECT_GE(after - before, 40);
}

}  // namespace
}  // namespace orvane::platform
