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

// Owns one CNG handle and gives it back once with `destroy`.
template <auto destroy>
class cngHandle {
 public:
  cngHandle() = default;
  ~cngHandle() {
    if (h_ != nullptr) destroy(h_);
  }
  cngHandle(const cngHandle&) = delete;
  cngHandle& operator=(const cngHandle&) = delete;
  void** out() { return &h_; }
  void* get() const { return h_; }

 private:
  void* h_ = nullptr;  // BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE and BCRYPT_KEY_HANDLE are all PVOID
};

NTSTATUS closeAlgorithm(BCRYPT_ALG_HANDLE h) { return ::BCryptCloseAlgorithmProvider(h, 0); }

using algorithmHandle = cngHandle<closeAlgorithm>;
using hashHandle = cngHandle<::BCryptDestroyHash>;
using keyHandle = cngHandle<::BCryptDestroyKey>;

// A SHA-256 over bytes handed in pieces: open, add as often as needed, then finish.
class sha256Hash {
 public:
  Status open() {
    if (NTSTATUS st =
            ::BCryptOpenAlgorithmProvider(sha_.out(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        st < 0) {
      return cngError("BCryptOpenAlgorithmProvider SHA256", st);
    }
    if (NTSTATUS st = ::BCryptCreateHash(sha_.get(), hash_.out(), nullptr, 0, nullptr, 0, 0);
        st < 0) {
      return cngError("BCryptCreateHash", st);
    }
    return {};
  }

  // ULONG bounds what one call takes; a caller hands larger data in pieces.
  Status add(std::string_view bytes) {
    if (bytes.size() > 0xFFFFFFFFu) return Error("sha256: data too large");
    if (NTSTATUS st =
            ::BCryptHashData(hash_.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                             static_cast<ULONG>(bytes.size()), 0);
        st < 0) {
      return cngError("BCryptHashData", st);
    }
    return {};
  }

  Result<std::string> finish() {
    std::string digest(kSHA256Size, '\0');
    if (NTSTATUS st = ::BCryptFinishHash(hash_.get(), reinterpret_cast<PUCHAR>(digest.data()),
                                         kSHA256Size, 0);
        st < 0) {
      return cngError("BCryptFinishHash", st);
    }
    return digest;
  }

 private:
  algorithmHandle sha_;  // declared first: the hash object goes before its algorithm
  hashHandle hash_;
};

}  // namespace

Result<std::string> sha256Of(HeldFile& file) {
  sha256Hash hash;
  if (Status s = hash.open(); !s.ok()) return s.error();
  std::vector<char> buf(1 << 16);
  for (uint64_t offset = 0;;) {
    Result<size_t> got = file.readAt(offset, buf.data(), buf.size());
    if (!got.ok()) return got.error();
    if (got.value() == 0) break;
    if (Status s = hash.add(std::string_view(buf.data(), got.value())); !s.ok()) return s.error();
    offset += got.value();
  }
  return hash.finish();
}

Result<std::string> sha256File(const std::string& path) {
  Result<std::unique_ptr<HeldFile>> file = HeldFile::openIfExists(path);
  if (!file.ok()) return file.error();
  if (!file.value()) return winError("open", path, ERROR_FILE_NOT_FOUND);
  return sha256Of(*file.value());
}

Result<std::string> sha256Bytes(std::string_view data) {
  sha256Hash hash;
  if (Status s = hash.open(); !s.ok()) return s.error();
  if (Status s = hash.add(data); !s.ok()) return s.error();
  return hash.finish();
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

  algorithmHandle ecdsa;
  if (::BCryptOpenAlgorithmProvider(ecdsa.out(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0) {
    return false;
  }
  keyHandle key;  // declared after its algorithm: destroyed before it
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
