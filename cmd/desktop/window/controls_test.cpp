#include "window/controls.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Tab moves through a page as the eye reads it: within each page group the tab stops run row by
// row from the top, each row from the left; every control has its place once.
TEST(Controls, TabOrderFollowsTheRowsOfEachPage) {
  std::span<const int> order = tabOrder();
  ASSERT_EQ(order.size(), controlTable().size());
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), order.size()) << "each id once";
  std::map<pageGroup, std::pair<int, int>> last;  // the row and the left edge of the last stop
  for (int id : order) {
    const controlSpec* c = findControl(id);
    ASSERT_NE(c, nullptr) << id;
    if ((c->style & control_style::kTabStop) == 0) continue;
    const std::pair<int, int> at{c->y, c->x};
    if (auto it = last.find(c->group); it != last.end()) {
      EXPECT_LE(it->second, at) << "control " << id << " comes before the one tabbed from";
    }
    last[c->group] = at;
  }
  const auto port = std::find(order.begin(), order.end(), control_id::kPort);
  const auto host = std::find(order.begin(), order.end(), control_id::kHost);
  EXPECT_LT(port, host) << "the create page: local port, then local host";
}

TEST(Controls, TableHasEveryControlOnceInCreationOrder) {
  std::span<const controlSpec> table = controlTable();
  ASSERT_EQ(table.size(), 36u);

  std::set<int> ids;
  int nextEditID = 200;
  int buttons = 0, fields = 0;
  for (const controlSpec& c : table) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id";
    EXPECT_EQ(findControl(c.id), &c);
    if (c.field) {
      ++fields;
      EXPECT_EQ(c.id, ++nextEditID) << "edit ids follow creation order";
      EXPECT_EQ(c.className, "EDIT");
      EXPECT_EQ(c.height, kFieldFrameHeight);
    }
    if ((c.style & control_style::kButtonType) == control_style::kOwnerDraw &&
        c.className == "BUTTON")
      ++buttons;
  }
  EXPECT_EQ(fields, 8);
  EXPECT_EQ(buttons, 23);
  // The 23 push buttons: 101 to 110 and 116 to 128.
  for (int id = 101; id <= 128; ++id) {
    if (id >= 111 && id <= 115) continue;
    const controlSpec* c = findControl(id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ(c->style, control_style::kTabStop | control_style::kOwnerDraw) << id;
  }
  EXPECT_EQ(findControl(100), nullptr);
  EXPECT_EQ(findControl(209), nullptr);
}

TEST(Controls, DocumentedRectanglesAndTexts) {
  const controlSpec* signIn = findControl(101);
  ASSERT_NE(signIn, nullptr);
  EXPECT_EQ(signIn->text, "Đăng nhập");
  EXPECT_EQ(signIn->group, pageGroup::login);
  EXPECT_EQ(createStyle(*signIn), 0x5001000Bu);

  const controlSpec* list = findControl(111);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->className, "LISTBOX");
  EXPECT_EQ(list->style, 0x00210151u);

  const controlSpec* logs = findControl(114);
  ASSERT_NE(logs, nullptr);
  EXPECT_EQ(logs->className, "EDIT");
  EXPECT_FALSE(logs->field);
  EXPECT_EQ(logs->style, 0x003008C4u) << "both scroll bars: a long line can be read whole";
  EXPECT_EQ(logs->text, "Chọn tunnel ở Workspace rồi bấm Xem log.");
  // A static text shows an "&" in a user name or an error as written, not as an access key.
  for (int staticText : {control_id::kIdentity, control_id::kStatus}) {
    EXPECT_EQ(findControl(staticText)->style, control_style::kStaticNoPrefix) << staticText;
  }

  EXPECT_EQ(findControl(202)->style & control_style::kPassword, control_style::kPassword);
  EXPECT_EQ(findControl(201)->source, initialText::savedUsername);
  EXPECT_EQ(findControl(207)->source, initialText::currentServer);
  EXPECT_EQ(findControl(208)->source, initialText::currentWebBase);
  EXPECT_EQ(findControl(113)->group, pageGroup::common);
  EXPECT_EQ(findControl(113)->text, "Đang khởi tạo...");
}

// Pixel position and size, each truncated on its own; edit controls sit inset in their frames.
TEST(Controls, PixelBoundsFollowTheScale) {
  struct Case {
    int id;
    double scale;
    controlBounds want;
  };
  // Truncation shows at 0.8: width 446 gives 356.8, so 356, and x 554 gives 443.2, so 443. The
  // right edge is then 799, although (554 + 446) * 0.8 is 800. The inset applies on both sides, so
  // the field in a 446 wide frame is 446 - 2 * 14 = 418 wide.
  const Case cases[] = {
      {101, 0.8, {443, 415, 356, 35}},
      {101, 1.0, {554, 519, 446, 44}},
      {201, 1.0, {568, 332, 418, 25}},  // frame (554, 319, 446) inset by 14, 13
      {201, 0.8, {454, 265, 334, 20}},
      {111, 640.0 / 780, {206, 249, 679, 228}},
      {205, 1.0, {554, 333, 136, 25}},
      {206, 1.0, {554, 333, 464, 25}},  // same frame origin as the port field
      {202, 1.0, {568, 423, 360, 25}},  // the show-password button sits at its right in the frame
      {202, 0.8, {454, 338, 288, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " @" << c.scale);
    controlBounds got = controlPixels(*findControl(c.id), c.scale);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
  }
}

}  // namespace
}  // namespace orvane
