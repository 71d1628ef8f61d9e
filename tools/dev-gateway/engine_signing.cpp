#include "engine_signing.h"

#include <fstream>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace orvane::devgw {
namespace {

struct freeBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct freeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct freeDigestCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One ECDSA signature over the SHA-256 of the bytes added, with a PEM private key.
class pemSigner {
 public:
  explicit pemSigner(const std::string& keyPem) {
    std::unique_ptr<BIO, freeBio> bio(
        BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    key_.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ctx_.reset(EVP_MD_CTX_new());
    ready_ = key_ && ctx_ &&
             EVP_DigestSignInit(ctx_.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1;
  }

  // False when the key cannot be read or used.
  bool ready() const { return ready_; }

  bool add(std::string_view bytes) {
    return EVP_DigestSignUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
  }

  // The DER signature of everything added.
  bool finish(std::string& signature) {
    size_t size = 0;
    if (EVP_DigestSignFinal(ctx_.get(), nullptr, &size) != 1) return false;
    signature.assign(size, '\0');
    if (EVP_DigestSignFinal(ctx_.get(), reinterpret_cast<unsigned char*>(signature.data()),
                            &size) != 1) {
      return false;
    }
    signature.resize(size);
    return true;
  }

 private:
  std::unique_ptr<EVP_PKEY, freeKey> key_;
  std::unique_ptr<EVP_MD_CTX, freeDigestCtx> ctx_;
  bool ready_ = false;
};

}  // namespace

bool signFile(const std::string& keyPem, const std::string& path, std::string& signature,
              std::string& error) {
  pemSigner sign(keyPem);
  if (!sign.ready()) {
    error = "the signing key cannot be read";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    if (in.gcount() > 0 && !sign.add(std::string_view(buf, static_cast<size_t>(in.gcount())))) {
      error = "EVP_DigestSignUpdate failed";
      return false;
    }
  }
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  if (!sign.finish(signature)) {
    error = "EVP_DigestSignFinal failed";
    return false;
  }
  return true;
}

bool signData(const std::string& keyPem, std::string_view data, std::string& signature,
              std::string& error) {
  pemSigner sign(keyPem);
  if (!sign.ready() || !sign.add(data) || !sign.finish(signature)) {
    error = "cannot sign with the key";
    return false;
  }
  return true;
}

}  // namespace orvane::devgw
