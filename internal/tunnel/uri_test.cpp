/*
 * Runs SplitURL over two tables. Accepted texts are compared with a complete expected URL and then
 * written out again; refused texts are compared with the exact error. Rewording an error in the
 * splitter therefore means changing the table here as well. SCOPED_TRACE puts the case's text into
 * a failure message, since the loops share their assertion lines.
 */
#include "tunnel/uri.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tunnel {
namespace {

using std::nullopt;

// `text` is a view and owns nothing; the tables fill it from string literals, which live as long
// as the program.
struct SplitCase {
  std::string_view text;
  URL want;
};

URL make(std::string scheme, bool hasAuthority, std::optional<std::string> userinfo,
         std::string host, bool bracketed, std::optional<std::string> port, std::string path,
         std::optional<std::string> query, std::optional<std::string> fragment) {
  return URL{std::move(scheme), hasAuthority,    std::move(userinfo), std::move(host),    bracketed,
             std::move(port),   std::move(path), std::move(query),    std::move(fragment)};
}

TEST(TunnelSplitURL, SplitsComponentsAndWritesThemBack) {
  // In the case with bytes from 0x80 up, the "c" after \xBC is written \x63 because a hexadecimal
  // escape takes as many digits as follow it: "\xBCc" would be read as one escape.
  const SplitCase cases[] = {
      {"http://example.com",
       make("http", true, nullopt, "example.com", false, nullopt, "", nullopt, nullopt)},
      {"HTTP://Host:0080/",
       make("HTTP", true, nullopt, "Host", false, "0080", "/", nullopt, nullopt)},
      {"https://u:p@h:1/a/b?q=1#f",
       make("https", true, "u:p", "h", false, "1", "/a/b", "q=1", "f")},
      {"http://h?", make("http", true, nullopt, "h", false, nullopt, "", "", nullopt)},
      {"http://h#", make("http", true, nullopt, "h", false, nullopt, "", nullopt, "")},
      {"http://h:", make("http", true, nullopt, "h", false, "", "", nullopt, nullopt)},
      {"http://[::1]:8080", make("http", true, nullopt, "::1", true, "8080", "", nullopt, nullopt)},
      {"http://[localhost]",
       make("http", true, nullopt, "localhost", true, nullopt, "", nullopt, nullopt)},
      {"http://[fe80::1%25eth0]",
       make("http", true, nullopt, "fe80::1%25eth0", true, nullopt, "", nullopt, nullopt)},
      // Without brackets the port starts after the last ":".
      {"http://fe80::1:8080",
       make("http", true, nullopt, "fe80::1", false, "8080", "", nullopt, nullopt)},
      {"http://", make("http", true, nullopt, "", false, nullopt, "", nullopt, nullopt)},
      {"http://:80", make("http", true, nullopt, "", false, "80", "", nullopt, nullopt)},
      {"http:///x", make("http", true, nullopt, "", false, nullopt, "/x", nullopt, nullopt)},
      {"http:host", make("http", false, nullopt, "", false, nullopt, "host", nullopt, nullopt)},
      {"localhost:8080",
       make("localhost", false, nullopt, "", false, nullopt, "8080", nullopt, nullopt)},
      {"//h/p", make("", true, nullopt, "h", false, nullopt, "/p", nullopt, nullopt)},
      {"a/b:c", make("", false, nullopt, "", false, nullopt, "a/b:c", nullopt, nullopt)},
      {"", make("", false, nullopt, "", false, nullopt, "", nullopt, nullopt)},
      {"http://a%2Fb/%41",
       make("http", true, nullopt, "a%2Fb", false, nullopt, "/%41", nullopt, nullopt)},
      {"http://b\xC3\xBC\x63her.example/", make("http", true, nullopt, "b\xC3\xBC\x63her.example",
                                                false, nullopt, "/", nullopt, nullopt)},
      {"wss://h/p?x/y?z#a?b/c",
       make("wss", true, nullopt, "h", false, nullopt, "/p", "x/y?z", "a?b/c")},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = SplitURL(c.text);
    // Stops the test at a refused text, since value() would throw on a failed Result. The streamed
    // error() is evaluated on failure alone, when there is an error to read.
    ASSERT_TRUE(got.ok()) << got.error();
    // Uses URL's defaulted ==, so a wrong flag such as `bracketed` fails the case even when the
    // strings agree.
    EXPECT_EQ(got.value(), c.want);
    EXPECT_EQ(got.value().text(), c.text);
  }
}

TEST(TunnelSplitURL, RefusesWhatTheSyntaxForbids) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"http://h:8a", "invalid port"},
      {"http://h:-1", "invalid port"},
      {"http://h:+80", "invalid port"},
      {"http://[::1]:80:90", "invalid port"},
      {"http://h/%zz", "invalid percent escape in path"},
      {"http://h/%4", "invalid percent escape in path"},
      {"http://h%", "invalid percent escape in host"},
      {"http://u%@h", "invalid percent escape in user information"},
      {"http://h?%g0", "invalid percent escape in query"},
      {"http://h#%", "invalid percent escape in fragment"},
      {std::string_view("http://h\0", 9), "control character in URL"},
      {"http://h/\x7f", "control character in URL"},
      {"http://h\t", "control character in URL"},
      {"http://my host", "invalid character in host"},
      {"http://h<", "invalid character in host"},
      {"http://a]b", "invalid character in host"},
      {"http://a@b@c", "invalid character in user information"},
      {"http://[::1", "missing ']' in host"},
      {"http://[::1]x", "unexpected text after ']' in host"},
      {"http://[a b]", "invalid character in IP literal"},
      {"http://[\xC3\xBC]", "invalid character in IP literal"},
      {"http://h/a b", "invalid character in path"},
      {"http://h/\\", "invalid character in path"},
      {"http://h?{}", "invalid character in query"},
      {"http://h#a#b", "invalid character in fragment"},
      {"127.0.0.1:8080", "missing scheme before ':'"},
      {"://h", "missing scheme before ':'"},
      {"1http://h", "missing scheme before ':'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = SplitURL(c.text);
    // A text accepted by mistake is printed as it was split and written back. The test ends there,
    // because error() would throw on a Result that holds a value.
    ASSERT_FALSE(got.ok()) << got.value().text();
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace tunnel
