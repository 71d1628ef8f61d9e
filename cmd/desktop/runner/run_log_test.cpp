/*
 * Checks the path of an engine's output from raw bytes to a run's recent lines, its traffic
 * figures and its day file, and the naming, size limit and pruning of those files. Most cases feed
 * a logWriter or appendLine and compare what the run's logs() and the file on disk then hold. Pure
 * helpers are driven by tables. Files live in a temporary directory per test or per case, which
 * matters because the record of full day files is shared by the whole process and keyed by path.
 */
#include "runner/run_log.h"

#include <cstdint>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "runner/messages.h"
#include "runner/run.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

// GoogleTest builds a new fixture for each test, so no app state carries over from one to the
// next. A run holds a reference to its app, so the app must outlive it: the runs here are locals
// of the test body and are gone before the fixture is.
class RunLog : public ::testing::Test {
 protected:
  app a;
};

// The text of each recent line, without its "HH:MM:SS  " time.
std::vector<std::string> texts(run& r) {
  std::vector<std::string> out;
  for (const std::string& line : r.logs()) {
    // Eight characters of time and two spaces make the 10 that are cut off. EXPECT does not stop
    // the test, so a wrong prefix is reported together with the line it belongs to.
    EXPECT_TRUE(std::regex_match(line.substr(0, 10), std::regex(R"(\d\d:\d\d:\d\d  )"))) << line;
    out.push_back(line.substr(10));
  }
  return out;
}

TEST_F(RunLog, OutputIsCutIntoLinesAndBlankLinesAreSkipped) {
  run r(a, remoteTunnel{}, "");
  logWriter w(r);
  // The result is the length of the piece taken, all 7 bytes, though the final "c" is not recorded
  // yet: it has no line feed and stays pending in the writer.
  EXPECT_EQ(w.write("a\r\nb\n\nc"), 7u);
  EXPECT_EQ(texts(r), (std::vector<std::string>{"a", "b"}));
  // The pending "c" and this "d" form one line, "cd", which shows that the cut follows line feeds
  // and not the borders between writes.
  w.write("d\n");
  w.write(" \t \n");
  w.write("  indented\t\n");
  EXPECT_EQ(texts(r),
            (std::vector<std::string>{"a", "b", "cd", "  indented\t"}));  // surrounding blanks stay
}

TEST(StatsLine, OnlyTheExactFormIsRead) {
  // The parser takes the items in a fixed order and ends a number at the next space. With two
  // spaces after "connections=2" the rest begins with "  accepted=" and not " accepted=", so the
  // line is refused; a single trailing space is left over at the end and refuses the line as well.
  // 9223372036854775807 is INT64_MAX, the largest figure that passes; one more must give nothing
  // and not a wrapped number.
  struct testCase {
    std::string_view line;
    std::optional<engineStats> want;
  } cases[] = {
      {"[stats] v1 connections=2 accepted=5 bytes_in=123456 bytes_out=7890",
       engineStats{2, 5, 123456, 7890}},
      {"[stats] v1 connections=0 accepted=0 bytes_in=0 bytes_out=0\r", engineStats{}},
      {"[stats] v1 connections=1 accepted=1 bytes_in=9223372036854775807 bytes_out=0",
       engineStats{1, 1, INT64_MAX, 0}},
      {"[stats] v1 connections=1 accepted=1 bytes_in=9223372036854775808 bytes_out=0",
       std::nullopt},  // beyond int64
      {"[stats] v2 connections=2 accepted=5 bytes_in=1 bytes_out=1", std::nullopt},
      {"[stats] v1 accepted=5 connections=2 bytes_in=1 bytes_out=1", std::nullopt},  // order
      {"[stats] v1 connections=2 accepted=5 bytes_in=1", std::nullopt},
      {"[stats] v1 connections=2 accepted=5 bytes_in=1 bytes_out=1 extra=3", std::nullopt},
      {"[stats] v1 connections=-1 accepted=5 bytes_in=1 bytes_out=1", std::nullopt},
      {"[stats] v1 connections=+1 accepted=5 bytes_in=1 bytes_out=1", std::nullopt},
      {"[stats] v1 connections=2  accepted=5 bytes_in=1 bytes_out=1", std::nullopt},
      {"[stats] v1 connections= accepted=5 bytes_in=1 bytes_out=1", std::nullopt},
      {"[stats] v1 connections=2 accepted=5 bytes_in=1 bytes_out=1 ", std::nullopt},
      {"[stats]", std::nullopt},
  };
  for (const testCase& c : cases) EXPECT_EQ(parseStatsLine(c.line), c.want) << c.line;
}

// Stats lines reach the run's traffic only from a launch that asked for them; then they are in
// neither the recent lines nor the day file, and a malformed one is said once.
TEST_F(RunLog, StatsLinesGoToTheTrafficOnlyWhenAskedFor) {
  test_support::TempDir dir;
  const std::string path = platform::joinPath(dir.path(), "t.log");
  run r(a, remoteTunnel{}, path);
  {
    // Without the second argument the prefix has no meaning to the writer, so even a well-formed
    // stats line is ordinary output. It is recorded and leaves the traffic unset.
    logWriter plain(r);  // an engine that did not announce "stats-v1"
    plain.write("[stats] v1 connections=2 accepted=5 bytes_in=10 bytes_out=20\n");
  }
  EXPECT_FALSE(r.snapshot().Traffic);
  EXPECT_EQ(
      texts(r),
      (std::vector<std::string>{"[stats] v1 connections=2 accepted=5 bytes_in=10 bytes_out=20"}));

  // A second writer on the same run, now with stats lines on: the choice belongs to the writer,
  // and the run keeps the line recorded before.
  logWriter w(r, true);
  w.write("before\n[stats] v1 connections=2 accepted=5 bytes_in=123456 bytes_out=7890\nafter\n");
  std::optional<runTraffic> t = r.snapshot().Traffic;
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Connections, 2);
  EXPECT_EQ(t->Accepted, 5);
  EXPECT_EQ(t->BytesIn, 123456);
  EXPECT_EQ(t->BytesOut, 7890);
  EXPECT_GT(t->InPerS, 0);  // over the time since the run began
  EXPECT_NE(t->At, Timestamp{});
  // The byte totals repeat those of the line before, so both rates must drop to 0. Connections
  // falls from 2 to 1 while accepted rises, and both are taken as given.
  w.write("[stats] v1 connections=1 accepted=6 bytes_in=123456 bytes_out=7890\n");
  t = r.snapshot().Traffic;
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Connections, 1);
  EXPECT_EQ(t->Accepted, 6);
  EXPECT_EQ(t->InPerS, 0);  // nothing came since the last line
  EXPECT_EQ(t->OutPerS, 0);

  // Both lines begin with kStatsPrefix, so both go to takeStats and neither parses. The expected
  // list below holds a message for the first one alone.
  w.write("[stats] v1 bad one\n[stats] nonsense\n");
  EXPECT_EQ(r.snapshot().Traffic, t) << "a malformed line changes nothing";
  const std::vector<std::string> want = {
      "[stats] v1 connections=2 accepted=5 bytes_in=10 bytes_out=20", "before", "after",
      std::string(runner_text::kBadStatsLine) + "[stats] v1 bad one"};
  EXPECT_EQ(texts(r), want);
  const std::string file = test_support::readText(path);
  // The search uses 123456 because the plain writer's stats line, with bytes_in=10, is rightly in
  // the file; looking for "[stats]" would find that one.
  EXPECT_EQ(file.find("bytes_in=123456"), std::string::npos) << file;
  EXPECT_NE(file.find("before"), std::string::npos) << file;
  EXPECT_EQ(file.find("nonsense"), std::string::npos) << file;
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
  // The loop sends 67 chunks, 67000 bytes. The 66th brings the pending text to 66000, past the
  // limit of 65536, so one full piece is recorded and 464 bytes stay; the last chunk makes that
  // 1464.
  for (size_t sent = 0; sent < kMaxPartialLine + 500; sent += chunk.size()) w.write(chunk);
  std::vector<std::string> got = texts(r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), kMaxPartialLine);
  w.write("\n");
  got = texts(r);
  ASSERT_EQ(got.size(), 2u);
  // The chunk count is rounded up as the loop does it: (65536 + 500 + 999) / 1000 is 67, and 67000
  // - 65536 leaves 1464 bytes for the line feed to end.
  EXPECT_EQ(got[1].size(), 1000u * ((kMaxPartialLine + 500 + 999) / 1000) - kMaxPartialLine);
}

TEST_F(RunLog, FileNamesKeepOneDashPerCharacter) {
  struct Case {
    std::string name, stem;
  };
  // A space and an accented letter each give a dash of their own, so "ủ " becomes "--" and
  // neighbouring dashes are not merged. The emoji is four bytes in UTF-8 but gives one dash,
  // because its continuation bytes are skipped.
  const Case cases[] = {
      {"Máy chủ 1", "M-y-ch--1"}, {"", ""},     {"mc_server-2", "mc_server-2"},
      {"a/b\\c..d", "a-b-c--d"},  {"😀x", "-x"},
  };
  for (const Case& c : cases) EXPECT_EQ(logFileStem(c.name), c.stem) << c.name;

  std::string path = logFilePath("/data", "Máy chủ 1");
  // Either separator is accepted, so the test does not depend on which one joinPath puts in.
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(M-y-ch--1-\d{8}\.log)"))) << path;
  EXPECT_EQ(path.substr(0, path.size() - name.size() - 1), platform::joinPath("/data", "logs"));
  std::string empty = logFilePath("/data", "");
  // An empty name has an empty stem, and the file name then starts with the dash before the date.
  // Pruning accepts that form too.
  EXPECT_EQ(empty[empty.find_last_of("/\\") + 1], '-');
}

// A 300-character name once gave a file name past the system's limit, and the run wrote nothing.
TEST_F(RunLog, LongNamesKeepTheStartOfTheirStemAndAHashOfTheName) {
  std::string vietnamese;
  for (int i = 0; i < 40; ++i) vietnamese += "Máy chủ ";  // 320 characters, 440 bytes
  // The expected stem is 12 times 8 characters, 96, plus the 7 of "M-y-ch-", which makes the 103
  // kept ones; a dash and 16 hash digits bring it to 120. The cut is made after the replacement,
  // so it cannot split a UTF-8 character.
  std::string stem96;
  for (int i = 0; i < 12; ++i) stem96 += "M-y-ch--";
  struct Case {
    const char* name;
    std::string in, stem;
  };
  const Case cases[] = {
      {"at the bound, unchanged", std::string(kMaxLogFileStem, 'a'),
       std::string(kMaxLogFileStem, 'a')},
      {"one past it", std::string(kMaxLogFileStem + 1, 'a'),
       std::string(103, 'a') + "-" + "ea8a536aa68d0114"},
      {"vietnamese", vietnamese, stem96 + "M-y-ch-" + "-ce1c4e3899584fe5"},
  };
  // The hash is pinned: a tunnel keeps its file from one version to the next.
  for (const Case& c : cases) EXPECT_EQ(logFileStem(c.in), c.stem) << c.name;
  // Both names share their first 103 characters, so the hash of the whole name is what tells the
  // two stems apart.
  EXPECT_NE(logFileStem(std::string(300, 'a')), logFileStem(std::string(300, 'a') + "b"))
      << "long names that start alike get files of their own";

  test_support::TempDir dir;
  ASSERT_TRUE(platform::createDirectories(dir.at("logs")).ok());
  // Set before newRun, since a run's log path is const and fixed when the run is made.
  a.dir = dir.path();
  remoteTunnel t;
  t.Name = std::string(300, 'x');
  std::shared_ptr<run> r = newRun(a, t);
  r->appendLine("kept on disk");
  std::vector<std::string> files = platform::listFolder(dir.at("logs")).value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].size(), kMaxLogFileStem + 13) << files[0];
  EXPECT_NE(
      test_support::readText(platform::joinPath(dir.at("logs"), files[0])).find(" kept on disk\n"),
      std::string::npos);
  EXPECT_EQ(texts(*r), (std::vector<std::string>{"kept on disk"}));
}

TEST_F(RunLog, TheFileGetsRFC3339LinesEndingInALineFeed) {
  test_support::TempDir dir;
  ASSERT_TRUE(platform::createDirectories(platform::joinPath(dir.path(), "logs")).ok());
  std::string path = logFilePath(dir.path(), "mc");
  run r(a, remoteTunnel{}, path);
  logWriter w(r);
  // The carriage return must not reach the file, and the blank second line must leave no stamped
  // entry there: the pattern below has to match the whole text, so an extra line would fail it.
  w.write("engine up\r\n   \n");
  r.appendLine("[supervisor] stop requested");
  std::string text = test_support::readText(path);
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(
          R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) engine up\n)"
          R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) \[supervisor\] stop requested\n))")))
      << text;
}

// The engine's output and the supervisor's lines (which carry texts from the gateway) cannot break
// a line of the file or of the window's list up, nor drive a terminal that shows them.
TEST_F(RunLog, ControlCharactersAreEscapedInTheListAndTheFile) {
  test_support::TempDir dir;
  ASSERT_TRUE(platform::createDirectories(platform::joinPath(dir.path(), "logs")).ok());
  std::string path = logFilePath(dir.path(), "mc");
  run r(a, remoteTunnel{}, path);
  logWriter w(r);
  // The literal is split after \x9b because a hex escape takes in as many hex digits as follow,
  // and "31" would become part of it. The input has U+009B as two UTF-8 bytes and later a lone 9b
  // byte, which is not valid UTF-8; both must come out escaped. The carriage return inside the
  // line is escaped, while the one before the line feed is removed.
  w.write(
      "\x1b[2Jprogress 10%\r50%\r\nkết nối \xc2\x9b"
      "31mđỏ\x9b\n");
  // This text skips logWriter, so its inner line feed is not a cut. Written raw, it would make the
  // file show a second entry with a stamp of its own.
  r.appendLine("[supervisor] error: game\n2026-12-15T10:00:00Z [supervisor] started pid=1\n");
  const std::vector<std::string> want = {
      R"(\x1b[2Jprogress 10%\x0d50%)",
      R"(kết nối \xc2\x9b31mđỏ\x9b)",
      R"([supervisor] error: game\x0a2026-12-15T10:00:00Z [supervisor] started pid=1)",
  };
  EXPECT_EQ(texts(r), want);
  std::vector<std::string> fileTexts;
  const std::string file = test_support::readText(path);
  for (std::string_view rest = file; !rest.empty();) {
    size_t end = rest.find('\n');
    ASSERT_NE(end, std::string_view::npos);
    std::string_view line = rest.substr(0, end);
    // The stamp contains no space, so the text starts after the first one. What remains must equal
    // the entries of the recent lines.
    fileTexts.emplace_back(line.substr(line.find(' ') + 1));
    rest.remove_prefix(end + 1);
  }
  EXPECT_EQ(fileTexts, want);
}

TEST_F(RunLog, AnUnwritableLogFolderKeepsTheLinesInMemory) {
  test_support::TempDir dir;
  // "logs" is a file, so the log file cannot be created below it.
  test_support::writeText(platform::joinPath(dir.path(), "logs"), "not a folder");
  const std::string path = logFilePath(dir.path(), "mc");
  run r(a, remoteTunnel{}, path);
  r.appendLine("still here");
  r.appendLine("and here");
  std::vector<std::string> got = texts(r);
  // Two lines give three entries: the error follows the line whose write failed first, and the
  // second failure adds nothing.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "still here");
  // Said once, with the platform's reason, which names the file.
  EXPECT_EQ(got[1].rfind("[supervisor] error: ", 0), 0u) << got[1];
  EXPECT_NE(got[1].find(path), std::string::npos) << got[1];
  EXPECT_EQ(got[2], "and here");
}

constexpr std::string_view kStamp = "2026-12-15T10:00:00Z";

// Builds the bytes appendDayFileLine is expected to write, stamp, space, text and line feed. The
// sizes computed from it hold only while the two agree.
std::string stamped(std::string_view text) {
  return std::string(kStamp) + " " + std::string(text) + "\n";
}

TEST_F(RunLog, ADayFileStopsBelowItsLimitWithOneFullLine) {
  test_support::TempDir dir;
  const std::string path = dir.at("mc-20261215.log");
  const std::string line = stamped("0123456789");  // 32 bytes
  // With a stamp of 20 bytes this is 102 bytes, so the limit below is 96 + 102 + 32 - 1 = 229. The
  // third line needs 64 + 32 + 102 = 198 and goes in; the fourth needs 230, so the mark is written
  // in its place and the last two calls add nothing.
  const std::string full = stamped(kDayFileFull);
  // Room for three lines and the full mark, not for a fourth line besides it.
  const uint64_t limit = 3 * line.size() + full.size() + line.size() - 1;
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(appendDayFileLine(path, kStamp, "0123456789", limit).ok());
  EXPECT_EQ(test_support::readText(path), line + line + line + full);
  EXPECT_LE(test_support::readText(path).size(), limit);

  // A file that a client filled earlier today stays as it is.
  const std::string earlier = dir.at("web-20261215.log");
  // The path must be new to this process, as a file's tail is looked at only on the first append
  // to it. Without that look the size check would refuse "x" and add a second mark: 134 + 23 + 102
  // is 259, above 229.
  test_support::writeText(earlier, line + full);
  EXPECT_TRUE(appendDayFileLine(earlier, kStamp, "x", limit).ok()) << "a full file is no error";
  EXPECT_EQ(test_support::readText(earlier), line + full);

  // A line too long for any file is replaced too.
  const std::string big = dir.at("big-20261215.log");
  EXPECT_TRUE(appendDayFileLine(big, kStamp, std::string(limit, 'x'), limit).ok());
  EXPECT_TRUE(appendDayFileLine(big, kStamp, "short", limit).ok());
  EXPECT_EQ(test_support::readText(big), full);
}

// The run's recent lines keep everything while its file has stopped at the real limit.
TEST_F(RunLog, TheMemoryRingGoesOnWhenTheFileIsFull) {
  test_support::TempDir dir;
  ASSERT_TRUE(platform::createDirectories(dir.at("logs")).ok());
  const std::string path = logFilePath(dir.path(), "mc");
  {
    auto file = platform::FileWriter::create(path);
    ASSERT_TRUE(file.ok());
    std::string block(1 << 20, 'x');
    block.back() = '\n';
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(file.value()->write(block).ok());
    // With the 31 blocks of 1 MiB this leaves 299 bytes below kDayFileLimit. The stamped "fits"
    // and the full mark take less than 140 together, so "fits" goes in; the line of 400 letters
    // cannot, and brings the mark.
    ASSERT_TRUE(file.value()->write(std::string((1 << 20) - 300, 'y') + "\n").ok());
    ASSERT_TRUE(file.value()->close().ok());
  }
  run r(a, remoteTunnel{}, path);
  r.appendLine("fits");
  r.appendLine(std::string(400, 'z'));
  r.appendLine("after the limit");
  std::vector<std::string> got = texts(r);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], "after the limit");
  std::string tail = platform::readFileTail(path, 400).value();
  EXPECT_TRUE(tail.ends_with(std::string(kDayFileFull) + "\n")) << tail;
  EXPECT_NE(tail.find(" fits\n"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("zzz"), std::string::npos);
  EXPECT_LE(platform::fileSize(path).value().value(), kDayFileLimit);
}

TEST_F(RunLog, PruningRemovesOnlyDayFilesMoreThanThirtyDaysOld) {
  struct Case {
    std::string today, name;
    bool removed;
  };
  // A name is taken as a day file by its last 13 characters, a dash, eight digits and ".log", and
  // by a stem of the characters logFileStem produces. "20200101.log" is too short for that, and
  // "mc_20200101.log" has no dash in the right place. The date must also exist: 2023 had no 29
  // February, while 2024 did.
  const Case cases[] = {
      {"20261215", "mc-20261115.log", false},  // 30 days before
      {"20261215", "mc-20261114.log", true},   // 31 days before
      {"20261215", "mc-20261215.log", false},
      {"20261215", "mc-20261231.log", false},  // a date ahead
      {"20261215", "M-y-ch--1-20200101.log", true},
      {"20261215", "-20200101.log", true},  // an empty tunnel name
      {"20261215", std::string(103, 'x') + "-b9a1d2e1f1b7b1e8-20200101.log", true},  // a long name
      {"20261215", "a_b-20240229.log", true},
      {"20260115", "mc-20251215.log", true},   // across the year
      {"20260115", "mc-20251216.log", false},  // 30 days across the year
      {"20261215", "mc-20230229.log", false},  // no such day
      {"20261215", "mc-20201301.log", false},
      {"20261215", "mc-2020101.log", false},
      {"20261215", "20200101.log", false},
      {"20261215", "mc_20200101.log", false},
      {"20261215", "mc 1-20200101.log", false},
      {"20261215", "máy-20200101.log", false},
      {"20261215", "mc-20200101.log.bak", false},
      {"20261215", "mc-20200101.LOG", false},
      {"20261215", "notes.txt", false},
  };
  for (const Case& c : cases) {
    // A folder per case holds a single file, so the number of names returned can only be 0 or 1.
    test_support::TempDir dir;
    ASSERT_TRUE(platform::createDirectories(dir.at("logs")).ok());
    const std::string path = platform::joinPath(dir.at("logs"), c.name);
    test_support::writeText(path, "x");
    std::vector<std::string> removed = pruneDayFiles(dir.path(), c.today);
    // The returned list also names files whose removal failed, so the disk is checked as well as
    // the list.
    EXPECT_EQ(test_support::pathExists(path), !c.removed) << c.today << " " << c.name;
    EXPECT_EQ(removed.size(), c.removed ? 1u : 0u) << c.today << " " << c.name;
  }
}

}  // namespace
}  // namespace orvane
