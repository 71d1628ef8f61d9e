// CNG (bcrypt.dll): SHA-256 and ECDSA P-256 verification. CNG takes neither DER form: the key is
// imported as a BCRYPT_ECCPUBLIC_BLOB (magic, coordinate size, X, Y) and the signature is verified
// as r || s (ecdsa_der.h does both conversions).
//
// Under Wine 8 (checked with wine64 8.0 on Debian 12): SHA-256 hashing, the import of a P-256
// public blob and BCryptVerifySignature all work; Wine hands the asymmetric part to GnuTLS
// (libgnutls30 on the host, only a recommendation of Debian's libwine, so scripts/deps names it).
// A good signature gives STATUS_SUCCESS; a changed digest, a changed signature and a 63-byte
// signature give STATUS_INVALID_SIGNATURE (0xC000A000). Wine accepts the import of a point that is
// not on the curve (Windows refuses it), but no signature verifies with such a key, so the answer
// is the same.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ecdsa_der.h"
#include "platform/files.h"
#include "platform/signature.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {
namespace {

Error cngError(const char* op, NTSTATUS status) {
  char text[96];
  std::snprintf(text, sizeof text, "%s: status 0x%08lx", op, static_cast<unsigned long>(status));
  return Error(text);
}

class algorithm {
 public:
  explicit algorithm(const wchar_t* name) {
    status_ = ::BCryptOpenAlgorithmProvider(&h_, name, nullptr, 0);
  }
  ~algorithm() {
    if (h_ != nullptr) ::BCryptCloseAlgorithmProvider(h_, 0);
  }
  algorithm(const algorithm&) = delete;
  algorithm& operator=(const algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }
  NTSTATUS status() const { return status_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
  NTSTATUS status_ = 0;
};

class hashHandle {
 public:
  ~hashHandle() {
    if (h_ != nullptr) ::BCryptDestroyHash(h_);
  }
  BCRYPT_HASH_HANDLE* out() { return &h_; }
  BCRYPT_HASH_HANDLE get() const { return h_; }

 private:
  BCRYPT_HASH_HANDLE h_ = nullptr;
};

class keyHandle {
 public:
  ~keyHandle() {
    if (h_ != nullptr) ::BCryptDestroyKey(h_);
  }
  BCRYPT_KEY_HANDLE* out() { return &h_; }
  BCRYPT_KEY_HANDLE get() const { return h_; }

 private:
  BCRYPT_KEY_HANDLE h_ = nullptr;
};

}  // namespace

Result<std::string> sha256Of(HeldFile& file) {
  algorithm sha(BCRYPT_SHA256_ALGORITHM);
  if (sha.status() < 0) return cngError("BCryptOpenAlgorithmProvider SHA256", sha.status());
  hashHandle hash;
  if (NTSTATUS st = ::BCryptCreateHash(sha.get(), hash.out(), nullptr, 0, nullptr, 0, 0); st < 0) {
    return cngError("BCryptCreateHash", st);
  }
  std::vector<char> buf(1 << 16);
  for (uint64_t offset = 0;;) {
    Result<size_t> got = file.readAt(offset, buf.data(), buf.size());
    if (!got.ok()) return got.error();
    if (got.value() == 0) break;
    if (NTSTATUS st = ::BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(buf.data()),
                                       static_cast<ULONG>(got.value()), 0);
        st < 0)
      return cngError("BCryptHashData", st);
    offset += got.value();
  }
  std::string digest(kSHA256Size, '\0');
  if (NTSTATUS st =
          ::BCryptFinishHash(hash.get(), reinterpret_cast<PUCHAR>(digest.data()), kSHA256Size, 0);
      st < 0) {
    return cngError("BCryptFinishHash", st);
  }
  return digest;
}

Result<std::string> sha256File(const std::string& path) {
  Result<std::unique_ptr<HeldFile>> file = HeldFile::openIfExists(path);
  if (!file.ok()) return file.error();
  if (!file.value()) return winError("open", path, ERROR_FILE_NOT_FOUND);
  return sha256Of(*file.value());
}

Result<std::string> sha256Bytes(std::string_view data) {
  algorithm sha(BCRYPT_SHA256_ALGORITHM);
  if (sha.status() < 0) return cngError("BCryptOpenAlgorithmProvider SHA256", sha.status());
  hashHandle hash;
  if (NTSTATUS st = ::BCryptCreateHash(sha.get(), hash.out(), nullptr, 0, nullptr, 0, 0); st < 0) {
    return cngError("BCryptCreateHash", st);
  }
  // A manifest is a few hundred bytes; ULONG bounds what one call takes.
  if (data.size() > 0xFFFFFFFFu) return Error("sha256: data too large");
  if (NTSTATUS st =
          ::BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                           static_cast<ULONG>(data.size()), 0);
      st < 0)
    return cngError("BCryptHashData", st);
  std::string digest(kSHA256Size, '\0');
  if (NTSTATUS st =
          ::BCryptFinishHash(hash.get(), reinterpret_cast<PUCHAR>(digest.data()), kSHA256Size, 0);
      st < 0) {
    return cngError("BCryptFinishHash", st);
  }
  return digest;
}

bool verifyP256SHA256(std::string_view publicKey, std::string_view digest,
                      std::string_view signature) {
  if (digest.size() != kSHA256Size) return false;
  std::optional<std::string> point = p256PointFromSPKI(publicKey);
  std::optional<std::string> rs = p256SignatureFromDER(signature);
  if (!point || !rs) return false;

  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point->size());
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, static_cast<ULONG>(point->size() / 2)};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, point->data(), point->size());

  algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  if (ecdsa.status() < 0) return false;
  keyHandle key;
  if (::BCryptImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.out(), blob.data(),
                            static_cast<ULONG>(blob.size()), 0) < 0) {
    return false;
  }
  NTSTATUS st = ::BCryptVerifySignature(
      key.get(), nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())),
      static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(rs->data()),
      static_cast<ULONG>(rs->size()), 0);
  return st == 0;  // STATUS_SUCCESS; STATUS_INVALID_SIGNATURE otherwise
}

}  // namespace orvane::platform
