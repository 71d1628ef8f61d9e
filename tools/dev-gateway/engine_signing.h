// Engine signatures as a gateway operator makes them (`openssl dgst -sha256 -sign key.pem`):
// ECDSA P-256 over the SHA-256 of the file's bytes, DER-encoded, with libcrypto.
#pragma once

#include <string>
#include <string_view>

namespace orvane::devgw {

// The development test keys (PEM, PKCS #8); no release trusts them. The presets make every
// development build trust kEngineTestKey; kEngineOtherTestKey is a key nobody trusts, for the
// "wrong-key" fault.
extern const char* const kEngineTestKey;
extern const char* const kEngineOtherTestKey;
// The development test key for release manifests (release-test-key.pem); the presets make every
// development build trust it for updates, no release does.
extern const char* const kReleaseTestKey;

// Signs the file's bytes with the PEM private key. Returns false with a message in `error` when
// the key or the file cannot be read.
bool signFile(const std::string& keyPem, const std::string& path, std::string& signature,
              std::string& error);

// Signs bytes held in memory the same way.
bool signData(const std::string& keyPem, std::string_view data, std::string& signature,
              std::string& error);

}  // namespace orvane::devgw
