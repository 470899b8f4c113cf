#include "CRRSA.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>

namespace {

constexpr const char* kCryptorDomain = "CRCryptorErrorDomain";
constexpr const char* kRawDomain = "CSSMPublicKeyDecryptorErrorDomain";
// PKCS#1 v1.5 padding takes 11 bytes of every block.
constexpr size_t kPkcs1Overhead = 11;

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

void Fail(CRError* error, const char* domain) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (error != nullptr) *error = CRError{domain, code == 0 ? -1 : static_cast<long>(code)};
}

enum class Op { kEncrypt, kDecrypt, kSign, kVerifyRecover };

// One RSA operation with PKCS#1 padding over the input cut into blocks:
// plain text in pieces of the key size less 11, cipher text in whole
// key-size blocks. The results of the blocks are joined.
std::optional<CRBytes> RunBlocks(EVP_PKEY* key, const CRBytes& input, Op op, const char* domain, CRError* error) {
  if (key == nullptr || !EVP_PKEY_is_a(key, "RSA")) {
    if (error != nullptr) *error = CRError{domain, -1};
    return std::nullopt;
  }
  Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  int ok = 0;
  if (ctx) {
    switch (op) {
      case Op::kEncrypt: ok = EVP_PKEY_encrypt_init(ctx.get()); break;
      case Op::kDecrypt: ok = EVP_PKEY_decrypt_init(ctx.get()); break;
      case Op::kSign: ok = EVP_PKEY_sign_init(ctx.get()); break;
      case Op::kVerifyRecover: ok = EVP_PKEY_verify_recover_init(ctx.get()); break;
    }
  }
  if (ok <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    Fail(error, domain);
    return std::nullopt;
  }
  const size_t block = static_cast<size_t>(EVP_PKEY_get_size(key));
  const bool plain_in = op == Op::kEncrypt || op == Op::kSign;
  const size_t piece = plain_in ? block - kPkcs1Overhead : block;
  if (!plain_in && input.size() % block != 0) {
    if (error != nullptr) *error = CRError{domain, -1};
    return std::nullopt;
  }
  CRBytes out;
  CRBytes buf(block);
  // An empty plain text is still one (padded) block.
  size_t at = 0;
  do {
    const size_t n = std::min(piece, input.size() - at);
    size_t len = buf.size();
    const uint8_t* in = input.data() + at;
    switch (op) {
      case Op::kEncrypt: ok = EVP_PKEY_encrypt(ctx.get(), buf.data(), &len, in, n); break;
      case Op::kDecrypt: ok = EVP_PKEY_decrypt(ctx.get(), buf.data(), &len, in, n); break;
      case Op::kSign: ok = EVP_PKEY_sign(ctx.get(), buf.data(), &len, in, n); break;
      case Op::kVerifyRecover: ok = EVP_PKEY_verify_recover(ctx.get(), buf.data(), &len, in, n); break;
    }
    if (ok <= 0) {
      Fail(error, domain);
      OPENSSL_cleanse(buf.data(), buf.size());
      if (!plain_in) OPENSSL_cleanse(out.data(), out.size());
      return std::nullopt;
    }
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
    at += n;
  } while (at < input.size());
  OPENSSL_cleanse(buf.data(), buf.size());
  return out;
}

// Decodes DER with `decode`; the key only when all bytes were used and it
// is an RSA key.
Pkey DecodeKey(const CRBytes& der, const std::function<EVP_PKEY*(const unsigned char**, long)>& decode) {
  const unsigned char* p = der.data();
  Pkey key(decode(&p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!key || p != der.data() + der.size() || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
  return key;
}

}  // namespace

// ---- Base64

std::string CRBase64::base64StringFromData(const CRBytes& data) {
  if (data.empty()) return {};
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<CRBytes> CRBase64::dataFromBase64String(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      // Padding only at the end of the last group, at most two.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
    } else if (!alpha || padding > 0) {
      return std::nullopt;
    }
  }
  CRBytes out(text.size() / 4 * 3);
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// ---- keys

CRKey::CRKey(EVP_PKEY* key) : key_(key) {
  if (key_ != nullptr) EVP_PKEY_up_ref(key_);
}

CRKey::~CRKey() { EVP_PKEY_free(key_); }

CRKeyLoader& CRKeyLoader::sharedInstance() {
  static CRKeyLoader* instance = new CRKeyLoader();
  return *instance;
}

CRKeyLoader::CRKeyLoader()
    : header_regex_("-----BEGIN (RSA )?(PUBLIC|PRIVATE) KEY-----"),
      footer_regex_("-----END (RSA )?(PUBLIC|PRIVATE) KEY-----") {}

bool CRKeyLoader::verifyHeader(const std::string& header, const std::string& footer, const std::string& key) const {
  std::smatch h, f;
  bool has_header = std::regex_search(key, h, header_regex_);
  bool has_footer = std::regex_search(key, f, footer_regex_);
  if (!has_header && !has_footer) return true;
  if (has_header != has_footer) return false;
  return h.str() == header && f.str() == footer;
}

std::string CRKeyLoader::strippedPEMKey(const std::string& key) const {
  std::string s = std::regex_replace(key, header_regex_, "");
  s = std::regex_replace(s, footer_regex_, "");
  std::erase(s, '\n');
  return s;
}

std::optional<CRBytes> CRKeyLoader::extractKeyData(const std::string& key) const {
  return CRBase64::dataFromBase64String(strippedPEMKey(key));
}

std::shared_ptr<CRPublicKey> CRKeyLoader::loadRSAPEMPublicKey(const std::string& pem) const {
  if (!verifyHeader("-----BEGIN RSA PUBLIC KEY-----", "-----END RSA PUBLIC KEY-----", pem)) return nullptr;
  auto der = extractKeyData(pem);
  if (!der) return nullptr;
  Pkey key = DecodeKey(*der, [](const unsigned char** p, long n) { return d2i_PublicKey(EVP_PKEY_RSA, nullptr, p, n); });
  return key ? std::make_shared<CRPublicKey>(key.get()) : nullptr;
}

std::shared_ptr<CRPublicKey> CRKeyLoader::loadX509PEMPublicKey(const std::string& pem) const {
  if (!verifyHeader("-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", pem)) return nullptr;
  auto der = extractKeyData(pem);
  if (!der) return nullptr;
  Pkey key = DecodeKey(*der, [](const unsigned char** p, long n) { return d2i_PUBKEY(nullptr, p, n); });
  return key ? std::make_shared<CRPublicKey>(key.get()) : nullptr;
}

std::shared_ptr<CRPrivateKey> CRKeyLoader::loadRSAPEMPrivateKey(const std::string& pem) const {
  if (!verifyHeader("-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----", pem)) return nullptr;
  auto der = extractKeyData(pem);
  if (!der) return nullptr;
  Pkey key = DecodeKey(*der, [](const unsigned char** p, long n) { return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, p, n); });
  OPENSSL_cleanse(der->data(), der->size());
  return key ? std::make_shared<CRPrivateKey>(key.get()) : nullptr;
}

// ---- cryptors

CRCryptor& CRCryptor::sharedInstance() {
  static CRCryptor* instance = new CRCryptor();
  return *instance;
}

std::optional<CRBytes> CRCryptor::encryptDataWithPublicKey(const CRBytes& data, const CRPublicKey& key,
                                                           CRError* error) const {
  return RunBlocks(key.secKeyRef(), data, Op::kEncrypt, kCryptorDomain, error);
}

std::optional<CRBytes> CRCryptor::decryptDataWithPrivateKey(const CRBytes& data, const CRPrivateKey& key,
                                                            CRError* error) const {
  return RunBlocks(key.secKeyRef(), data, Op::kDecrypt, kCryptorDomain, error);
}

std::optional<CRBytes> CRCryptor::decryptDataWithPublicKey(const CRBytes& data, const CRPublicKey& key,
                                                           CRError* error) const {
  return CRRSACryptor().decryptDataWithPublicKey(data, key, error);
}

std::optional<CRBytes> CRCryptor::encryptDataWithPrivateKey(const CRBytes& data, const CRPrivateKey& key,
                                                            CRError* error) const {
  return CRRSACryptor().encryptDataWithPrivateKey(data, key, error);
}

std::optional<CRBytes> CRRSACryptor::decryptDataWithPublicKey(const CRBytes& data, const CRPublicKey& key,
                                                              CRError* error) const {
  return RunBlocks(key.secKeyRef(), data, Op::kVerifyRecover, kRawDomain, error);
}

std::optional<CRBytes> CRRSACryptor::encryptDataWithPrivateKey(const CRBytes& data, const CRPrivateKey& key,
                                                               CRError* error) const {
  return RunBlocks(key.secKeyRef(), data, Op::kSign, kRawDomain, error);
}
