#include "base/strings.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(EscapePathSegment, NothingInAnIdCanChangeThePathAroundIt) {
  struct Case {
    std::string_view id;
    std::string_view want;
  };
  // Dots are escaped only when they are the whole id: in "x/../y" the escaped slashes already make
  // it one segment, and "..." is no dot segment.
  const Case cases[] = {
      {"tun_1", "tun_1"},       {"a b", "a%20b"},       {"50%off", "50%25off"},
      {"x/../y", "x%2F..%2Fy"}, {"q?x#y", "q%3Fx%23y"}, {".", "%2E"},
      {"..", "%2E%2E"},         {"...", "..."},         {"é", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapePathSegment(c.id), c.want) << c.id;
}

TEST(LogSafe, ControlsAreEscapedAndTextPassesUnchanged) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"printable ASCII and tabs", "[supervisor] started pid=1\tok",
       "[supervisor] started pid=1\tok"},
      {"vietnamese", "Máy chủ 1: không kết nối được gateway",
       "Máy chủ 1: không kết nối được gateway"},
      {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"backslashes stay", R"(C:\Users\x1b)", R"(C:\Users\x1b)"},
      {"a forged line", "game\n[desktop] control plane ready on http://127.0.0.1:1",
       R"(game\x0a[desktop] control plane ready on http://127.0.0.1:1)"},
      {"terminal escapes", "\x1b[2J\x1b]0;title\x07red", R"(\x1b[2J\x1b]0;title\x07red)"},
      {"NUL, CR and DEL", "a\0b\rc\x7f"s, R"(a\x00b\x0dc\x7f)"},
      {"C1 controls in UTF-8",
       "a\xc2\x9b"
       "31m\xc2\x85",
       R"(a\xc2\x9b31m\xc2\x85)"},
      {"first character past the C1 range", "\xc2\xa0", "\xc2\xa0"},
      {"stray C1 bytes",
       "a\x9b"
       "31m\x80",
       R"(a\x9b31m\x80)"},
      {"a sequence without its first byte", "\xbb\x87",
       "\xbb"
       R"(\x87)"},
      {"other ill-formed bytes stay", "caf\xe9 \xff", "caf\xe9 \xff"},
      {"overlong NUL", "\xc0\x80", "\xc0\\x80"},
      {"a clipboard write (OSC 52)", "game\x1b]52;c;ZWNobyBwd25lZA==\x07",
       R"(game\x1b]52;c;ZWNobyBwd25lZA==\x07)"},
      {"the C1 CSI in UTF-8 clearing the screen",
       "\xc2\x9b"
       "2J",
       R"(\xc2\x9b2J)"},
      // "exe.txt" shown as "txt.exe": the override turns the rest of the line around.
      {"a right-to-left override", "t\xe2\x80\xaetxt.exe", R"(t\xe2\x80\xaetxt.exe)"},
      {"every embedding, override and isolate",
       "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069",
       R"(\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae)"
       R"(\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9)"},
      {"their neighbours stay", "\u2029\u202f\u2065\u206a\u200f", "\u2029\u202f\u2065\u206a\u200f"},
      {"an override after vietnamese", "Máy chủ\u202e1", R"(Máy chủ\xe2\x80\xae1)"},
      {"an override cut short stays as bytes", "a\xe2\x80", "a\xe2\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logSafe(c.in), c.want) << c.name;
    // What was escaped once passes through again unchanged.
    EXPECT_EQ(logSafe(c.want), c.want) << c.name;
    // The appending form leaves what is already there (a time stamp holding a tab and a
    // control) as it is, and adds what logSafe gives.
    std::string line = "12:00:00\t\x01 ";
    appendLogSafe(line, c.in);
    EXPECT_EQ(line, "12:00:00\t\x01 " + std::string(c.want)) << c.name;
  }
}

// The scan takes eight bytes at a time: a byte to escape (or one to keep that is not printable
// ASCII) is found at every place of a longer line, the first and last of each word included.
TEST(LogSafe, EveryPlaceInALongLine) {
  struct Case {
    char byte;
    std::string_view want;
  };
  const Case cases[] = {{'\x00', R"(\x00)"}, {'\x1f', R"(\x1f)"}, {'\x7f', R"(\x7f)"},
                        {'\x80', R"(\x80)"}, {'\x9b', R"(\x9b)"}, {'\t', "\t"},
                        {'\xff', "\xff"},    {' ', " "},          {'~', "~"}};
  const std::string plain = "abcdefghijklmnopqrstuvwx";  // three words
  for (const Case& c : cases) {
    for (size_t at = 0; at < plain.size(); ++at) {
      std::string in = plain;
      in[at] = c.byte;
      const std::string want = plain.substr(0, at) + std::string(c.want) + plain.substr(at + 1);
      EXPECT_EQ(logSafe(in), want)
          << "byte " << int(static_cast<unsigned char>(c.byte)) << " at " << at;
    }
  }
}

TEST(ToLowerUnicode, SimpleMappingOfEveryScriptAndEveryEncodedLength) {
  struct Case {
    std::string_view name;
    std::string_view in;
    std::string_view want;
  };
  // Some literals are split because a "\x" escape takes in every hexadecimal digit after it:
  // "\x80A" would be one escape, while "\x80" "A" is a byte and then a letter.
  const Case cases[] = {
      {"ASCII", "MyServer-01 _X", "myserver-01 _x"},
      {"Vietnamese", "MÁY CHỦ ĐỨC ẤẦẨẪẬ", "máy chủ đức ấầẩẫậ"},
      {"Latin-1 and Extended-A", "ÀÖØÞ ĀĪŸŽ", "àöøþ āīÿž"},
      {"Greek, no final form", "ΣΟΦΊΑΣ", "σοφίασ"},
      {"Cyrillic", "МОСКВА ЁЇ", "москва ёї"},
      {"titlecase digraph", "ǅ", "ǆ"},
      {"dotted capital I is one i", "İ", "i"},
      {"two bytes become three", "Ⱥ", "ⱥ"},
      {"Cherokee into its own block", "Ꭰ", "ꭰ"},
      {"four-byte Deseret", "𐐀", "𐐨"},
      {"Kelvin sign", "\u212A", "k"},
      {"no case: CJK, digits, emoji, small letters", "日本 123 😀 ß é", "日本 123 😀 ß é"},
      {"edges of each length", "\x7F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF",
       "\x7F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
      {"empty", "", ""},
      // Ill-formed bytes stay as they are, and what follows them is still lowered.
      {"stray continuation byte",
       "\x80"
       "A\xBFÁ",
       "\x80"
       "a\xBFá"},
      {"truncated at the end", "A\xC3", "a\xC3"},
      {"truncated before a capital",
       "\xE1\xBA"
       "A",
       "\xE1\xBA"
       "a"},
      {"overlong A is not A", "\xC1\x81 \xE0\x81\x81", "\xC1\x81 \xE0\x81\x81"},
      {"overlong capital À", "\xE0\x83\x80", "\xE0\x83\x80"},
      {"surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"bytes never used", "\xC0\xF5\xFF", "\xC0\xF5\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toLowerUnicode(c.in), c.want) << c.name;
    // Feeding the expected text back in also shows that ill-formed bytes survive a second pass.
    EXPECT_EQ(toLowerUnicode(c.want), c.want) << c.name << ": lowering again changes nothing";
  }
}

TEST(PercentDecode, EscapesAndWhatAMalformedOneDoes) {
  constexpr auto refuse = malformedEscape::refuse;
  constexpr auto keep = malformedEscape::keep;
  struct Case {
    std::string_view in;
    malformedEscape malformed;
    std::optional<std::string> want;
  };
  // A sign, a space or "0x" after "%" is what a general number parser may accept, so those rows
  // hold the decoder to two plain digits. In "%%41" the first "%" is kept and scanning resumes at
  // the very next character, which gives "%A".
  const Case cases[] = {
      {"", refuse, ""},
      {"/tunnels/a%20b", refuse, "/tunnels/a b"},
      {"%2f%2F", refuse, "//"},
      {"%C3%A9", refuse, "é"},
      {"%00", refuse, std::string(1, '\0')},
      {"%ff", refuse, "\xff"},
      {"%25", refuse, "%"},
      {"%2541", refuse, "%41"},  // decoded once
      {"a+b", refuse, "a+b"},    // "+" is not a space
      {"%", refuse, std::nullopt},
      {"%4", refuse, std::nullopt},
      {"a%4", refuse, std::nullopt},
      {"%g1", refuse, std::nullopt},
      {"%1g", refuse, std::nullopt},
      {"%+1", refuse, std::nullopt},
      {"%-1", refuse, std::nullopt},
      {"% 1", refuse, std::nullopt},
      {"%0x", refuse, std::nullopt},
      {"user%40example", keep, "user@example"},
      {"p%3Ass", keep, "p:ss"},
      {"100%", keep, "100%"},
      {"%4", keep, "%4"},
      {"%g1%41", keep, "%g1A"},
      {"%-1", keep, "%-1"},
      {"%%41", keep, "%A"},
  };
  for (const Case& c : cases) {
    // The comparison is between optionals, so the empty input must give an empty string and not
    // nullopt.
    EXPECT_EQ(percentDecode(c.in, c.malformed), c.want)
        << '"' << c.in << "\" " << (c.malformed == refuse ? "refuse" : "keep");
  }
}

}  // namespace
}  // namespace orvane
