#include "tunnel/ip.h"

#include <charconv>
#include <cstddef>

namespace tunnel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<IPv4Bytes> ParseIPv4(std::string_view text) {
  IPv4Bytes out{};
  size_t pos = 0;
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    int value = 0;
    // At most three digits, so the value cannot overflow before the range check.
    while (pos < text.size() && isDigit(text[pos]) && pos - start < 3) {
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    size_t len = pos - start;
    if (len == 0 || value > 255) return std::nullopt;
    if (len > 1 && text[start] == '0') return std::nullopt;
    out[part] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::optional<IPv6Bytes> ParseIPv6(std::string_view text) {
  IPv6Bytes out{};
  size_t filled = 0;  // bytes written to out
  int ellipsis = -1;  // byte offset where "::" stands, or -1
  size_t pos = 0;

  if (text.substr(0, 2) == "::") {
    ellipsis = 0;
    pos = 2;
  }
  while (pos < text.size()) {
    size_t start = pos;
    // One to four hex digits; in base 16 from_chars takes no sign and no "0x".
    std::string_view digits = text.substr(pos, 4);
    unsigned group = 0;
    const char* read = std::from_chars(digits.data(), digits.data() + digits.size(), group, 16).ptr;
    pos += static_cast<size_t>(read - digits.data());
    if (pos == start) return std::nullopt;

    if (pos < text.size() && text[pos] == '.') {
      // An IPv4 tail: the rest of the text, worth two groups.
      if (filled + 4 > out.size()) return std::nullopt;
      auto v4 = ParseIPv4(text.substr(start));
      if (!v4) return std::nullopt;
      for (uint8_t b : *v4) out[filled++] = b;
      pos = text.size();
      break;
    }

    if (filled + 2 > out.size()) return std::nullopt;
    out[filled++] = static_cast<uint8_t>(group >> 8);
    out[filled++] = static_cast<uint8_t>(group & 0xff);

    if (pos == text.size()) break;
    if (text[pos] != ':') return std::nullopt;  // a fifth hex digit or a stray character
    ++pos;
    if (pos < text.size() && text[pos] == ':') {
      if (ellipsis >= 0) return std::nullopt;  // only one "::"
      ellipsis = static_cast<int>(filled);
      ++pos;
    } else if (pos == text.size()) {
      return std::nullopt;  // a single trailing ":"
    }
  }

  if (ellipsis < 0) {
    if (filled != out.size()) return std::nullopt;
    return out;
  }
  // "::" stands for at least one zero group.
  if (filled + 2 > out.size()) return std::nullopt;
  size_t gap = out.size() - filled;
  size_t tail = filled - static_cast<size_t>(ellipsis);
  for (size_t i = 0; i < tail; ++i) {
    out[out.size() - 1 - i] = out[filled - 1 - i];
  }
  for (size_t i = 0; i < gap; ++i) out[static_cast<size_t>(ellipsis) + i] = 0;
  return out;
}

}  // namespace tunnel
