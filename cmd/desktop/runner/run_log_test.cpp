#include "runner/run_log.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/files.h"
#include "platform/paths.h"
#include "runner/run.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

class RunLog : public ::testing::Test {
 protected:
  app a;
};

// The text of each recent line, without its "HH:MM:SS  " time.
std::vector<std::string> texts(run& r) {
  std::vector<std::string> out;
  for (const std::string& line : r.logs()) {
    EXPECT_TRUE(std::regex_match(line.substr(0, 10), std::regex(R"(\d\d:\d\d:\d\d  )"))) << line;
    out.push_back(line.substr(10));
  }
  return out;
}

TEST_F(RunLog, OutputIsCutIntoLinesAndBlankLinesAreSkipped) {
  run r(a, remoteTunnel{}, "");
  logWriter w(r);
  EXPECT_EQ(w.write("a\r\nb\n\nc"), 7u);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"a", "b"}));
  w.write("d\n");
  w.write(" \t \n");
  w.write("  indented\t\n");
  EXPECT_EQ(texts(r), (std::vector<std::string>{"a", "b", "cd", "  indented\t"}));  // surrounding blanks stay
}

TEST_F(RunLog, KeepsTheNewestFiveHundredLines) {
  run r(a, remoteTunnel{}, "");
  for (int i = 1; i <= 501; ++i) r.appendLine("line " + std::to_string(i));
  std::vector<std::string> got = texts(r);
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got.front(), "line 2");
  EXPECT_EQ(got.back(), "line 501");
}

TEST_F(RunLog, AnEndlessPartialLineIsRecordedInPiecesOfTheLimit) {
  run r(a, remoteTunnel{}, "");
  logWriter w(r);
  std::string chunk(1000, 'x');
  for (size_t sent = 0; sent < kMaxPartialLine + 500; sent += chunk.size()) w.write(chunk);
  std::vector<std::string> got = texts(r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), kMaxPartialLine);
  w.write("\n");
  got = texts(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].size(), 1000u * ((kMaxPartialLine + 500 + 999) / 1000) - kMaxPartialLine);
}

TEST_F(RunLog, FileNamesKeepOneDashPerCharacter) {
  struct Case {
    std::string name, stem;
  };
  const Case cases[] = {
      {"Máy chủ 1", "M-y-ch--1"},
      {"", ""},
      {"mc_server-2", "mc_server-2"},
      {"a/b\\c..d", "a-b-c--d"},
      {"😀x", "-x"},
  };
  for (const Case& c : cases) EXPECT_EQ(logFileStem(c.name), c.stem) << c.name;

  std::string path = logFilePath("/data", "Máy chủ 1");
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(M-y-ch--1-\d{8}\.log)"))) << path;
  EXPECT_EQ(path.substr(0, path.size() - name.size() - 1), platform::joinPath("/data", "logs"));
  std::string empty = logFilePath("/data", "");
  EXPECT_EQ(empty[empty.find_last_of("/\\") + 1], '-');
}

TEST_F(RunLog, TheFileGetsRFC3339LinesEndingInALineFeed) {
  test_support::TempDir dir;
  ASSERT_TRUE(platform::createDirectories(platform::joinPath(dir.path(), "logs")).ok());
  std::string path = logFilePath(dir.path(), "mc");
  run r(a, remoteTunnel{}, path);
  logWriter w(r);
  w.write("engine up\r\n   \n");
  r.appendLine("[supervisor] stop requested");
  std::string text = test_support::readText(path);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) engine up\n)"
                       R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) \[supervisor\] stop requested\n))")))
      << text;
}

TEST_F(RunLog, AnUnwritableLogFolderKeepsTheLinesInMemory) {
  test_support::TempDir dir;
  // "logs" is a file, so the log file cannot be created below it.
  test_support::writeText(platform::joinPath(dir.path(), "logs"), "not a folder");
  run r(a, remoteTunnel{}, logFilePath(dir.path(), "mc"));
  r.appendLine("still here");
  EXPECT_EQ(texts(r), (std::vector<std::string>{"still here"}));
}

}  // namespace
}  // namespace orvane
