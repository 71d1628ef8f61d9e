// Symbolic links planted where a test's code is about to write, for the checks that it never
// writes through one. Each platform's half defines these in its own test file
// (platform/posix/files_posix_test.cpp, platform/win32/files_win32_test.cpp).
#pragma once

#include <string>

namespace orvane::test_support {

// Makes a symbolic link at `link` that points to `target`, which need not exist. Empty when the
// link was made; otherwise why it could not be, for the test to skip with.
std::string plantSymbolicLink(const std::string& link, const std::string& target);

// True when `path` is itself a symbolic link (on Windows, any reparse point), not followed.
bool isSymbolicLink(const std::string& path);

}  // namespace orvane::test_support
