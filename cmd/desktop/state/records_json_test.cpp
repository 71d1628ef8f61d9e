#include <gtest/gtest.h>

#include "base/json.h"
#include "state/config.h"
#include "state/records.h"
#include "testing/deep_json.h"

namespace orvane {
namespace {

TEST(JSONWrite, StringEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"html characters", "<a href=\"x\">&</a>",
       R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"control characters and NUL", std::string("a\nb\tc\x01\x1f", 8),
       R"("a\nb\tc\u0001\u001f\u0000")"},
      {"backslash", "C:\\dir", R"("C:\\dir")"},
      {"vietnamese kept as UTF-8", "Đăng xuất", "\"Đăng xuất\""},
      {"line separators escaped", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"lone invalid byte",
       "a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"truncated sequence", "\xe2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"UTF-16 surrogate encoded in UTF-8", "\xed\xa0\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong encoding", "\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"four-byte character", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    json::appendQuoted(out, c.in);
    EXPECT_EQ(out, c.want) << c.name;
    // Only acceptance is checked: inputs with invalid bytes were changed to U+FFFD and could not
    // come back equal.
    EXPECT_TRUE(json::parse(out).ok()) << c.name << ": written text must parse back";
  }
}

TEST(JSONWrite, MapObjectsSortKeysByByteAndRecordsKeepDeclarationOrder) {
  json::Value map = {{"b", 1}, {"a", "x"}, {"B", true}, {"\xc3\xa9", nullptr}};
  EXPECT_EQ(json::encode(map), R"({"B":true,"a":"x","b":1,"é":null})");

  runStatus rs;
  rs.Status = runState::running;
  rs.PID = 42;
  EXPECT_EQ(json::encode(rs),
            R"({"status":"running","since":"0001-01-01T00:00:00Z","pid":42,"restarts":0})")
      << "empty last_error is left out";
  rs.LastError = "boom";
  EXPECT_EQ(
      json::encode(rs),
      R"({"status":"running","since":"0001-01-01T00:00:00Z","pid":42,"restarts":0,"last_error":"boom"})");
}

TEST(JSONWrite, OptionalBooleanLeftOutOnlyWhenAbsent) {
  remoteTunnel t;
  EXPECT_EQ(json::encode(t).find("enabled"), std::string::npos);
  // An explicit false must stay distinguishable from no value. The expected text includes both
  // neighbours, so it also fixes the member's position and shows that an empty local_url is
  // written.
  t.Enabled = false;
  EXPECT_NE(json::encode(t).find(R"("local_url":"","enabled":false,"public_port")"),
            std::string::npos);
}

TEST(JSONWrite, IndentedFormHasTwoSpacesAndNoTrailingNewline) {
  config c;
  c.Server = "h:1";
  c.WebBase = "https://w";
  // Given as b then a, but the std::map holds them sorted, so "a" is written first. The config
  // members left empty, such as the user name and the auto-start list, do not appear at all.
  c.TunnelTokens = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(json::encode(c, 2),
            "{\n"
            "  \"server\": \"h:1\",\n"
            "  \"web_base\": \"https://w\",\n"
            "  \"tunnel_tokens\": {\n"
            "    \"a\": \"1\",\n"
            "    \"b\": \"2\"\n"
            "  }\n"
            "}");
  // Empty containers stay on one line even in the indented form.
  json::Value empty = {{"list", json::Value::array()}, {"map", json::Value::object()}};
  EXPECT_EQ(json::encode(empty, 2), "{\n  \"list\": [],\n  \"map\": {}\n}");
}

TEST(JSONRead, KeysMatchWithoutCaseAndExactMatchWins) {
  struct Case {
    const char* name;
    const char* text;
    std::string wantServer;
  };
  // The two "exact wins" rows reverse the order of the keys, so neither a first-wins nor a
  // last-wins rule would pass both. "servers" shows that a longer key is not taken for "server".
  const Case cases[] = {
      {"capitals", R"({"SERVER":"a:1"})", "a:1"},
      {"mixed case", R"({"SeRvEr":"a:1"})", "a:1"},
      {"exact wins over earlier fold", R"({"SERVER":"a:1","server":"b:2"})", "b:2"},
      {"exact wins over later fold", R"({"server":"b:2","Server":"a:1"})", "b:2"},
      {"unknown keys ignored", R"({"servers":"x","other":[1,2]})", "keep"},
      {"null leaves value", R"({"server":null})", "keep"},
      {"missing leaves value", R"({})", "keep"},
  };
  for (const Case& c : cases) {
    config cfg;
    // A value no input contains, so an untouched field can be told from one that was set or
    // cleared.
    cfg.Server = "keep";
    Status s = json::decode(c.text, cfg);
    EXPECT_TRUE(s.ok()) << c.name << ": " << s.text();
    EXPECT_EQ(cfg.Server, c.wantServer) << c.name;
  }
}

TEST(JSONRead, WrongTypeIsAnErrorButWellTypedValuesStay) {
  config cfg;
  // Decoding goes on past the number in web_base, so username, which comes later, is still set.
  // Inside the list the bad element 3 becomes an empty string instead of being dropped, which
  // keeps "y" at index 2.
  Status s =
      json::decode(R"({"server":"a:1","web_base":5,"username":"u","auto_start":["x",3,"y"]})", cfg);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.text().find("web_base"), std::string::npos) << s.text();
  EXPECT_EQ(cfg.Server, "a:1");
  EXPECT_EQ(cfg.Username, "u");
  EXPECT_EQ(cfg.AutoStart, (std::vector<std::string>{"x", "", "y"}));
}

// The state document's run words: each state is written as its word and read back as itself; a
// word this client does not write, or none, reads as "stopped" (as the window's rules treat it).
TEST(JSONRead, RunStateWords) {
  struct Case {
    std::string text;
    runState want;
  };
  const Case cases[] = {
      {R"({"status":"starting"})", runState::starting},
      {R"({"status":"running"})", runState::running},
      {R"({"status":"stopped"})", runState::stopped},
      {R"({"status":"error"})", runState::error},
      {R"({"status":"Running"})", runState::stopped},
      {R"({"status":"paused"})", runState::stopped},
      {R"({"status":""})", runState::stopped},
      {R"({"pid":7})", runState::stopped},
  };
  for (const Case& c : cases) {
    // As the window reads a tunnel's run from the state document.
    tunnelLocalState local;
    ASSERT_TRUE(json::decode(R"({"run_state":)" + c.text + "}", local).ok()) << c.text;
    ASSERT_TRUE(local.RunState.has_value()) << c.text;
    EXPECT_EQ(runStateWord(local.RunState->Status), runStateWord(c.want)) << c.text;
  }
  for (const auto& [state, word] : kRunStateWords) {
    runStatus rs;
    rs.Status = state;
    const std::string text = json::encode(rs);
    EXPECT_EQ(text.substr(0, text.find(',')), R"({"status":")" + std::string(word) + "\"");
    runStatus back;
    ASSERT_TRUE(json::decode(text, back).ok()) << text;
    EXPECT_EQ(back, rs) << text;
  }

  runStatus rs;
  rs.Status = runState::running;
  Status s = json::decode(R"({"status":3,"pid":9})", rs);
  EXPECT_FALSE(s.ok()) << "a run word that is not text is a type error";
  EXPECT_EQ(rs.Status, runState::running) << "and leaves the state as it was";
  EXPECT_EQ(rs.PID, 9);
}

// A tunnel's protocol travels as its word: each known word reads as its protocol and is written
// back as the same text (what the gateway, the state document and an older client's
// "config.json" reader expect); any other text, in capitals included, reads as unknown, which
// the command line and the create request refuse with their texts.
TEST(JSONRead, ProtocolWords) {
  struct Case {
    std::string word;
    tunnelProtocol want;
  };
  const Case cases[] = {
      {"tcp", tunnelProtocol::tcp},      {"udp", tunnelProtocol::udp},
      {"http", tunnelProtocol::http},    {"TCP", tunnelProtocol::unknown},
      {" udp", tunnelProtocol::unknown}, {"https", tunnelProtocol::unknown},
      {"", tunnelProtocol::unknown},
  };
  for (const Case& c : cases) {
    remoteTunnel t;
    ASSERT_TRUE(json::decode(R"({"id":"t1","protocol":")" + c.word + "\"}", t).ok()) << c.word;
    EXPECT_EQ(t.Protocol, c.want) << c.word;
    const std::string text = json::encode(t);
    const std::string written = c.want == tunnelProtocol::unknown ? "" : c.word;
    EXPECT_NE(text.find(R"("protocol":")" + written + "\""), std::string::npos) << text;
    remoteTunnel back;
    ASSERT_TRUE(json::decode(text, back).ok()) << text;
    EXPECT_EQ(back, t) << text;
  }
  for (const auto& [protocol, word] : kProtocolWords) {
    EXPECT_EQ(protocolOfWord(protocolWord(protocol)), protocol) << word;
  }
  EXPECT_EQ(protocolWord(tunnelProtocol::unknown), "");

  remoteTunnel t;
  t.Protocol = tunnelProtocol::udp;
  EXPECT_FALSE(json::decode(R"({"protocol":6})", t).ok()) << "a protocol that is not text";
  EXPECT_EQ(t.Protocol, tunnelProtocol::udp) << "and leaves the protocol as it was";
  // Without the key, as a record built in memory: unknown, never a protocol the engine runs.
  remoteTunnel none;
  ASSERT_TRUE(json::decode(R"({"id":"t2"})", none).ok());
  EXPECT_EQ(none.Protocol, tunnelProtocol::unknown);
}

TEST(JSONRead, NumbersAndNesting) {
  remoteTunnel t;
  EXPECT_TRUE(
      json::decode(
          R"({"local_port":8080,"Enabled":false,"created_at":"2026-01-02T03:04:05.5+07:00"})", t)
          .ok());
  EXPECT_EQ(t.LocalPort, 8080);
  ASSERT_TRUE(t.Enabled.has_value());
  EXPECT_FALSE(*t.Enabled);
  EXPECT_EQ(formatRFC3339(t.CreatedAt), "2026-01-02T03:04:05.5+07:00");

  // 1e3 is refused although it equals a whole number, and the twenty-digit value does not fit 64
  // bits, so it must fail instead of wrapping.
  for (const char* bad : {R"({"local_port":1.5})", R"({"local_port":"80"})",
                          R"({"local_port":1e3})", R"({"local_port":99999999999999999999})",
                          R"({"enabled":"yes"})", R"({"created_at":"yesterday"})"}) {
    remoteTunnel x;
    EXPECT_FALSE(json::decode(bad, x).ok()) << bad;
  }
  remoteTunnel x;
  EXPECT_FALSE(json::decode("[1,2]", x).ok()) << "an array is not a record";
  EXPECT_FALSE(json::decode("{\"id\":", x).ok()) << "cut-off text";
  EXPECT_TRUE(json::decode("null", x).ok()) << "null changes nothing";
}

TEST(JSONRead, MapEntriesMergeAndListsReplace) {
  config cfg;
  cfg.TunnelTokens = {{"a", "1"}};
  cfg.AutoStart = {"old"};
  // The map keeps "a" because the text does not name it, while the list loses "old".
  ASSERT_TRUE(json::decode(R"({"tunnel_tokens":{"b":"2"},"auto_start":["new"]})", cfg).ok());
  EXPECT_EQ(cfg.TunnelTokens, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(cfg.AutoStart, (std::vector<std::string>{"new"}));
}

// Text nested past the limit is refused like malformed text by the parser and by every decoder,
// where an unlimited value would end the process in a later recursive copy or write.
TEST(JSONRead, NestingPastTheLimitIsMalformedText) {
  using test_support::nestedArrays;
  for (const test_support::depthCase& c : test_support::kDepthCases) {
    const std::string arrays = nestedArrays(c.depth);
    Result<json::Value> parsed = json::parse(arrays);
    EXPECT_EQ(parsed.ok(), c.accepted) << c.depth;
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().text(),
                "parse error at byte 65: arrays and objects nested deeper than 64")
          << c.depth;
    }

    // Inside a record, under a key the record does not have: the object is one level more.
    remoteTunnel t;
    Status s = json::decode(R"({"name":"mc","ignored":)" + nestedArrays(c.depth - 1) + "}", t);
    EXPECT_EQ(s.ok(), c.accepted) << c.depth;
    EXPECT_EQ(t.Name, c.accepted ? "mc" : "") << c.depth << ": nothing applied when refused";

    // A raw value keeps the whole nesting.
    struct raw {
      json::Value Data;
      static constexpr auto jsonFields() { return std::tuple{json::field("data", &raw::Data)}; }
    } r;
    s = json::decode(R"({"data":)" + nestedArrays(c.depth - 1) + "}", r);
    EXPECT_EQ(s.ok(), c.accepted) << c.depth;
    if (s.ok()) {
      EXPECT_EQ(r.Data, json::parse(nestedArrays(c.depth - 1)).value());
    }
  }
}

TEST(JSONRead, BracketsInsideStringsAreNotNesting) {
  const std::string brackets(3 * json::kMaxDepth, '[');
  for (const std::string& text : {
           "\"" + brackets + "\"",
           "[\"\\\"" + brackets + "\"]",      // an escaped quote does not end the string
           "[\"\\\\\\\"" + brackets + "\"]",  // nor one after an escaped backslash
           R"({"a\\":[)" + brackets.substr(0, 2) + "]]]}",
       }) {
    EXPECT_TRUE(json::parse(text).ok()) << text;
  }
  EXPECT_FALSE(json::parse(R"([")" + brackets).ok()) << "an unended string is still refused";
  // Closing brackets in a string do not hide the nesting after it.
  const std::string closers = R"(["]]]]",)";
  EXPECT_TRUE(json::parse(closers + test_support::nestedArrays(json::kMaxDepth - 1) + "]").ok());
  EXPECT_FALSE(json::parse(closers + test_support::nestedArrays(json::kMaxDepth) + "]").ok());
}

TEST(Timestamps, FormatAndParse) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: same as text
  };
  // Trailing zeros of the fraction are dropped, so .120 becomes .12 and .000 vanishes with its
  // point; the offset is kept, not converted to UTC. The 1969 row has a fraction before the Unix
  // epoch.
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", nullptr},
      {"2026-12-15T04:28:52Z", nullptr},
      {"2026-12-15T04:28:52.000Z", "2026-12-15T04:28:52Z"},
      {"2026-12-15T04:28:52.120+07:00", "2026-12-15T04:28:52.12+07:00"},
      {"2026-12-15T04:28:52.123456789-03:30", nullptr},
      {"1969-12-31T23:59:59.5Z", nullptr},
      {"9999-12-31T23:59:59Z", nullptr},
      {"2024-02-29T00:00:00z", "2024-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) {
    Result<Timestamp> t = parseRFC3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().text();
    EXPECT_EQ(formatRFC3339(t.value()), c.written ? c.written : c.text);
  }
  EXPECT_TRUE(parseRFC3339("0001-01-01T00:00:00Z").value().isZero());
  // 07:00 at +07:00 is 00:00 UTC: the instants agree though the two texts differ.
  EXPECT_TRUE(parseRFC3339("2026-01-01T07:00:00+07:00")
                  .value()
                  .sameInstant(parseRFC3339("2026-01-01T00:00:00Z").value()));
  // These cover a missing time or offset, 29 February in a common year, hour 24, a point without
  // digits, an offset without its colon, and text after the end.
  for (const char* bad :
       {"", "2026-12-15", "2026-12-15T04:28:52", "2023-02-29T00:00:00Z", "2026-12-15T24:00:00Z",
        "2026-12-15T04:28:52.Z", "2026-12-15T04:28:52+0700", "2026-12-15T04:28:52Z junk"}) {
    EXPECT_FALSE(parseRFC3339(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace orvane
