#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <vector>

#include "update_steps.h"

namespace orbion_platform::updater {

namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A DER signature of an RSA key up to 16384 bits is well under this.
constexpr std::streamsize kMaxSignatureBytes = 4096;

}  // namespace

StepResult VerifyFileSignature(const std::string& path, const std::string& signature_path,
                               const std::string& public_key_pem) {
  StepResult result;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    result.message = "no usable update public key";
    return result;
  }
  std::ifstream sig_in(signature_path, std::ios::binary);
  std::vector<unsigned char> signature(static_cast<size_t>(kMaxSignatureBytes) + 1);
  sig_in.read(reinterpret_cast<char*>(signature.data()), kMaxSignatureBytes + 1);
  if (!sig_in.eof() || sig_in.gcount() == 0 || sig_in.gcount() > kMaxSignatureBytes) {
    result.message = "no readable signature";
    return result;
  }
  signature.resize(static_cast<size_t>(sig_in.gcount()));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.message = "cannot read the archive";
    return result;
  }
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    result.message = "the update public key cannot verify SHA-256 signatures";
    return result;
  }
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0 && EVP_DigestVerifyUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1) {
      result.message = "digest failed";
      return result;
    }
  }
  if (in.bad()) {
    result.message = "cannot read the archive";
    return result;
  }
  if (EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) != 1) {
    result.message = "the archive's signature does not match the update public key";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace orbion_platform::updater
