/*
 * Converts bytes to padded base64 and back, three bytes against four characters at a time. The
 * encoder indexes kAlphabet, and the decoder uses the inverse table built from it at compile time,
 * where -1 marks a byte outside the alphabet, "=" included. Decoding stops at the first error and
 * returns its offset without partial output.
 */
#include "base/base64.h"

#include <array>

#include <fmt/format.h>

namespace orvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr auto kDecode = decodeTable();

Error illegalAt(size_t offset) {
  return Error(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left. The absent low bytes stay zero, and "=" stands for the characters
    // that would carry only those.
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t i = 0;
  while (i < text.size()) {
    // One quantum of four characters; the last may end in "==" or "=".
    int vals[4];
    size_t have = 0;
    for (; have < 4; ++have) {
      size_t at = i + have;
      if (at >= text.size()) return illegalAt(i);  // an incomplete quantum
      int8_t v = kDecode[static_cast<unsigned char>(text[at])];
      if (v >= 0) {
        vals[have] = v;
        continue;
      }
      // Padding cannot come before the third place, because one character carries 6 bits, too few
      // for a byte.
      if (text[at] != '=' || have < 2) return illegalAt(at);
      break;
    }
    if (have == 4) {
      out += static_cast<char>(vals[0] << 2 | vals[1] >> 4);
      out += static_cast<char>((vals[1] & 15) << 4 | vals[2] >> 2);
      out += static_cast<char>((vals[2] & 3) << 6 | vals[3]);
      i += 4;
      continue;
    }
    size_t next = i + have + 1;  // after the first "="
    if (have == 2) {
      // "QQ=" ends where the second "=" belongs, so the error names offset 3, the end. In "QQ=x"
      // it names the first "=", offset 2.
      if (next == text.size()) return illegalAt(next);
      if (text[next] != '=') return illegalAt(next - 1);
      ++next;
    }
    if (next < text.size()) return illegalAt(next);  // nothing may follow the padding
    out += static_cast<char>(vals[0] << 2 | vals[1] >> 4);
    if (have == 3) out += static_cast<char>((vals[1] & 15) << 4 | vals[2] >> 2);
    return out;
  }
  return out;
}

}  // namespace orvane
