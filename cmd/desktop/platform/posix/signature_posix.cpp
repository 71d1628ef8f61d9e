// libcrypto (OpenSSL 3): SHA-256 through EVP_Digest*, keys read with d2i_PUBKEY and signatures
// verified with EVP_PKEY_verify, which takes the DER signature as it is. The strict DER readers
// of ecdsa_der.h go first, so both platforms accept exactly the same keys and signatures.
#include <cerrno>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/ecdsa_der.h"
#include "platform/files.h"
#include "platform/posix/posix_error.h"
#include "platform/signature.h"

namespace orvane::platform {
namespace {

// These deleters let unique_ptr free the libcrypto objects on each early return below.
struct freeDigestCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct freeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct freeKeyCtx {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

}  // namespace

// Hashes in pieces of up to 64 KiB from offset 0, so memory use does not grow with the file. The
// result is the raw 32 bytes, not hex text.
Result<std::string> sha256Of(HeldFile& file) {
  std::unique_ptr<EVP_MD_CTX, freeDigestCtx> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return Error("EVP_DigestInit_ex failed");
  char buf[65536];
  for (uint64_t offset = 0;;) {
    Result<size_t> n = file.readAt(offset, buf, sizeof buf);
    if (!n.ok()) return n.error();
    // A read of no bytes ends the loop, so an empty file gets the digest of empty input rather
    // than an error.
    if (n.value() == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf, n.value()) != 1) return Error("EVP_DigestUpdate failed");
    // Advances by what was read, not by the buffer's size, so a short read leaves no gap: after
    // 100 bytes the next read starts at 100.
    offset += n.value();
  }
  std::string digest(kSHA256Size, '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) != 1 ||
      size != kSHA256Size) {
    return Error("EVP_DigestFinal_ex failed");
  }
  return digest;
}

Result<std::string> sha256File(const std::string& path) {
  Result<std::unique_ptr<HeldFile>> file = HeldFile::openIfExists(path);
  if (!file.ok()) return file.error();
  // openIfExists reports a missing file as success with a null pointer; a caller asking for a
  // digest needs an error instead.
  if (!file.value()) return posixError("open", path, ENOENT);
  return sha256Of(*file.value());
}

Result<std::string> sha256Bytes(std::string_view data) {
  std::string digest(kSHA256Size, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_sha256(), nullptr) != 1 ||
      size != kSHA256Size) {
    return Error("EVP_Digest failed");
  }
  return digest;
}

namespace {

bool verifyWithLibcrypto(std::string_view publicKey, std::string_view digest,
                         std::string_view signature) {
  if (!p256PointFromSPKI(publicKey) || !p256SignatureFromDER(signature)) return false;

  // d2i_PUBKEY moves the pointer it is given past what it parsed, so it works on this local one.
  const auto* der = reinterpret_cast<const unsigned char*>(publicKey.data());
  std::unique_ptr<EVP_PKEY, freeKey> key(
      d2i_PUBKEY(nullptr, &der, static_cast<long>(publicKey.size())));
  if (!key) return false;  // also a point that is not on the curve
  std::unique_ptr<EVP_PKEY_CTX, freeKeyCtx> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // The caller has already hashed the message: naming SHA-256 says what kind of digest follows and
  // does not hash it again.
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return false;
  }
  // EVP_PKEY_verify returns 0 for a mismatch and may return a negative value for other errors, so
  // only exactly 1 counts as verified.
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size()) == 1;
}

}  // namespace

bool verifyP256SHA256(std::string_view publicKey, std::string_view digest,
                      std::string_view signature) {
  // Only a raw digest passes: the same digest as 64 hex characters is refused before libcrypto is
  // asked.
  if (digest.size() != kSHA256Size) return false;
  bool verified = verifyWithLibcrypto(publicKey, digest, signature);
  ERR_clear_error();  // a refusal leaves entries in this thread's queue; nobody reads them
  return verified;
}

}  // namespace orvane::platform
