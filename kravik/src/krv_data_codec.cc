#include "kravik/krv_data_codec.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace kravik {

namespace {

// The host program has no localization table of its own here, so each
// description is its key.
void fail(KRVError* error, int64_t code, const char* text) {
  if (error) *error = KRVError{kKravikErrorDomain, code, text};
}

}  // namespace

std::optional<KRVData> KRVGZipCompress(const KRVData& input, KRVError* error, int level, int windowBits,
                                       int memoryLevel, int strategy) {
  if (input.empty()) return input;
  if (input.size() > UINT_MAX) {
    fail(error, Z_BUF_ERROR, "Error deflating payload");
    return std::nullopt;
  }
  z_stream z{};
  int status = deflateInit2(&z, level, Z_DEFLATED, windowBits, memoryLevel, strategy);
  if (status != Z_OK) {
    fail(error, status, "Failed deflateInit");
    return std::nullopt;
  }
  KRVData out(1024);
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  do {
    if (z.total_out >= out.size()) out.resize(out.size() + 1024);
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    status = deflate(&z, Z_FINISH);
  } while (status == Z_OK || status == Z_BUF_ERROR);
  size_t produced = z.total_out;
  deflateEnd(&z);
  if (status != Z_STREAM_END) {
    fail(error, status, "Error deflating payload");
    return std::nullopt;
  }
  out.resize(produced);
  return out;
}

std::optional<KRVData> KRVGZipDecompress(const KRVData& input, KRVError* error, int windowBits, size_t maxOutput) {
  if (input.empty()) return input;
  if (input.size() > UINT_MAX) {
    fail(error, Z_BUF_ERROR, "Error inflating payload");
    return std::nullopt;
  }
  z_stream z{};
  int status = inflateInit2(&z, windowBits);
  if (status != Z_OK) {
    fail(error, status, "Failed inflateInit");
    return std::nullopt;
  }
  // Starts at 1.5 times the input and grows by half of what it holds, so a
  // one-byte input still grows and a large output needs few steps.
  KRVData out(std::clamp<size_t>(input.size() + input.size() / 2, 64, maxOutput));
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    if (z.total_out >= out.size()) {
      if (out.size() >= maxOutput) {
        status = Z_BUF_ERROR;
        break;
      }
      out.resize(std::min(maxOutput, out.size() + out.size() / 2));
    }
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - z.total_out, UINT_MAX));
    uLong in_before = z.total_in, out_before = z.total_out;
    status = inflate(&z, Z_FINISH);
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    // A stream cut before its end leaves the decompressor waiting for input
    // that will never come: no input taken and no output made.
    if (z.total_in == in_before && z.total_out == out_before) {
      status = Z_BUF_ERROR;
      break;
    }
  }
  size_t produced = z.total_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END) {
    fail(error, status, "Error inflating payload");
    return std::nullopt;
  }
  out.resize(produced);
  return out;
}

namespace {

// DES lives in OpenSSL's legacy provider. It is loaded into a library
// context of the reporter's own, so the process's default context (and the
// algorithms the host's TLS may pick) stays as the host set it up.
class LegacyCipher {
 public:
  // Kept for the whole process: an upload may still run while it exits.
  static LegacyCipher& instance() {
    static LegacyCipher* cipher = new LegacyCipher;
    return *cipher;
  }
  const EVP_CIPHER* desCbc() const { return cipher_; }

 private:
  LegacyCipher() {
    context_ = OSSL_LIB_CTX_new();
    if (!context_) return;
    legacy_ = OSSL_PROVIDER_load(context_, "legacy");
    base_ = OSSL_PROVIDER_load(context_, "default");
    if (legacy_ && base_) cipher_ = EVP_CIPHER_fetch(context_, "DES-CBC", nullptr);
  }
  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* base_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One pass of DES-CBC with PKCS#7 padding; the status of a failure.
std::optional<KRVData> runDes(const KRVData& input, const std::string& key, bool encrypt, int64_t* status) {
  *status = kKRVCryptParamError;
  const EVP_CIPHER* cipher = LegacyCipher::instance().desCbc();
  if (!cipher || key.size() < 8 || input.size() > INT_MAX - 16) return std::nullopt;
  if (!encrypt && input.size() % 8 != 0) {
    *status = kKRVCryptAlignmentError;
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, k, k, encrypt ? 1 : 0, nullptr) != 1) return std::nullopt;
  // Room for the input rounded up to the next whole block.
  KRVData out(input.size() / 8 * 8 + 8);
  int written = 0, last = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
    *status = kKRVCryptDecodeError;
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(written + last));
  return out;
}

}  // namespace

std::optional<KRVData> KRVDECryptDES(const KRVData& input, const std::string& key, KRVError* error) {
  if (input.empty()) return input;
  int64_t status = 0;
  std::optional<KRVData> out = runDes(input, key.substr(0, 8), false, &status);
  if (!out) fail(error, status, "Failed DECryptDES");
  return out;
}

std::optional<KRVData> KRVENCryptDES(const KRVData& input, const std::string& key) {
  int64_t status = 0;
  return runDes(input, key.substr(0, 8), true, &status);
}

}  // namespace kravik
