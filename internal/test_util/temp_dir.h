// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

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

// "orvane-test-<16 hex digits>" in the system's folder for temporary files. A name that exists
// already is never taken over: the next one is tried.
class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::random_device device;
    std::mt19937_64 bits(
        (static_cast<uint64_t>(device()) << 32) ^ device() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && !created_; ++attempt) {
      std::string name = "orvane-test-";
      for (uint64_t v = bits(), i = 0; i < 16; ++i, v >>= 4) name += "0123456789abcdef"[v & 15];
      const std::filesystem::path dir = base / name;
      created_ = std::filesystem::create_directory(dir, ec) && !ec;
      if (created_) path_ = utf8Path(dir);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (created_) std::filesystem::remove_all(fsPath(path_), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool created() const { return created_; }
  // The folder in UTF-8 (empty when it could not be created).
  const std::string& path() const { return path_; }
  // name inside the folder, joined with the system's separator.
  std::string at(std::string_view name) const {
    constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
    std::string out = path_;
    if (name.empty()) return out;
    if (!out.empty() && out.back() != kSeparator && out.back() != '/') out += kSeparator;
    out += name;
    return out;
  }

 private:
  std::string path_;
  bool created_ = false;
};

}  // namespace orvane::test_support
