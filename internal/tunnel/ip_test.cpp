/*
 * Pins down which address texts the IP parsers accept and which bytes they produce. Tables of text
 * and expected verdict cover the grammar, mostly at its edges, and separate comparisons check the
 * bytes, since a verdict alone would not show a group put in the wrong place.
 */
#include "tunnel/ip.h"

#include <string_view>

#include <gtest/gtest.h>

namespace tunnel {
namespace {

TEST(TunnelIP, IPv4AcceptsDottedDecimalOnly) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // "1.2.3.1000" is refused although its last part starts with a valid 100: the parser reads at
  // most three digits and then finds text left over.
  const Case cases[] = {
      {"127.0.0.1", true},  {"0.0.0.0", true},     {"255.255.255.255", true}, {"10.0.10.100", true},
      {"256.0.0.1", false}, {"1.2.3.04", false},   {"01.2.3.4", false},       {"00.0.0.0", false},
      {"1.2.3", false},     {"1.2.3.4.5", false},  {"1.2.3.", false},         {".1.2.3", false},
      {"1..2.3", false},    {"0x7f.0.0.1", false}, {"1.2.3.4 ", false},       {"1.2.3.1000", false},
      {"", false},          {"+1.2.3.4", false},
  };
  for (const Case& c : cases) {
    // Names the failing text, as the expectation below shares one line for the whole table.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIPv4(c.text).has_value(), c.ok);
  }
  EXPECT_EQ(ParseIPv4("192.168.0.254"), (IPv4Bytes{192, 168, 0, 254}));
}

TEST(TunnelIP, IPv6StandardForms) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"1:2:3:4:5:6:7:8", true},
      {"FE80::ABcd", true},
      {"1:2:3:4:5:6:7::", true},  // "::" for one group
      {"::2:3:4:5:6:7:8", true},
      {"::ffff:1.2.3.4", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"::1.2.3.4", true},
      {"", false},
      {":", false},
      {":::", false},
      {"1:2:3:4:5:6:7", false},  // seven groups, no "::"
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7:8::", false},  // "::" must stand for at least one group
      {"::1:2:3:4:5:6:7:8", false},
      {"1::2::3", false},
      {":1::", false},
      {"1:", false},
      {"12345::", false},
      {"g::", false},
      {"::1%eth0", false},  // no zone
      {"[::1]", false},
      {"::ffff:1.2.3.04", false},  // the IPv4 tail follows the IPv4 rules
      {"1.2.3.4", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"1:2:3:4:5:6::1.2.3.4", false},
      {"::1.2.3.4:1", false},
      {"::1.2.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIPv6(c.text).has_value(), c.ok);
  }
}

TEST(TunnelIP, IPv6ExpandsCompressionIntoTheRightBytes) {
  EXPECT_EQ(ParseIPv6("::1"), (IPv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(ParseIPv6("fe80::a:0bc"),
            (IPv6Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0xbc}));
  // Eight bytes are read, four of them after the "::". Those four move to offsets 12 to 15, and
  // offsets 4 to 11 become zero.
  EXPECT_EQ(ParseIPv6("1:2::7:8"), (IPv6Bytes{0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 8}));
  EXPECT_EQ(ParseIPv6("::ffff:192.0.2.1"),
            (IPv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}));
  // Nothing follows the "::" here, so no bytes move and only the last two are zeroed.
  EXPECT_EQ(ParseIPv6("1:2:3:4:5:6:7::"),
            (IPv6Bytes{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}));
}

TEST(TunnelIP, IsIPLiteralTakesEitherFamily) {
  EXPECT_TRUE(IsIPLiteral("127.0.0.1"));
  EXPECT_TRUE(IsIPLiteral("::1"));
  EXPECT_FALSE(IsIPLiteral("localhost"));
  // A zone is refused in its percent-encoded URL spelling too.
  EXPECT_FALSE(IsIPLiteral("fe80::1%25eth0"));
}

}  // namespace
}  // namespace tunnel
