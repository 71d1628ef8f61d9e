/*
 * Runs parseOptions over a table of argument lists and checks the outcome, the parsed values and
 * the error text, then looks for expected fragments in the text built by usageText. The functions
 * under test work only on what they are passed, so no process is started and no port is opened.
 * Each row gets a fresh result, so rows do not affect one another and their order is free.
 * Arguments are given as they follow the program name, which is not part of the list.
 */
#include "startup/options.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Outcome = optionsParse::Outcome;

TEST(Options, Parsing) {
  struct Case {
    // One element per argument, already split: "-port", "8080" reaches the branch that takes the
    // next element, while "-port=8080" is split at the equals sign.
    std::vector<std::string> args;
    Outcome outcome;
    bool noWindow;
    // As wide as options::Port, because parsing accepts any 64-bit number: -1 and 70000 are
    // expected to come through unchanged.
    int64_t port;
    bool tray;
    const char* message;  // part of the error message
  };
  // Rows are filled by position. The two booleans stand on either side of the port, and swapping
  // noWindow and tray would still compile, so keep the field order and the rows in step.
  const Case cases[] = {
      {{}, Outcome::Run, false, 0, false, ""},
      {{"-no-window"}, Outcome::Run, true, 0, false, ""},
      {{"--no-window"}, Outcome::Run, true, 0, false, ""},
      {{"-no-window=false"}, Outcome::Run, false, 0, false, ""},
      {{"-port=8080"}, Outcome::Run, false, 8080, false, ""},
      {{"--port", "8080", "-no-window"}, Outcome::Run, true, 8080, false, ""},
      {{"-port", "-1"}, Outcome::Run, false, -1, false, ""},
      {{"-port", "70000"}, Outcome::Run, false, 70000, false, ""},
      // Only decimal: leading zeros do not switch to octal, and base prefixes are refused.
      {{"-port", "08080"}, Outcome::Run, false, 8080, false, ""},
      {{"-port=020000"}, Outcome::Run, false, 20000, false, ""},
      {{"-port", "00"}, Outcome::Run, false, 0, false, ""},
      {{"-port", "+8080"}, Outcome::Run, false, 8080, false, ""},
      {{"-no-window", "extra", "-port=1"},
       Outcome::Error,
       false,
       0,
       false,
       "unexpected argument: extra"},
      {{"-port", "1", "2"}, Outcome::Error, false, 0, false, "unexpected argument: 2"},
      {{"-"}, Outcome::Error, false, 0, false, "unexpected argument: -"},
      {{"-version", "x"}, Outcome::Error, false, 0, false, "unexpected argument: x"},
      {{"--", "-port=1"}, Outcome::Error, false, 0, false, "unexpected argument: -port=1"},
      {{"-no-window", "--"}, Outcome::Run, true, 0, false, ""},
      {{"-h"}, Outcome::Help, false, 0, false, ""},
      {{"--help"}, Outcome::Help, false, 0, false, ""},
      {{"-help"}, Outcome::Help, false, 0, false, ""},
      {{"-version"}, Outcome::Version, false, 0, false, ""},
      {{"--version"}, Outcome::Version, false, 0, false, ""},
      {{"-no-window", "--version", "-port", "1"}, Outcome::Version, false, 0, false, ""},
      {{"-version=false", "-port", "1"}, Outcome::Run, false, 1, false, ""},
      // "-version" does not hide a mistake elsewhere on the line.
      {{"-version", "-port=abc"},
       Outcome::Error,
       false,
       0,
       false,
       "invalid value \"abc\" for flag -port"},
      {{"-version=maybe"},
       Outcome::Error,
       false,
       0,
       false,
       "invalid boolean value \"maybe\" for -version"},
      {{"-port=abc"}, Outcome::Error, false, 0, false, "invalid value \"abc\" for flag -port"},
      {{"-port=0x1F90"},
       Outcome::Error,
       false,
       0,
       false,
       "invalid value \"0x1F90\" for flag -port: parse error"},
      {{"-port", "0X1f90"}, Outcome::Error, false, 0, false, "parse error"},
      {{"-port", "0b1111"}, Outcome::Error, false, 0, false, "parse error"},
      {{"-port", "0o17620"}, Outcome::Error, false, 0, false, "parse error"},
      {{"-port", "1_000"}, Outcome::Error, false, 0, false, "parse error"},
      {{"-port", "8080 "}, Outcome::Error, false, 0, false, "parse error"},
      {{"-port", "-"}, Outcome::Error, false, 0, false, "parse error"},
      {{"-port"}, Outcome::Error, false, 0, false, "flag needs an argument: -port"},
      {{"-port="}, Outcome::Error, false, 0, false, "invalid value \"\" for flag -port"},
      {{"-port=99999999999999999999"}, Outcome::Error, false, 0, false, "value out of range"},
      {{"-verbose"}, Outcome::Error, false, 0, false, "flag provided but not defined: -verbose"},
      {{"-no-window=maybe"}, Outcome::Error, false, 0, false, "invalid boolean value"},
      {{"---port=1"}, Outcome::Error, false, 0, false, "bad flag syntax"},
      {{"-tray"}, Outcome::Run, false, 0, true, ""},
      {{"--tray", "-port=9"}, Outcome::Run, false, 9, true, ""},
      {{"-tray=false"}, Outcome::Run, false, 0, false, ""},
      {{"-tray=later"},
       Outcome::Error,
       false,
       0,
       false,
       "invalid boolean value \"later\" for -tray"},
  };
  for (const Case& c : cases) {
    std::string name;
    // Joins the arguments into a label, so that a failed check tells which row it came from.
    for (const auto& a : c.args) name += a + " ";
    optionsParse p = parseOptions(c.args);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(p.outcome, c.outcome) << name;
    // Other outcomes can carry options stored before parsing ended: "-no-window", "extra",
    // "-port=1" fails at "extra" with NoWindow already true, though its row says false.
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(p.opts.NoWindow, c.noWindow) << name;
      EXPECT_EQ(p.opts.Port, c.port) << name;
      EXPECT_EQ(p.opts.Tray, c.tray) << name;
    }
    // A substring search, so a row may give just the telling part, such as "parse error", without
    // the quoted value before it.
    EXPECT_NE(p.message.find(c.message), std::string::npos) << name << " -> " << p.message;
  }
}

TEST(Options, UsageNamesEveryOptionWithItsHelp) {
  std::string usage = usageText("prog");
  EXPECT_NE(usage.find("-no-window"), std::string::npos);
  EXPECT_NE(usage.find("run without opening the desktop window"), std::string::npos);
  EXPECT_NE(usage.find("-port int"), std::string::npos);
  EXPECT_NE(usage.find("local control port (0 picks a free port)"), std::string::npos);
  // The line end right after the name shows that the option takes no value, unlike "-port int".
  EXPECT_NE(usage.find("-tray\n"), std::string::npos);
  // Pins the layout as well: two spaces before the option, then four spaces and a tab before its
  // help.
  EXPECT_NE(usage.find("  -version\n    \tprint the version and exit\n"), std::string::npos)
      << usage;
}

}  // namespace
}  // namespace orvane
