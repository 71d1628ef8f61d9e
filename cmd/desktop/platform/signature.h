// ECDSA P-256 signatures over SHA-256, the form `openssl dgst -sha256 -sign key.pem` writes,
// checked with the operating system's own cryptography: CNG (bcrypt.dll) on Windows, libcrypto
// elsewhere.
//
// A public key is the DER SubjectPublicKeyInfo of an uncompressed P-256 key (what `openssl pkey
// -pubin -outform DER` writes); a signature is the DER ECDSA-Sig-Value {r, s}. Both are read
// strictly (ecdsa_der.h): anything else never verifies.
//
// No state is kept between calls; any thread may call at any time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

inline constexpr size_t kSHA256Size = 32;

class HeldFile;

// The SHA-256 of the file's bytes, kSHA256Size bytes, read in pieces (the file may be large).
// The platform's error when the file cannot be read.
Result<std::string> sha256Of(HeldFile& file);
// sha256Of the file at `path` (opened as HeldFile::openIfExists does); the platform's error when
// it cannot be opened, a missing file included.
Result<std::string> sha256File(const std::string& path);
// The SHA-256 of bytes held in memory (a signed manifest), kSHA256Size bytes.
Result<std::string> sha256Bytes(std::string_view data);

// True when `signature` is a valid signature of `digest` (kSHA256Size bytes) by `publicKey`.
// False for a wrong digest size, a key that is not a P-256 SubjectPublicKeyInfo or not a point on
// the curve, and a signature that does not parse.
bool verifyP256SHA256(std::string_view publicKey, std::string_view digest,
                      std::string_view signature);

}  // namespace orvane::platform
