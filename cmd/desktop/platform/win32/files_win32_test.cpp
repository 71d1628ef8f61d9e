#include <windows.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "testing/planted_links.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

// While a file is held, nothing can change what its path names: it cannot be written, renamed or
// deleted, nor can another file be renamed over it. Once it is let go, all of that works again.
TEST(FilesWin32Test, HeldFileCannotBeWrittenRenamedOrReplaced) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.created());
  const std::string path = dir.at("engine.exe");
  const std::string other = dir.at("other.exe");
  ASSERT_TRUE(writeFileDurably(path, "verified").ok());
  ASSERT_TRUE(writeFileDurably(other, "impostor").ok());

  Result<std::unique_ptr<HeldFile>> held = HeldFile::openIfExists(path);
  ASSERT_TRUE(held.ok()) << held.error().text();
  ASSERT_NE(held.value(), nullptr);
  EXPECT_FALSE(replaceFile(other, path).ok()) << "renamed over it";
  EXPECT_FALSE(replaceFile(path, dir.at("moved.exe")).ok()) << "renamed away";
  EXPECT_FALSE(writeFileDurably(path, "changed").ok()) << "written";
  EXPECT_FALSE(::DeleteFileW(toWide(path).c_str())) << "deleted";
  Result<std::optional<std::string>> bytes = readFileIfExists(path);
  ASSERT_TRUE(bytes.ok()) << bytes.error().text();
  EXPECT_EQ(bytes.value(), "verified") << "others may still read it";

  held.value().reset();
  EXPECT_TRUE(replaceFile(other, path).ok());
  EXPECT_EQ(readFileIfExists(path).value(), "impostor");
}

}  // namespace
}  // namespace orvane::platform

// The Windows half of testing/planted_links.h. A file symbolic link needs the right to make one
// (an administrator, or Developer Mode for SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE). Wine 8
// makes none at all: its CreateSymbolicLinkW reports success and creates nothing, which the
// attribute check below catches, and FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED for
// symbolic links and junctions alike. A Unix symbolic link is no stand-in there: Wine's DeleteFileW
// removes the file it points to, where Windows removes the link.
namespace orvane::test_support {

std::string plantSymbolicLink(const std::string& link, const std::string& target) {
  const std::wstring wide = platform::toWide(link);
  if (!::CreateSymbolicLinkW(wide.c_str(), platform::toWide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return platform::winError("CreateSymbolicLinkW", link, ::GetLastError()).text();
  }
  if (!isSymbolicLink(link)) return "CreateSymbolicLinkW reported success but made no link";
  return "";
}

bool isSymbolicLink(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(platform::toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace orvane::test_support
