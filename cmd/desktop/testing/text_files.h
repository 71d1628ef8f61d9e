// Whole-file reads and writes for tests (UTF-8 paths).
#pragma once

#include <string>

namespace orvane::test_support {

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
bool pathExists(const std::string& path);

}  // namespace orvane::test_support
