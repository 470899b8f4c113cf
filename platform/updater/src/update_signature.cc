#include <openssl/evp.h>
#include <openssl/pem.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kept_file.h"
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
constexpr uint64_t kMaxSignatureBytes = 4096;

}  // namespace

StepResult VerifyFileSignature(const std::string& path, const std::string& signature_path,
                               const std::string& public_key_pem, KeptFile* verified) {
  StepResult result;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    result.message = "no usable update public key";
    return result;
  }
  // Both files as every kept file is opened: never waited on, never
  // followed as a link, the signature read only within its bound.
  std::string signature;
  std::string why;
  if (ReadKeptFile(signature_path, kMaxSignatureBytes, &signature, &why) != KeptFileState::kOk || signature.empty()) {
    result.message = "no readable signature" + (why.empty() ? std::string() : ": " + why);
    return result;
  }
  KeptFile archive = OpenKeptFileForReading(path, std::numeric_limits<uint64_t>::max());
  if (!archive.ok()) {
    result.message = "cannot read the archive: " + archive.reason;
    return result;
  }
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    result.message = "the update public key cannot verify SHA-256 signatures";
    return result;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = read(archive.fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.message = "cannot read the archive";
      return result;
    }
    if (n == 0) break;
    if (EVP_DigestVerifyUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
      result.message = "digest failed";
      return result;
    }
  }
  if (EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) !=
      1) {
    result.message = "the archive's signature does not match the update public key";
    return result;
  }
  if (verified != nullptr) *verified = std::move(archive);
  result.ok = true;
  return result;
}

}  // namespace orbion_platform::updater
