/*
 * Reads and writes whole files in binary mode, so line endings pass through unchanged; a file that
 * cannot be opened reads as empty text.
 */
#include "testing/text_files.h"

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace orvane::test_support {

std::string readText(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
  out << text;
}

// A failed lookup counts as absent.
bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(fsPath(path), ec);
}

}  // namespace orvane::test_support
