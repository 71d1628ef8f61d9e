#include "platform/ecdsa_der.h"

#include <cstdint>

namespace orvane::platform {
namespace {

// SEQUENCE { SEQUENCE { OID 1.2.840.10045.2.1, OID 1.2.840.10045.3.1.7 }, BIT STRING { 0 unused
// bits, 0x04 ...: } }: in DER every P-256 key begins with these 27 bytes.
constexpr std::string_view kP256SPKIPrefix(
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00\x04",
    27);
constexpr size_t kCoordinate = 32;

uint8_t byteAt(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// Reads one DER INTEGER from the front of `in` into 32 big-endian bytes appended to `out`.
bool readInteger(std::string_view& in, std::string& out) {
  if (in.size() < 2 || byteAt(in, 0) != 0x02) return false;
  size_t len = byteAt(in, 1);
  if (len == 0 || len > kCoordinate + 1 || in.size() < 2 + len) return false;  // short form only
  std::string_view value = in.substr(2, len);
  in.remove_prefix(2 + len);
  if (byteAt(value, 0) & 0x80) return false;  // negative
  if (byteAt(value, 0) == 0) {
    if (len == 1) return false;                    // zero
    if (!(byteAt(value, 1) & 0x80)) return false;  // a leading zero DER does not need
    value.remove_prefix(1);
  }
  if (value.size() > kCoordinate) return false;
  out.append(kCoordinate - value.size(), '\0');
  out.append(value);
  return true;
}

}  // namespace

std::optional<std::string> p256PointFromSPKI(std::string_view spki) {
  if (spki.size() != kP256SPKIPrefix.size() + 2 * kCoordinate) return std::nullopt;
  if (spki.substr(0, kP256SPKIPrefix.size()) != kP256SPKIPrefix) return std::nullopt;
  return std::string(spki.substr(kP256SPKIPrefix.size()));
}

std::optional<std::string> p256SignatureFromDER(std::string_view der) {
  if (der.size() < 2 || byteAt(der, 0) != 0x30) return std::nullopt;
  size_t len = byteAt(der, 1);
  if (len >= 0x80 || der.size() != 2 + len) return std::nullopt;  // content fits the short form
  std::string_view content = der.substr(2);
  std::string raw;
  if (!readInteger(content, raw) || !readInteger(content, raw) || !content.empty())
    return std::nullopt;
  return raw;
}

}  // namespace orvane::platform
