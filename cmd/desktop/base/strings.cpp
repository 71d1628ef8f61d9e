#include "base/strings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/lower_case_table.h"

namespace orvane {
namespace {

// Length of the white-space character that starts at s[i] (0 when none).
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Reads past the end yield 0, which matches none of the bytes tested below, so a truncated
  // sequence is not taken for a space.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // NEL, NBSP
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && at(1) == 0x80) {  // U+2000..200A, U+2028, U+2029, U+202F
    unsigned char d = at(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends just before s[end] (0 when none).
size_t spaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    // The length must match exactly, so that the character ends at end and not beyond it. For E3
    // 80 80, lengths 1 and 2 land on continuation bytes and give 0; length 3 matches.
    if (spaceAt(s, end - len) == len) return len;
  }
  return 0;
}

// The well-formed UTF-8 character that starts at s[i] and its length in bytes; length 0 when the
// bytes there are not one (RFC 3629: shortest form only, no surrogates, nothing past U+10FFFF).
struct decoded {
  char32_t c;
  size_t length;
};

// The lead byte gives the length and the first bits, and each continuation byte adds six more: E2
// 82 AC goes 0x2, 0x82, 0x20AC. The caller must pass i below s.size().
decoded decodeAt(std::string_view s, size_t i) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t length;
  char32_t c;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() - i < length) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below min; ED A0 80 gives
  // the surrogate D800; F4 90 80 80 gives 0x110000.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, length};
}

// What logSafe does with the character that starts at s[i]: its length, and whether it is
// written as escapes.
struct logUnit {
  size_t length;
  bool escaped;
};

logUnit logUnitAt(std::string_view s, size_t i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, (b < 0x20 && b != '\t') || b == 0x7F};
  const decoded d = decodeAt(s, i);
  if (d.length == 0) return {1, b <= 0x9F};  // a byte of ill-formed UTF-8 on its own
  const bool bidiControl = (d.c >= 0x202A && d.c <= 0x202E) || (d.c >= 0x2066 && d.c <= 0x2069);
  return {d.length, d.c <= 0x9F || bidiControl};
}

// Whether each of the eight bytes of w is 0x20-0x7E: none below 0x20, none equal to 0x7F, none
// with the high bit (the carry tricks of "has a byte below n" and "has a zero byte", exact as a
// yes or no for the whole word).
constexpr bool allPrintableASCII(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t below = (w - 0x20 * kOnes) & ~w & kHighs;
  const uint64_t del = w ^ (0x7F * kOnes);
  const uint64_t isDel = (del - kOnes) & ~del & kHighs;
  return ((w & kHighs) | below | isDel) == 0;
}

// Does no checking of its own, so c must be a valid code point. U+00E9 becomes C3 A9.
void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char32_t lowerCase(char32_t c) {
  const auto& runs = unicode_tables::kLowerCaseRuns;
  // The first run that does not end before c; the runs are ascending and disjoint.
  auto run = std::lower_bound(
      std::begin(runs), std::end(runs), c,
      [](const unicode_tables::lowerCaseRun& r, char32_t x) { return r.last < x; });
  // A run may cover only every stride-th character. With stride 2, first and first + 2 are shifted
  // by delta, while first + 1 is returned as it is.
  if (run == std::end(runs) || c < run->first || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = spaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  size_t e = s.size();
  // Stopping at b keeps the subtraction below from wrapping; text made only of white space gives
  // an empty view.
  while (e > b) {
    size_t n = spaceBefore(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toLowerUnicode(std::string_view s) {
  std::string out;
  // Only an estimate, since a lower-case form can take a different number of bytes than the
  // original.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
      ++i;
      continue;
    }
    decoded d = decodeAt(s, i);
    // Advancing a single byte lets decoding resume at the next valid character after a malformed
    // one.
    if (d.length == 0) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    appendUTF8(out, lowerCase(d.c));
    i += d.length;
  }
  return out;
}

std::string toUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void appendLogSafe(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto plain = [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b < 0x7F) || b == '\t';
  };
  // One scan finds the first character to escape; a line without one is appended as it is. The
  // scan takes eight bytes at a time while all of them are printable ASCII.
  size_t i = 0;
  for (;;) {
    for (uint64_t word; s.size() - i >= sizeof word; i += sizeof word) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if (!allPrintableASCII(word)) break;
    }
    while (i < s.size() && plain(s[i])) ++i;
    if (i == s.size()) {
      out.append(s);
      return;
    }
    const logUnit u = logUnitAt(s, i);
    if (u.escaped) break;
    i += u.length;
  }

  out.reserve(out.size() + s.size() + 16);
  out.append(s.substr(0, i));
  while (i < s.size()) {
    const logUnit u = plain(s[i]) ? logUnit{1, false} : logUnitAt(s, i);
    if (!u.escaped) {
      out.append(s.substr(i, u.length));
    } else {
      for (size_t k = i; k < i + u.length; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[k]);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0f]);
      }
    }
    i += u.length;
  }
}

std::string logSafe(std::string_view s) {
  std::string out;
  appendLogSafe(out, s);
  return out;
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps b >> 4 within 0 to 15 for bytes of 0x80 and above; a plain char could
  // be negative and index outside the digits.
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences accumulate instead of ending the loop, so the time does not depend on where the
  // first mismatch is; volatile keeps the compiler from adding an early exit.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  // substr clamps to the length of s, so a longer prefix compares unequal instead of reading past
  // the end.
  return s.substr(0, prefix.size()) == prefix;
}

std::string escapePathSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The dot counts as plain below, so the loop would leave these two whole segments unescaped.
  if (s == "." || s == "..") return s.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Slash and percent are not in the set, so "a/b" becomes "a%2Fb" and an existing "%41" becomes
    // "%2541".
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view s, malformedEscape malformed) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char byte = 0;
    if (s[i] == '%' && i + 2 < s.size()) {
      // Both characters must be hex digits: from_chars takes no sign or prefix in base 16.
      const char* end = s.data() + i + 3;
      auto read = std::from_chars(s.data() + i + 1, end, byte, 16);
      // Checking ptr as well rejects "%4g", where from_chars succeeds after one digit and stops
      // early.
      if (read.ec == std::errc() && read.ptr == end) {
        out.push_back(static_cast<char>(byte));
        i += 2;
        continue;
      }
    }
    // Unless refused, a malformed percent sign is kept literally and the characters after it are
    // read afresh: "%41%4" gives "A%4", or nullopt under refuse.
    if (s[i] == '%' && malformed == malformedEscape::refuse) return std::nullopt;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace orvane
