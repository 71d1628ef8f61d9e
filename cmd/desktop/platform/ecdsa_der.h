// The two DER shapes that ECDSA P-256 verification reads, unpacked into the raw forms CNG takes
// (the Windows half of signature.h uses them; they are portable so both platforms test them).
// Both readers accept exactly the canonical DER that OpenSSL writes and refuse everything else:
// other lengths, long-form lengths, non-minimal or negative integers, zero, trailing bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The point X || Y (64 bytes) of a SubjectPublicKeyInfo whose algorithm is id-ecPublicKey with
// the named curve prime256v1 and whose key is an uncompressed point (0x04 || X || Y).
// Whether the point lies on the curve is left to the verifier.
std::optional<std::string> p256PointFromSPKI(std::string_view spki);

// r || s, each big-endian and left-padded to 32 bytes, of a DER ECDSA-Sig-Value
// SEQUENCE { INTEGER r, INTEGER s } with 0 < r, s < 2^256.
std::optional<std::string> p256SignatureFromDER(std::string_view der);

}  // namespace orvane::platform
