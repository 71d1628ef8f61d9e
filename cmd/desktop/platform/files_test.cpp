#include "platform/files.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testing/planted_links.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.created()) << dir_.path(); }

  // Gives nullopt for a missing file and also when reading fails, but a failure is recorded by the
  // EXPECT, so a test expecting nullopt cannot pass because of a read error.
  std::optional<std::string> readBack(const std::string& path) {
    Result<std::optional<std::string>> r = readFileIfExists(path);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? r.value() : std::nullopt;
  }

  test_support::TempDir dir_;
};

// Bytes a text-mode or C-string path would damage: line ends, NUL, Ctrl+Z, high bytes; and more
// than one read or write buffer.
std::string awkwardData() {
  std::string data = "line\r\nnext\nnul:";
  // Added as a char, because appending a string literal would stop at the NUL.
  data += '\0';
  data += "\x1a\xff\xfe xin chào";
  while (data.size() < 200000) data += static_cast<char>(data.size() * 7 % 256);
  return data;
}

TEST_F(FilesTest, DurableWriteThenReplaceOverAnExistingFile) {
  std::string target = dir_.at("config.json");
  std::string tmp = dir_.at("config.json.tmp");
  ASSERT_TRUE(writeFileDurably(target, "old contents that are longer").ok());
  std::string data = awkwardData();
  ASSERT_TRUE(writeFileDurably(tmp, data).ok());
  Status s = replaceFile(tmp, target);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(readBack(target), data);
  EXPECT_EQ(readBack(tmp), std::nullopt);
}

TEST_F(FilesTest, WriteTruncatesAndAcceptsEmptyData) {
  std::string path = dir_.at("f");
  ASSERT_TRUE(writeFileDurably(path, "a long first version").ok());
  // Without truncation the 20-byte first version would show through as "shortg first version".
  ASSERT_TRUE(writeFileDurably(path, "short").ok());
  EXPECT_EQ(readBack(path), "short");
  ASSERT_TRUE(writeFileDurably(path, "").ok());
  // An empty file reads as an empty string, which is not the nullopt of a missing one.
  EXPECT_EQ(readBack(path), "");
}

// Both ways of writing a new file, for the checks of what they do with what they find at the path.
struct namedWriter {
  const char* name;
  std::function<Status(const std::string& path, std::string_view data)> write;
};

Status writeInPieces(const std::string& path, std::string_view data) {
  Result<std::unique_ptr<FileWriter>> w = FileWriter::create(path);
  if (!w.ok()) return w.error();
  if (Status s = w.value()->write(data.substr(0, 3)); !s.ok()) return s;
  if (Status s = w.value()->write(data.substr(3)); !s.ok()) return s;
  return w.value()->close();
}

const namedWriter kWriters[] = {
    {"writeFileDurably", writeFileDurably},
    {"FileWriter", writeInPieces},
};

// A symbolic link planted where a file is to be written is replaced by the new file; what it
// pointed to stays as it was, also when it is missing (the link would otherwise create it). Where
// no link can be made (Windows without the right to make one, and Wine, which makes none:
// testing/planted_links.h), the hard link below still plants a second name there.
TEST_F(FilesTest, WritersReplaceAPlantedLinkWithoutFollowingIt) {
  for (const namedWriter& w : kWriters) {
    SCOPED_TRACE(w.name);
    std::string target = dir_.at(std::string("target-") + w.name);
    std::string missing = dir_.at(std::string("missing-") + w.name);
    std::string tmp = dir_.at(std::string("config.json.tmp-") + w.name);
    ASSERT_TRUE(writeFileDurably(target, "the user's own file").ok());
    for (const std::string& pointsTo : {target, missing}) {
      if (std::string why = test_support::plantSymbolicLink(tmp, pointsTo); !why.empty()) {
        GTEST_SKIP() << "no symbolic link can be made here: " << why;
      }
      Status s = w.write(tmp, "{\"server\":\"x\"}");
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_FALSE(test_support::isSymbolicLink(tmp));
      EXPECT_EQ(readBack(tmp), "{\"server\":\"x\"}");
      EXPECT_EQ(readBack(target), "the user's own file");
      EXPECT_EQ(readBack(missing), std::nullopt);
      removeFileQuietly(tmp);
    }
  }
}

// A second name of the user's file (a hard link) planted where a file is to be written: the new
// file takes that name, and the user's file keeps its bytes (a writer that opened what it found
// there would write into both). Every system here makes hard links, Wine included.
TEST_F(FilesTest, WritersReplaceAPlantedHardLinkWithoutWritingThroughIt) {
  for (const namedWriter& w : kWriters) {
    SCOPED_TRACE(w.name);
    std::string target = dir_.at(std::string("target-") + w.name);
    std::string tmp = dir_.at(std::string("config.json.tmp-") + w.name);
    ASSERT_TRUE(writeFileDurably(target, "the user's own file").ok());
    std::error_code ec;
    std::filesystem::create_hard_link(test_support::fsPath(target), test_support::fsPath(tmp), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(readBack(tmp), "the user's own file");
    Status s = w.write(tmp, "{\"server\":\"x\"}");
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(readBack(tmp), "{\"server\":\"x\"}");
    EXPECT_EQ(readBack(target), "the user's own file");
  }
}

// Something that is not a file at the path (a folder left there, or planted) fails the write with
// the path in the error, and stays.
TEST_F(FilesTest, WritersFailOverAFolderAndLeaveIt) {
  for (const namedWriter& w : kWriters) {
    SCOPED_TRACE(w.name);
    std::string tmp = dir_.at(std::string("config.json.tmp-") + w.name);
    ASSERT_TRUE(createDirectories(joinPath(tmp, "inside")).ok());
    Status s = w.write(tmp, "data");
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.text().find(tmp), std::string::npos) << s.text();
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_directory(test_support::fsPath(joinPath(tmp, "inside")), ec));
  }
}

TEST_F(FilesTest, MissingFileReadsAsNothing) {
  EXPECT_EQ(readBack(dir_.at("missing")), std::nullopt);
  // A missing parent folder is "not there" too, not an error.
  EXPECT_EQ(readBack(joinPath(dir_.at("no-folder"), "missing")), std::nullopt);
}

TEST_F(FilesTest, ReadingAFolderIsAnError) {
  Result<std::optional<std::string>> r = readFileIfExists(dir_.path());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find(dir_.path()), std::string::npos) << r.error().text();
}

// A held file reads as what was opened, at any offset; nothing is held where there is no file,
// and a folder is refused.
TEST_F(FilesTest, HeldFileReadsWhatWasOpened) {
  const std::string path = dir_.at("engine.exe");
  const std::string data = awkwardData();
  ASSERT_TRUE(writeFileDurably(path, data).ok());
  Result<std::unique_ptr<HeldFile>> held = HeldFile::openIfExists(path);
  ASSERT_TRUE(held.ok()) << held.error().text();
  ASSERT_NE(held.value(), nullptr);
  EXPECT_EQ(held.value()->path(), path);
  for (uint64_t offset : {uint64_t{0}, uint64_t{65537}, uint64_t{data.size() - 3}}) {
    char buf[8];
    Result<size_t> got = held.value()->readAt(offset, buf, sizeof buf);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(std::string(buf, got.value()), data.substr(offset, sizeof buf));
  }
  char byte;
  Result<size_t> end = held.value()->readAt(data.size(), &byte, 1);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end.value(), 0u);

  Result<std::unique_ptr<HeldFile>> missing = HeldFile::openIfExists(dir_.at("missing.exe"));
  ASSERT_TRUE(missing.ok()) << missing.error().text();
  EXPECT_EQ(missing.value(), nullptr);
  Result<std::unique_ptr<HeldFile>> missingFolder =
      HeldFile::openIfExists(joinPath(dir_.at("no-folder"), "engine.exe"));
  ASSERT_TRUE(missingFolder.ok()) << missingFolder.error().text();
  EXPECT_EQ(missingFolder.value(), nullptr);
  ASSERT_TRUE(createDirectories(dir_.at("folder")).ok());
  Result<std::unique_ptr<HeldFile>> folder = HeldFile::openIfExists(dir_.at("folder"));
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().text().find(dir_.at("folder")), std::string::npos)
      << folder.error().text();
}

TEST_F(FilesTest, FailuresNameTheOperationAndPath) {
  std::string missingDir = dir_.at("no-folder");
  Status w = writeFileDurably(joinPath(missingDir, "f"), "x");
  ASSERT_FALSE(w.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // reason after the colon is left open.
  EXPECT_EQ(w.text().rfind("open " + joinPath(missingDir, "f") + ": ", 0), 0u) << w.text();

  Status r = replaceFile(dir_.at("missing"), dir_.at("target"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.text().rfind("rename " + dir_.at("missing"), 0), 0u) << r.text();
}

TEST_F(FilesTest, CreateDirectoriesMakesEveryMissingLevel) {
  std::string deep = joinPath(joinPath(dir_.at("a"), "b"), "c");
  Status s = createDirectories(deep);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_TRUE(createDirectories(deep).ok());  // already there: fine
  EXPECT_TRUE(createDirectories(dir_.at("a")).ok());
  ASSERT_TRUE(writeFileDurably(joinPath(deep, "f"), "x").ok());
  EXPECT_EQ(readBack(joinPath(deep, "f")), "x");
  // A trailing separator names the same folder.
  EXPECT_TRUE(createDirectories(joinPath(dir_.at("t"), "u") + "/").ok());
}

TEST_F(FilesTest, CreateDirectoriesOverAFileFails) {
  std::string file = dir_.at("plain-file");
  ASSERT_TRUE(writeFileDurably(file, "x").ok());
  for (const std::string& path : {file, joinPath(file, "sub")}) {
    SCOPED_TRACE(path);
    Status s = createDirectories(path);
    ASSERT_FALSE(s.ok());
    // The text may name the plain file or the path below it; either one contains the file's path.
    EXPECT_NE(s.text().find(file), std::string::npos) << s.text();
  }
  EXPECT_EQ(readBack(file), "x");
}

TEST_F(FilesTest, NonAsciiNames) {
  std::string folder = joinPath(dir_.at("thư mục"), "dữ liệu");
  ASSERT_TRUE(createDirectories(folder).ok());
  std::string path = joinPath(folder, "tệp.json");
  ASSERT_TRUE(writeFileDurably(path + ".tmp", "nội dung").ok());
  ASSERT_TRUE(replaceFile(path + ".tmp", path).ok());
  EXPECT_EQ(readBack(path), "nội dung");
  std::error_code ec;
  // Asks the standard library as well, since a name garbled the same way on writing and reading
  // would still pass readBack.
  EXPECT_TRUE(std::filesystem::is_regular_file(test_support::fsPath(path), ec));
}

TEST_F(FilesTest, RemoveFileQuietly) {
  std::string path = dir_.at("gone");
  ASSERT_TRUE(writeFileDurably(path, "x").ok());
  removeFileQuietly(path);
  EXPECT_EQ(readBack(path), std::nullopt);
  removeFileQuietly(path);  // already gone: nothing happens
}

}  // namespace
}  // namespace orvane::platform
