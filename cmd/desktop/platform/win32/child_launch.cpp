#include "platform/win32/child_launch.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/win32/wide.h"

namespace orvane::platform {
namespace {

// One argument quoted for the C runtime's parser: quotes only when needed; backslashes double
// only where they precede a quote (a literal one, or the closing one).
void appendQuoted(std::wstring& out, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    out += arg;
    return;
  }
  out += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

// The name part of an environment entry ("=C:=C:\dir" names "=C:").
std::wstring_view entryName(std::wstring_view entry) {
  size_t eq = entry.find(L'=', 1);
  return eq == std::wstring_view::npos ? entry : entry.substr(0, eq);
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + toWide(program) + L"\"";
  for (const auto& arg : args) {
    line += L' ';
    appendQuoted(line, toWide(arg));
  }
  return line;
}

std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += entries.back().size() + 1) {
      entries.emplace_back(p);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : overrides) {
    std::wstring wname = toWide(name);
    std::erase_if(entries, [&](const std::wstring& e) { return sameName(entryName(e), wname); });
    entries.push_back(wname + L"=" + toWide(value));
  }
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        std::wstring_view na = entryName(a);
        std::wstring_view nb = entryName(b);
        return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                      static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  if (entries.empty()) out += L'\0';
  return out;
}

}  // namespace orvane::platform
