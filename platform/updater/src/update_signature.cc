#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Seals a memory file whole: from now on no one (this process included)
// can write, shrink or grow it, nor lift the seals.
bool SealWhole(int fd) { return fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0; }

}  // namespace

StepResult VerifyFileSignature(const std::string& path, const std::string& signature_path,
                               const std::string& public_key_pem, ScopedFd* checked_copy) {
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
  // The bytes checked are copied as they are read into a memory file of
  // this process's own, sealed once whole: what is unpacked is that copy.
  // The downloaded file itself may be written in place by anyone who may
  // write it, after the check or during it, and a reader of it later would
  // read those bytes.
  ScopedFd copy;
  if (checked_copy != nullptr) {
    copy.Reset(memfd_create("checked-update-archive", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy.valid()) {
      result.message = std::string("cannot make a copy of the archive: ") + std::strerror(errno);
      return result;
    }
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
    if (copy.valid() && !WriteAll(copy.get(), buffer.data(), static_cast<size_t>(n))) {
      result.message = std::string("cannot copy the archive: ") + std::strerror(errno);
      return result;
    }
  }
  if (copy.valid() && !SealWhole(copy.get())) {
    result.message = std::string("cannot seal the copy of the archive: ") + std::strerror(errno);
    return result;
  }
  if (EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) !=
      1) {
    result.message = "the archive's signature does not match the update public key";
    return result;
  }
  if (checked_copy != nullptr) *checked_copy = std::move(copy);
  result.ok = true;
  return result;
}

}  // namespace orbion_platform::updater
