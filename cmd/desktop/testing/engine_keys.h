// The development engine-signing keys and signatures made with them, for the signature tests.
// Both keys are test keys committed under tools/dev-gateway/ (engine-test-key.pem and
// engine-test-key-other.pem); the presets make development builds trust the first, no release
// trusts either.
#pragma once

#include <string>

#include "base/base64.h"

namespace orvane::test_support {

inline std::string fromBase64(const char* text) { return base64Decode(text).value(); }

// The public halves, base64 DER SubjectPublicKeyInfo as ORVANE_ENGINE_PUBLIC_KEY lists them.
inline constexpr const char* kDevEngineKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAESYho2h4yaKb6DGio4OiH10DrGvaAd26Mu07R8pjuTmHZT3ugswSwTavJ84"
    "kiDkrNjbxH1PWc8BMgTydIcrShUQ==";
inline constexpr const char* kOtherEngineKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEqRK4/WX86qUqpzMQ/"
    "hpQrhTQpeguXjENuZPtCkdeGIfbnobUhFoWBo7joFnUahpztTruLdjukQ2y9Q0I3CHEAg==";
// A P-384 key: the right kind of key on the wrong curve.
inline constexpr const char* kP384Key =
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE/qwXbT1AH6kTuqARBqfzqeHD7FJ3GYJ8CNT/"
    "5VdC3QeCknrBTMagH89ukroHLtrtUPHVverqCvQ3el005H8kd4uCNiFPm2X/pUrc3w3Vms0FgVOlxPRSlWFUMJaAci4C";

// `openssl dgst -sha256 -sign KEY.pem` of kSignedText.
inline constexpr const char* kSignedText = "signed engine bytes\n";
// By the development key: r and s of 32 bytes each (DER length 0x44).
inline constexpr const char* kDevSignature =
    "MEQCIGIufp6yA42EBKPmLihKR8R1IhTz7r1146PnNMwohA0sAiAVRnQU9V6fVrOOwuIv98sGYId30kkkpm7zRS7dn4+"
    "MMg==";
// By the development key: r and s both with the high bit set, so DER writes 33 bytes each.
inline constexpr const char* kDevSignaturePadded =
    "MEYCIQCtqxZ7Uc8h+ZsBWqmIfX+DuJqp7mxw9T1AFeBFgi1R+QIhAMkeY8+6l9qGyNXpryPBpzYP+q2IUJ7o/"
    "G6qUfjgfyVj";
// By the development key: s is 31 bytes long.
inline constexpr const char* kDevSignatureShortS =
    "MEMCIDu0rr9kCyMwFf+wF8nxtmBAPHdPvys0Egibbtl1n7yMAh8JaicZ1n8HJJaBRmrkWJ3v5hlwsstuHCt83OSM02OF";
// By the other key.
inline constexpr const char* kOtherSignature =
    "MEQCIF4edGLHwH234jn7cl6gFE/tGju3GA1COYA4wc9Bh37MAiBIr7dDnFPzGkBOhi/HMsUOBHgEz11EvM/"
    "7qRJyyMvWrw==";

}  // namespace orvane::test_support
