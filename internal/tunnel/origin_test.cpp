#include "tunnel/origin.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tunnel {
namespace {

struct Case {
  std::string text;
  std::string_view want;  // the normal form when ok, else the error text
  bool ok;
};

Case accepts(std::string text, std::string_view normal) { return {std::move(text), normal, true}; }
Case refuses(std::string text, std::string_view error) { return {std::move(text), error, false}; }

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.text);
    auto got = ParseOrigin(c.text);
    if (!c.ok) {
      ASSERT_FALSE(got.ok()) << "accepted as " << got.value().text();
      EXPECT_EQ(got.error(), c.want);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    const URL& u = got.value();
    EXPECT_EQ(u.text(), c.want);
    // The normal form is a fixed point.
    auto again = ParseOrigin(u.text());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value(), u);
  }
}

TEST(ParseOrigin, NormalForm) {
  runCases({
      accepts("HTTP://LocalHost:80/", "http://localhost"),
      accepts("https://example.com:443", "https://example.com"),
      accepts("http://example.com:0080", "http://example.com"),
      accepts("http://example.com:08080", "http://example.com:8080"),
      accepts("https://example.com:80", "https://example.com:80"),
      accepts("http://example.com:443", "http://example.com:443"),
      accepts("HtTpS://Api.Example.COM/", "https://api.example.com"),
      accepts("http://localhost:65535", "http://localhost:65535"),
      accepts("http://a:1", "http://a:1"),
      accepts("http://example.com.", "http://example.com."),
      accepts("http://xn--bcher-kva.example", "http://xn--bcher-kva.example"),
      accepts("http://a-b.c0", "http://a-b.c0"),
  });
}

TEST(ParseOrigin, IPAddresses) {
  runCases({
      accepts("http://[::1]:8080", "http://[::1]:8080"),
      accepts("http://[::1]", "http://[::1]"),
      accepts("https://[FE80::AB]:443", "https://[fe80::ab]"),
      accepts("http://[::FFFF:10.0.0.1]:81", "http://[::ffff:10.0.0.1]:81"),
      accepts("http://[127.0.0.1]:8080", "http://127.0.0.1:8080"),
      accepts("http://127.0.0.1", "http://127.0.0.1"),
      // Not IPv4 (leading zero, out of range), but fine as host names.
      accepts("http://127.0.0.01", "http://127.0.0.01"),
      accepts("http://256.1.1.1", "http://256.1.1.1"),
      refuses("http://[localhost]", kOriginBracketsNotIP),
      refuses("http://[127.0.0.01]", kOriginBracketsNotIP),
      refuses("http://[fe80::1%25eth0]:80", kOriginBracketsNotIP),
      refuses("http://[::1%eth0]", kOriginBracketsNotIP),
      refuses("http://[1::2::3]", kOriginBracketsNotIP),
      refuses("http://::1", kOriginIPv6Unbracketed),
      refuses("http://fe80::1:8080", kOriginIPv6Unbracketed),
      refuses("http://a:b:80", kOriginIPv6Unbracketed),
  });
}

TEST(ParseOrigin, OnlySchemeHostAndPort) {
  runCases({
      refuses("http://example.com/api", kOriginNotBare),
      refuses("http://example.com//", kOriginNotBare),
      refuses("http://example.com?", kOriginNotBare),
      refuses("http://example.com/?a=1", kOriginNotBare),
      refuses("http://example.com#", kOriginNotBare),
      refuses("http://example.com/#top", kOriginNotBare),
      refuses("http://user@example.com", kOriginNotBare),
      refuses("http://user:pass@example.com", kOriginNotBare),
      refuses("http://@example.com", kOriginNotBare),
      refuses("ftp://example.com", kOriginNotBare),
      refuses("ws://example.com", kOriginNotBare),
      refuses("localhost:8080", kOriginNotBare),
      refuses("http:example.com", kOriginNotBare),
      refuses("http:/example.com", kOriginNotBare),
      refuses("example.com", kOriginNotBare),
      refuses("//example.com", kOriginNotBare),
      refuses("http://", kOriginNotBare),
      refuses("http:///", kOriginNotBare),
      refuses("http://:8080", kOriginNotBare),
      refuses("http://[]:80", kOriginNotBare),
  });
}

TEST(ParseOrigin, ExplicitTextAndSyntax) {
  runCases({
      refuses("", kOriginNotExplicit),
      refuses(" http://localhost", kOriginNotExplicit),
      refuses("http://localhost\n", kOriginNotExplicit),
      refuses("\xC2\xA0http://localhost", kOriginNotExplicit),      // NBSP
      refuses("http://localhost\xE3\x80\x80", kOriginNotExplicit),  // ideographic space
      refuses("http://local\rhost", kOriginNotExplicit),
      refuses("http://local\thost", kOriginNotExplicit),
      refuses("http:\\\\localhost", kOriginNotExplicit),
      refuses("http://localhost:8a", kOriginInvalidURL),
      refuses("http://localhost/%zz", kOriginInvalidURL),
      refuses(std::string("http://local\0host", 17), kOriginInvalidURL),
      refuses("http://local\x01host", kOriginInvalidURL),
      refuses("http://my host", kOriginInvalidURL),
      refuses("http://[::1", kOriginInvalidURL),
      refuses("127.0.0.1:8080", kOriginInvalidURL),
  });
}

TEST(ParseOrigin, HostNames) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 63 and the dots: 255; trimmed to the limits below.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::string name254 = name253 + "c";
  ASSERT_EQ(name253.size(), 253u);
  runCases({
      accepts("http://" + label63 + ".example", "http://" + label63 + ".example"),
      accepts("http://" + name253, "http://" + name253),
      accepts("http://" + name253 + ".", "http://" + name253 + "."),
      refuses("http://" + label64 + ".example", kOriginInvalidHostname),
      refuses("http://" + name254, kOriginInvalidHostname),
      refuses("http://my_host", kOriginInvalidHostname),
      refuses("http://-a.example", kOriginInvalidHostname),
      refuses("http://a-.example", kOriginInvalidHostname),
      refuses("http://a..example", kOriginInvalidHostname),
      refuses("http://.example", kOriginInvalidHostname),
      refuses("http://.", kOriginInvalidHostname),
      refuses("http://example.com..", kOriginInvalidHostname),
      refuses("http://b\xC3\xBC\x63her.example", kOriginInvalidHostname),
      refuses("http://a~b", kOriginInvalidHostname),
      refuses("http://a!b", kOriginInvalidHostname),
      refuses("http://loc%61lhost", kOriginInvalidHostname),
      refuses("http://a%2Fb", kOriginInvalidHostname),
      // The host is judged before the port.
      refuses("http://my_host:", kOriginInvalidHostname),
  });
}

TEST(ParseOrigin, Ports) {
  runCases({
      refuses("http://localhost:", kOriginPortEmpty),
      refuses("http://[::1]:", kOriginPortEmpty),
      refuses("http://localhost:/", kOriginPortEmpty),
      refuses("http://localhost:0", kOriginPortRange),
      refuses("http://localhost:000", kOriginPortRange),
      refuses("http://localhost:65536", kOriginPortRange),
      refuses("http://localhost:99999999999999999999999", kOriginPortRange),
      accepts("http://localhost:000000000000000000008081", "http://localhost:8081"),
  });
}

TEST(ParseOrigin, ResultFields) {
  auto got = ParseOrigin("HTTPS://[::1]:8443/");
  ASSERT_TRUE(got.ok()) << got.error();
  const URL& u = got.value();
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.host, "::1");
  EXPECT_TRUE(u.bracketed);
  EXPECT_EQ(u.port, "8443");
  EXPECT_EQ(u.path, "");
  EXPECT_FALSE(u.userinfo || u.query || u.fragment);

  auto plain = ParseOrigin("http://[127.0.0.1]:80");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value().host, "127.0.0.1");
  EXPECT_FALSE(plain.value().bracketed);
  EXPECT_FALSE(plain.value().port.has_value());
}

}  // namespace
}  // namespace tunnel
