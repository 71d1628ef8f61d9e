#include "window/scale.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct ScreenCase {
  std::int32_t width;
  std::int32_t height;
  double scale;
  windowSize window;
  std::int32_t listItem;
  std::int32_t item;
};

// The scale, the window's outer size and the item heights for common and odd screens.
TEST(Scale, FollowsTheScreenSize) {
  const ScreenCase cases[] = {
      {1920, 1080, 1.0, {1120, 780}, 88, 40},
      {1366, 768, 688.0 / 780, {987, 688}, 77, 35},  // the width candidate (above 1) is ignored
      {1280, 720, 640.0 / 780, {918, 640}, 72, 32},
      {1024, 768, 944.0 / 1120, {944, 657}, 74, 33},
      {1200, 860, 1.0, {1120, 780}, 88, 40},  // the smallest screen that keeps the full design
      {1199, 860, 1119.0 / 1120, {1119, 779}, 87, 39},
      {3840, 2160, 1.0, {1120, 780}, 88, 40},  // never enlarged, whatever the DPI
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    double scale = screenScale(c.width, c.height);
    EXPECT_DOUBLE_EQ(scale, c.scale);
    EXPECT_LE(scale, 1.0);
    EXPECT_EQ(outerWindowSize(scale), c.window);
    EXPECT_EQ(measuredItemHeight(true, scale), c.listItem);
    EXPECT_EQ(measuredItemHeight(false, scale), c.item);
  }
}

// A metric of 0, 80 or less, or a negative one, gives no candidate: the other metric decides.
TEST(Scale, IgnoresBadMetrics) {
  struct Case {
    std::int32_t width;
    std::int32_t height;
    double scale;
  };
  const Case cases[] = {
      {0, 0, 1.0},
      {0, 768, 688.0 / 780},
      {1024, 0, 944.0 / 1120},
      {1366, 0, 1.0},
      {80, 720, 640.0 / 780},
      {1024, 80, 944.0 / 1120},
      {50, 20, 1.0},
      // Read as unsigned: far above the design, so no candidate.
      {-1, 768, 688.0 / 780},
      {1280, -1280, 1.0},
      // One pixel to spare is still a valid, tiny candidate.
      {81, 2000, 1.0 / 1120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_DOUBLE_EQ(screenScale(c.width, c.height), c.scale);
  }
}

TEST(Scale, LengthsTruncateTowardZero) {
  EXPECT_EQ(scaled(16, 640.0 / 780), 13);  // 13.128...
  EXPECT_EQ(scaled(44, 0.8), 35);          // 35.2
  EXPECT_EQ(scaled(780, 688.0 / 780), 688);
  EXPECT_EQ(scaled(1120, 688.0 / 780), 987);  // 987.89...: truncated, not rounded
  EXPECT_EQ(scaled(-10, 0.82), -8);           // toward zero, not down
}

// Each edge of a rectangle converts on its own, so its pixel width can differ from the scaled
// width.
TEST(Scale, RectangleEdgesConvertOneByOne) {
  struct Case {
    double x, y, width, height, scale;
    nativeRect want;
  };
  const Case cases[] = {
      {554, 319, 446, 48, 1.0, {554, 319, 1000, 367}},
      {554, 319, 446, 48, 640.0 / 780, {454, 261, 820, 301}},  // width 366, trunc(446 × scale) is
                                                               // 365
      {0, 0, 1120, 780, 688.0 / 780, {0, 0, 987, 688}},
      {48, 48, 58, 58, 0.8, {38, 38, 84, 84}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.x << "," << c.y << " " << c.width << "x" << c.height << " @" << c.scale);
    EXPECT_EQ(scaledRect(c.x, c.y, c.width, c.height, c.scale), c.want);
  }
  EXPECT_EQ(scaled(446, 640.0 / 780), 365);
}

}  // namespace
}  // namespace orvane
