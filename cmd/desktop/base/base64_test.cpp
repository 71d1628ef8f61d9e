/*
 * Checks that bytes survive encoding and decoding, and that malformed text gives the exact error
 * with its offset.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    std::string text = base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    Result<std::string> back = base64Decode(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().text();
    EXPECT_EQ(back.value(), bytes);
    // Lengths 0 to 39 cover each remainder by three. The values wrap around, 250 and then 287 -
    // 256 = 31, so high bytes occur too.
    bytes.push_back(static_cast<char>(i * 37 + 250));
  }
  // The bits 111110 111111 111100 are 62, 63 and 60: the two symbols of the alphabet, then "8".
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
}

TEST(Base64, DecodeErrorsNameTheFirstBadOffset) {
  struct Case {
    const char* text;
    const char* want;
  };
  // An incomplete group is reported at its start: "QUJDQQ" gives 4, not 6.
  const Case cases[] = {
      {"QQ", "illegal base64 data at input byte 0"},
      {"QUJDQQ", "illegal base64 data at input byte 4"},
      {"QUJD!A==", "illegal base64 data at input byte 4"},
      {"Q===", "illegal base64 data at input byte 1"},
      {"QQ=", "illegal base64 data at input byte 3"},
      {"QQ=x", "illegal base64 data at input byte 2"},
      {"QQ==QUJD", "illegal base64 data at input byte 4"},
      {"QUI=x", "illegal base64 data at input byte 4"},
      {"QU I=", "illegal base64 data at input byte 2"},
      {"-_-_", "illegal base64 data at input byte 0"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = base64Decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace orvane
