/*
 * Checks the theme's tables, its colour and flag conversions, and the lists that drawList builds.
 * Expected pixels are written out as numbers, so a change from truncation to rounding fails here.
 * Operations are compared as whole values and, in the last test, as printed text.
 */
#include "window/theme.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Pixel heights of the eight fonts, in creation order, at scale 1 and on a 1280 × 720 screen.
TEST(Theme, FontHeightsAtBothScales) {
  // Heights follow the order of kFonts, which the loop walks by index; a role added to the table
  // needs a height in both rows.
  struct Case {
    double scale;
    std::array<int, 8> heights;
  };
  const Case cases[] = {
      {1.0, {18, 18, 14, 13, 32, 44, 30, 15}},
      {640.0 / 780, {14, 14, 11, 10, 26, 36, 24, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    for (std::size_t i = 0; i < kFonts.size(); ++i) {
      EXPECT_EQ(fontHeight(kFonts[i].role, c.scale), c.heights[i]) << kFonts[i].name;
    }
  }
}

TEST(Theme, FontTableLooksUpByRole) {
  const char* const names[] = {"body",    "strong", "small",  "caption",
                               "heading", "hero",   "number", "mono"};
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kFonts.size(); ++i) {
    const fontSpec& f = fontOf(kFonts[i].role);
    // Comparing addresses proves that the lookup returns the table's own entry, and that each row
    // stands at the index of its role's enum value.
    EXPECT_EQ(&f, &kFonts[i]);
    EXPECT_EQ(f.name, names[i]);
    seen.insert(f.name);
  }
  EXPECT_EQ(seen.size(), kFonts.size());
  EXPECT_EQ(fontOf(fontRole::mono).face, "Consolas");
  EXPECT_EQ(fontOf(fontRole::body).face, "Segoe UI");
  EXPECT_EQ(fontOf(fontRole::body).weight, 400);
  EXPECT_EQ(fontOf(fontRole::caption).weight, 600);
}

TEST(Theme, ColorRefSwapsRedAndBlue) {
  // 0x138C77 has red 13 and blue 77; swapped they give 0x00778C13, with green 8C left in place.
  EXPECT_EQ(colorRef(palette::kAccent), 0x00778C13u);
  EXPECT_EQ(colorRef(palette::kPageBackground), kCaptionColorRef);
  EXPECT_EQ(colorRef(palette::kInk), kCaptionTextColorRef);
  EXPECT_EQ(colorRef(palette::kWhite), 0x00FFFFFFu);
  EXPECT_EQ(colorRef(0xFF000000u | palette::kDangerText), 0x004949BAu);  // no alpha byte leaks
}

TEST(Theme, TextFlagsAlwaysCarryNoPrefix) {
  for (std::uint32_t f :
       {text_format::kSingleLine, text_format::kRightLine, text_format::kLeftLineCentred,
        text_format::kCentred, text_format::kCentredLine, text_format::kWrap,
        text_format::kCentredWrap}) {
    EXPECT_EQ(drawTextFlags(f), f | 0x0800u);
  }
  EXPECT_EQ(drawTextFlags(text_format::kSingleLine), 0x8820u);
}

// The builder scales what is logical (line rectangles, corners) and keeps what is already pixels.
TEST(Theme, DrawListScalesLogicalInputsOnly) {
  const double scale = 640.0 / 780;
  drawList d(scale);
  d.fill({0, 0, 918, 640}, palette::kPageBackground);
  d.box({39, 39, 86, 86}, palette::kMint, palette::kMint, 16);
  // The edges 554, 319, 1000 and 367 times 0.8205 are 454.6, 261.7, 820.5 and 301.1, truncated to
  // the rectangle expected below.
  d.lineText(554, 319, 446, 48, "A & B", palette::kInk, fontRole::strong);
  d.text({1, 2, 3, 4}, "Kết nối game.\nKhông giới hạn.", palette::kWhite, fontRole::hero,
         text_format::kWrap);

  const std::vector<drawOp> want = {
      fillOp{{0, 0, 918, 640}, palette::kPageBackground},
      boxOp{{39, 39, 86, 86}, palette::kMint, palette::kMint, 13},  // 16 × 0.8205… = 13.1
      textOp{
          {454, 261, 820, 301}, "A & B", palette::kInk, fontRole::strong, text_format::kSingleLine},
      textOp{{1, 2, 3, 4},
             "Kết nối game.\nKhông giới hạn.",
             palette::kWhite,
             fontRole::hero,
             text_format::kWrap},
  };
  EXPECT_EQ(d.ops(), want);

  // A difference in any one field makes the lists differ.
  std::vector<drawOp> other = want;
  // Index 2 is the operation made by lineText; std::get throws if another type stands there.
  std::get<textOp>(other[2]).format = text_format::kCentred;
  EXPECT_NE(d.ops(), other);
}

TEST(Theme, OperationsPrintReadably) {
  // The corner comes after two hexadecimal colours and must still print as r10, not rA, which
  // shows that the colour printer restores the stream's number base.
  std::ostringstream os;
  os << drawOp{boxOp{{1, 2, 3, 4}, palette::kWhite, palette::kBorder, 10}} << '|'
     << drawOp{textOp{
            {0, 0, 5, 5}, "PW", palette::kDarkPanel, fontRole::strong, text_format::kSingleLine}};
  EXPECT_EQ(os.str(),
            "box (1, 2, 3, 4) #FFFFFF/#DFE8E4 r10|text (0, 0, 5, 5) \"PW\" #12383E strong 0x8020");
}

}  // namespace
}  // namespace orvane
