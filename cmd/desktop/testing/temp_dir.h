// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace orvane::test_support {

// UTF-8 text as a std::filesystem path (a plain std::string would be read in the ANSI code page
// on Windows).
inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Path(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class TempDir {
 public:
  TempDir() {
    unsigned char bytes[8] = {};
    (void)platform::randomBytes(bytes, sizeof bytes);
    std::string name = "orvane-test-";
    for (unsigned char b : bytes) {
      name += "0123456789abcdef"[b >> 4];
      name += "0123456789abcdef"[b & 15];
    }
    path_ = platform::joinPath(utf8Path(std::filesystem::temp_directory_path()), name);
    created_ = platform::createDirectories(path_).ok();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fsPath(path_), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool created() const { return created_; }
  const std::string& path() const { return path_; }
  // name inside the folder.
  std::string at(std::string_view name) const { return platform::joinPath(path_, name); }

 private:
  std::string path_;
  bool created_ = false;
};

}  // namespace orvane::test_support
