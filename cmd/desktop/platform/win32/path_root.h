// The root part of a Windows path, which createDirectories never tries to create.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::platform {

inline bool isPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the root of p, separator included: "C:\" (3), "C:" (2), "\" (1),
// "\\server\share\" (UNC), "\\?\C:\" and "\\?\UNC\server\share\" (verbatim forms); 0 for a
// relative path.
inline size_t pathRootLength(std::wstring_view p) {
  auto skipSeparator = [&](size_t i) { return i < p.size() && isPathSeparator(p[i]) ? i + 1 : i; };
  // "\\server\share": two components after the leading separators.
  auto uncRoot = [&](size_t i) {
    for (int part = 0; part < 2; ++part) {
      while (i < p.size() && !isPathSeparator(p[i])) ++i;
      if (part == 0) i = skipSeparator(i);
    }
    return skipSeparator(i);
  };
  auto driveRoot = [&](size_t i) -> size_t {
    if (p.size() >= i + 2 && p[i + 1] == L':') return skipSeparator(i + 2);
    return i;
  };
  if (p.size() >= 4 && isPathSeparator(p[0]) && isPathSeparator(p[1]) &&
      (p[2] == L'?' || p[2] == L'.') && isPathSeparator(p[3])) {
    std::wstring_view rest = p.substr(4);
    if (rest.size() >= 4 && (rest[0] == L'U' || rest[0] == L'u') &&
        (rest[1] == L'N' || rest[1] == L'n') && (rest[2] == L'C' || rest[2] == L'c') &&
        isPathSeparator(rest[3])) {
      return uncRoot(8);
    }
    return driveRoot(4);
  }
  if (p.size() >= 2 && isPathSeparator(p[0]) && isPathSeparator(p[1])) return uncRoot(2);
  if (p.size() >= 2 && p[1] == L':') return driveRoot(0);
  if (!p.empty() && isPathSeparator(p[0])) return 1;
  return 0;
}

}  // namespace orvane::platform
