// IP address literals as they appear in URL hosts: dotted-decimal IPv4 and the textual IPv6
// forms of RFC 4291 section 2.2. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tunnel {

using IPv4Bytes = std::array<uint8_t, 4>;
using IPv6Bytes = std::array<uint8_t, 16>;

// Exactly four "."-separated decimal parts from 0 to 255, each without leading zeros ("0" itself
// is fine; "01" is not). No other forms (no hexadecimal, octal, or fewer parts).
std::optional<IPv4Bytes> ParseIPv4(std::string_view text);

// Eight groups of one to four hexadecimal digits (either letter case) separated by ":"; one "::"
// may stand for one or more zero groups; the last two groups may be written as an IPv4 address
// (rules of ParseIPv4). No zone ("%eth0"), no brackets, no surrounding text.
std::optional<IPv6Bytes> ParseIPv6(std::string_view text);

// Either of the two forms above.
inline bool IsIPLiteral(std::string_view text) {
  return ParseIPv4(text).has_value() || ParseIPv6(text).has_value();
}

}  // namespace tunnel
