#include "startup/options.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Outcome = optionsParse::Outcome;

TEST(Options, Parsing) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    bool noWindow;
    int64_t port;
    const char* message;  // part of the error message
  };
  const Case cases[] = {
      {{}, Outcome::Run, false, 0, ""},
      {{"-no-window"}, Outcome::Run, true, 0, ""},
      {{"--no-window"}, Outcome::Run, true, 0, ""},
      {{"-no-window=false"}, Outcome::Run, false, 0, ""},
      {{"-port=8080"}, Outcome::Run, false, 8080, ""},
      {{"--port", "8080", "-no-window"}, Outcome::Run, true, 8080, ""},
      {{"-port", "-1"}, Outcome::Run, false, -1, ""},
      {{"-port", "70000"}, Outcome::Run, false, 70000, ""},
      // Only decimal: leading zeros do not switch to octal, and base prefixes are refused.
      {{"-port", "08080"}, Outcome::Run, false, 8080, ""},
      {{"-port=020000"}, Outcome::Run, false, 20000, ""},
      {{"-port", "00"}, Outcome::Run, false, 0, ""},
      {{"-port", "+8080"}, Outcome::Run, false, 8080, ""},
      {{"-no-window", "extra", "-port=1"}, Outcome::Run, true, 0, ""},
      {{"--", "-port=1"}, Outcome::Run, false, 0, ""},
      {{"-h"}, Outcome::Help, false, 0, ""},
      {{"--help"}, Outcome::Help, false, 0, ""},
      {{"-help"}, Outcome::Help, false, 0, ""},
      {{"-version"}, Outcome::Version, false, 0, ""},
      {{"--version"}, Outcome::Version, false, 0, ""},
      {{"-no-window", "--version", "-port", "1"}, Outcome::Version, false, 0, ""},
      {{"-version=false", "-port", "1"}, Outcome::Run, false, 1, ""},
      // "-version" does not hide a mistake elsewhere on the line.
      {{"-version", "-port=abc"}, Outcome::Error, false, 0, "invalid value \"abc\" for flag -port"},
      {{"-version=maybe"}, Outcome::Error, false, 0, "invalid boolean value \"maybe\" for -version"},
      {{"-port=abc"}, Outcome::Error, false, 0, "invalid value \"abc\" for flag -port"},
      {{"-port=0x1F90"}, Outcome::Error, false, 0, "invalid value \"0x1F90\" for flag -port: parse error"},
      {{"-port", "0X1f90"}, Outcome::Error, false, 0, "parse error"},
      {{"-port", "0b1111"}, Outcome::Error, false, 0, "parse error"},
      {{"-port", "0o17620"}, Outcome::Error, false, 0, "parse error"},
      {{"-port", "1_000"}, Outcome::Error, false, 0, "parse error"},
      {{"-port", "8080 "}, Outcome::Error, false, 0, "parse error"},
      {{"-port", "-"}, Outcome::Error, false, 0, "parse error"},
      {{"-port"}, Outcome::Error, false, 0, "flag needs an argument: -port"},
      {{"-port="}, Outcome::Error, false, 0, "invalid value \"\" for flag -port"},
      {{"-port=99999999999999999999"}, Outcome::Error, false, 0, "value out of range"},
      {{"-verbose"}, Outcome::Error, false, 0, "flag provided but not defined: -verbose"},
      {{"-no-window=maybe"}, Outcome::Error, false, 0, "invalid boolean value"},
      {{"---port=1"}, Outcome::Error, false, 0, "bad flag syntax"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    optionsParse p = parseOptions(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << name;
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(p.opts.NoWindow, c.noWindow) << name;
      EXPECT_EQ(p.opts.Port, c.port) << name;
    }
    EXPECT_NE(p.message.find(c.message), std::string::npos) << name << " -> " << p.message;
  }
}

TEST(Options, UsageNamesEveryOptionWithItsHelp) {
  std::string usage = usageText("prog");
  EXPECT_NE(usage.find("-no-window"), std::string::npos);
  EXPECT_NE(usage.find("run without opening the desktop window"), std::string::npos);
  EXPECT_NE(usage.find("-port int"), std::string::npos);
  EXPECT_NE(usage.find("local control port (0 picks a free port)"), std::string::npos);
  EXPECT_NE(usage.find("  -version\n    \tprint the version and exit\n"), std::string::npos) << usage;
}

}  // namespace
}  // namespace orvane
