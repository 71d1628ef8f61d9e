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

}  // namespace

bool signFile(const std::string& keyPem, const std::string& path, std::string& signature,
              std::string& error) {
  std::unique_ptr<BIO, freeBio> bio(
      BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  std::unique_ptr<EVP_PKEY, freeKey> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    error = "the signing key cannot be read";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, freeDigestCtx> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    error = "EVP_DigestSignInit failed";
    return false;
  }
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    if (in.gcount() > 0 &&
        EVP_DigestSignUpdate(ctx.get(), buf, static_cast<size_t>(in.gcount())) != 1) {
      error = "EVP_DigestSignUpdate failed";
      return false;
    }
  }
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  size_t size = 0;
  if (EVP_DigestSignFinal(ctx.get(), nullptr, &size) != 1) {
    error = "EVP_DigestSignFinal failed";
    return false;
  }
  signature.assign(size, '\0');
  if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size) !=
      1) {
    error = "EVP_DigestSignFinal failed";
    return false;
  }
  signature.resize(size);
  return true;
}

}  // namespace orvane::devgw

namespace orvane::devgw {

bool signData(const std::string& keyPem, std::string_view data, std::string& signature,
              std::string& error) {
  std::unique_ptr<BIO, freeBio> bio(
      BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  std::unique_ptr<EVP_PKEY, freeKey> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  std::unique_ptr<EVP_MD_CTX, freeDigestCtx> ctx(EVP_MD_CTX_new());
  size_t size = 0;
  if (!key || !ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestSignFinal(ctx.get(), nullptr, &size) != 1) {
    error = "cannot sign with the key";
    return false;
  }
  signature.assign(size, '\0');
  if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size) !=
      1) {
    error = "EVP_DigestSignFinal failed";
    return false;
  }
  signature.resize(size);
  return true;
}

}  // namespace orvane::devgw
