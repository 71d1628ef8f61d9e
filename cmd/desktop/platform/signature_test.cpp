/*
 * Runs file hashing, P-256 verification and the strict DER readers against fixed vectors. Hashing
 * is tested on real files in a temporary folder. The verification test hashes one signed text,
 * then pairs that digest with good and altered keys and signatures and compares the yes or no
 * answer. The last test calls the DER readers directly, because there the unpacked bytes and the
 * refusal of a single malformed encoding can be seen without any curve arithmetic.
 */
#include "platform/signature.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "platform/ecdsa_der.h"
#include "platform/files.h"
#include "testing/engine_keys.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

using test_support::fromBase64;

// Toggles the lowest bit of one byte in its own copy, so the caller's string stays intact and the
// result is sure to differ: 0x04 becomes 0x05. `at` must be below the size.
std::string flipped(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

TEST(SHA256File, KnownDigestsAndMissingFile) {
  test_support::TempDir dir;
  struct Case {
    std::string bytes;
    const char* hex;
  };
  // An empty file still has a digest, that of no input, and must not be reported as an error.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // More than one read of the file.
      {std::string(200000, 'a'),
       "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
  };
  // The rows share one file name, so each write must replace the earlier content completely before
  // the hash is taken.
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFileDurably(dir.at("f"), c.bytes).ok());
    Result<std::string> digest = sha256File(dir.at("f"));
    ASSERT_TRUE(digest.ok()) << digest.error().text();
    EXPECT_EQ(hexEncode(digest.value()), c.hex) << c.bytes.size();
  }
  Result<std::string> missing = sha256File(dir.at("missing"));
  ASSERT_FALSE(missing.ok());
  // The error has to name the file, and the path ends in this word.
  EXPECT_NE(missing.error().text().find("missing"), std::string::npos) << missing.error().text();
}

// Every signature and key below is what openssl writes; the changed ones are what an attacker or
// a broken transfer could hand over. Both platforms must give the same answers.
TEST(VerifyP256SHA256, OnlyAValidSignatureByTheKeyVerifies) {
  test_support::TempDir dir;
  ASSERT_TRUE(writeFileDurably(dir.at("signed"), test_support::kSignedText).ok());
  const std::string digest = sha256File(dir.at("signed")).value();
  const std::string dev = fromBase64(test_support::kDevEngineKey);
  const std::string other = fromBase64(test_support::kOtherEngineKey);
  const std::string sig = fromBase64(test_support::kDevSignature);
  // The same integers with a long-form length, and r with a leading zero it does not need: valid
  // BER, not DER.
  const std::string longForm = "\x30\x81" + sig.substr(1);
  // Fits a signature that begins 30 44 02 20: one added zero byte raises the total length to 0x45
  // and the length of r to 0x21, and substr(4) continues at the old first byte of r. The framing
  // stays consistent, so only the needless zero can cause the refusal.
  std::string nonMinimal = "\x30\x45\x02\x21" + std::string(1, '\0') + sig.substr(4);

  struct Case {
    const char* name;
    std::string key, digest, signature;
    bool want;
  };
  // The changed bytes are picked to leave the DER framing whole. Byte 10 lies inside r, which
  // starts at 4, the last byte belongs to s, and byte 40 of the key lies in the X coordinate,
  // which starts at 27.
  const Case cases[] = {
      {"valid", dev, digest, sig, true},
      {"integers of 33 bytes", dev, digest, fromBase64(test_support::kDevSignaturePadded), true},
      {"s of 31 bytes", dev, digest, fromBase64(test_support::kDevSignatureShortS), true},
      {"other key, its own signature", other, digest, fromBase64(test_support::kOtherSignature),
       true},
      {"signed by another key", dev, digest, fromBase64(test_support::kOtherSignature), false},
      {"other bytes", dev, flipped(digest, 0), sig, false},
      {"digest of 31 bytes", dev, digest.substr(1), sig, false},
      {"changed r", dev, digest, flipped(sig, 10), false},
      {"changed s", dev, digest, flipped(sig, sig.size() - 1), false},
      {"truncated", dev, digest, sig.substr(0, sig.size() - 1), false},
      {"trailing byte", dev, digest, sig + '\0', false},
      {"long-form length", dev, digest, longForm, false},
      {"non-minimal integer", dev, digest, nonMinimal, false},
      {"raw r || s", dev, digest, *p256SignatureFromDER(sig), false},
      {"empty signature", dev, digest, "", false},
      {"P-384 key", fromBase64(test_support::kP384Key), digest, sig, false},
      {"point off the curve", flipped(dev, 40), digest, sig, false},
      {"truncated key", dev.substr(0, dev.size() - 1), digest, sig, false},
      {"empty key", "", digest, sig, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verifyP256SHA256(c.key, c.digest, c.signature), c.want) << c.name;
  }
}

TEST(ECDSADER, UnpacksOnlyCanonicalForms) {
  const std::string padded = fromBase64(test_support::kDevSignaturePadded);
  std::optional<std::string> rs = p256SignatureFromDER(padded);
  ASSERT_TRUE(rs);
  // With both integers at 33 bytes, r follows 30, length, 02, 21, 00 and so starts at 5. It ends
  // at 36, and another 02, 21, 00 puts s at 40.
  EXPECT_EQ(*rs, padded.substr(5, 32) + padded.substr(40, 32)) << "the sign bytes are dropped";
  const std::string shortS = fromBase64(test_support::kDevSignatureShortS);
  rs = p256SignatureFromDER(shortS);
  ASSERT_TRUE(rs);
  // Here r fills bytes 4 to 35 and the tag and length of s take 36 and 37, so its 31 bytes start
  // at 38. The zero goes in front, which keeps the number's value.
  EXPECT_EQ(rs->substr(32), std::string(1, '\0') + shortS.substr(38)) << "s is padded to 32 bytes";

  // The explicit sizes keep zero bytes that a plain literal would end at. The outer lengths are
  // right, so each row fails for its named reason: 0x26 is 38, made of 2 + 33 for r and 3 for s.
  const std::string bad[] = {
      std::string("\x30\x06\x02\x01\x00\x02\x01\x01", 8),      // r = 0
      std::string("\x30\x06\x02\x01\x81\x02\x01\x01", 8),      // r negative
      std::string("\x30\x06\x02\x01\x01\x02\x01\x01\x00", 9),  // trailing byte
      std::string("\x30\x03\x02\x01\x01", 5),                  // s missing
      std::string("\x31\x06\x02\x01\x01\x02\x01\x01", 8),      // a SET
      "\x30\x26\x02\x21\x01" + std::string(32, '\x01') +
          std::string("\x02\x01\x01", 3),  // r of 33 bytes
  };
  for (const std::string& der : bad) EXPECT_FALSE(p256SignatureFromDER(der)) << hexEncode(der);
  // The counterpart to the refusals: the same short frame with r = 1 and s = 2 is accepted, and
  // both numbers are widened to 32 bytes.
  EXPECT_EQ(p256SignatureFromDER(std::string("\x30\x06\x02\x01\x01\x02\x01\x02", 8)),
            std::string(31, '\0') + "\x01" + std::string(31, '\0') + "\x02");

  const std::string dev = fromBase64(test_support::kDevEngineKey);
  // The fixed header takes 26 bytes and the uncompressed marker 04 sits at 26, so the reader
  // returns the 64 bytes of X and Y after it. Flipping byte 26 below makes the marker 05.
  EXPECT_EQ(p256PointFromSPKI(dev), dev.substr(27));
  EXPECT_FALSE(p256PointFromSPKI(fromBase64(test_support::kP384Key)));
  EXPECT_FALSE(p256PointFromSPKI(flipped(dev, 26))) << "a compressed-point marker";
  EXPECT_FALSE(p256PointFromSPKI(dev + '\0'));
}

}  // namespace
}  // namespace orvane::platform
