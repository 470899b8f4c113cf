#include "CRRSA.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>

namespace {

constexpr const char* kCryptorDomain = "CRCryptorErrorDomain";
constexpr const char* kRawDomain = "CSSMPublicKeyDecryptorErrorDomain";
// PKCS#1 v1.5 padding takes 11 bytes of every block.
constexpr size_t kPkcs1Overhead = 11;

void Fail(CRError* error, const char* domain) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (error != nullptr) *error = CRError{domain, code == 0 ? -1 : static_cast<long>(code)};
}

}  // namespace

class CRTransform {
 public:
  enum class Operation { kEncrypt, kDecrypt, kPrivateEncrypt, kPublicDecrypt };

  // Null when the key is not an RSA key or OpenSSL refuses the set-up;
  // the failure is in `error`.
  static std::unique_ptr<CRTransform> Create(EVP_PKEY* key, Operation operation, const char* domain,
                                             CRError* error);

  // The operation over the input cut into blocks: plain text in pieces of
  // the key size less 11, cipher text in whole key-size blocks. The results
  // of the blocks are joined.
  std::optional<CRBytes> Execute(const CRBytes& input, const char* domain, CRError* error);

 private:
  CRTransform(EVP_PKEY* key, Operation operation)
      : key_(key), operation_(operation), context_(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), &EVP_PKEY_CTX_free) {}

  EVP_PKEY* key_;  // the caller's, alive for the call
  Operation operation_;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context_;
};

std::unique_ptr<CRTransform> CRTransform::Create(EVP_PKEY* key, Operation operation, const char* domain,
                                                 CRError* error) {
  if (key == nullptr || !EVP_PKEY_is_a(key, "RSA")) {
    if (error != nullptr) *error = CRError{domain, -1};
    return nullptr;
  }
  std::unique_ptr<CRTransform> transform(new CRTransform(key, operation));
  EVP_PKEY_CTX* ctx = transform->context_.get();
  int ok = 0;
  if (ctx != nullptr) {
    switch (operation) {
      case Operation::kEncrypt: ok = EVP_PKEY_encrypt_init(ctx); break;
      case Operation::kDecrypt: ok = EVP_PKEY_decrypt_init(ctx); break;
      case Operation::kPrivateEncrypt: ok = EVP_PKEY_sign_init(ctx); break;
      case Operation::kPublicDecrypt: ok = EVP_PKEY_verify_recover_init(ctx); break;
    }
  }
  if (ok <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) {
    Fail(error, domain);
    return nullptr;
  }
  return transform;
}

std::optional<CRBytes> CRTransform::Execute(const CRBytes& input, const char* domain, CRError* error) {
  EVP_PKEY_CTX* ctx = context_.get();
  const size_t block = static_cast<size_t>(EVP_PKEY_get_size(key_));
  const bool plain_in = operation_ == Operation::kEncrypt || operation_ == Operation::kPrivateEncrypt;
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
    int ok = 0;
    switch (operation_) {
      case Operation::kEncrypt: ok = EVP_PKEY_encrypt(ctx, buf.data(), &len, in, n); break;
      case Operation::kDecrypt: ok = EVP_PKEY_decrypt(ctx, buf.data(), &len, in, n); break;
      case Operation::kPrivateEncrypt: ok = EVP_PKEY_sign(ctx, buf.data(), &len, in, n); break;
      case Operation::kPublicDecrypt: ok = EVP_PKEY_verify_recover(ctx, buf.data(), &len, in, n); break;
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

void CRKeyRefFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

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
  return der ? importPublicKeyData(*der, kFormatBSAFE) : nullptr;
}

std::shared_ptr<CRPublicKey> CRKeyLoader::loadX509PEMPublicKey(const std::string& pem) const {
  if (!verifyHeader("-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", pem)) return nullptr;
  auto der = extractKeyData(pem);
  return der ? importPublicKeyData(*der, kFormatOpenSSL) : nullptr;
}

std::shared_ptr<CRPrivateKey> CRKeyLoader::loadRSAPEMPrivateKey(const std::string& pem) const {
  if (!verifyHeader("-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----", pem)) return nullptr;
  auto der = extractKeyData(pem);
  if (!der) return nullptr;
  auto key = importPrivateKeyData(*der, kFormatOpenSSL);
  OPENSSL_cleanse(der->data(), der->size());
  return key;
}

std::shared_ptr<CRPublicKey> CRKeyLoader::importPublicKeyData(const CRBytes& data, uint32_t externalFormat) const {
  CRKeyRef key = createSecKeyWithData(data, externalFormat, kItemTypePublicKey);
  return key ? std::make_shared<CRPublicKey>(key.get()) : nullptr;
}

std::shared_ptr<CRPrivateKey> CRKeyLoader::importPrivateKeyData(const CRBytes& data, uint32_t externalFormat) const {
  CRKeyRef key = createSecKeyWithData(data, externalFormat, kItemTypePrivateKey);
  return key ? std::make_shared<CRPrivateKey>(key.get()) : nullptr;
}

CRKeyRef CRKeyLoader::createSecKeyWithData(const CRBytes& data, uint32_t externalFormat,
                                           uint32_t externalItemType) const {
  const unsigned char* p = data.data();
  const long n = static_cast<long>(data.size());
  CRKeyRef key;
  if (externalItemType == kItemTypePublicKey && externalFormat == kFormatOpenSSL) {
    key.reset(d2i_PUBKEY(nullptr, &p, n));
  } else if (externalItemType == kItemTypePublicKey && externalFormat == kFormatBSAFE) {
    key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, n));
  } else if (externalItemType == kItemTypePrivateKey && externalFormat == kFormatOpenSSL) {
    key.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n));
  }
  ERR_clear_error();
  // Exactly one key: bytes left over mean the data was not one key.
  if (!key || p != data.data() + data.size() || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
  return key;
}

// ---- cryptors

CRCryptor& CRCryptor::sharedInstance() {
  static CRCryptor* instance = new CRCryptor();
  return *instance;
}

std::optional<CRBytes> CRCryptor::executeTransform(CRTransform& transform, const CRBytes& input,
                                                   CRError* error) const {
  return transform.Execute(input, kCryptorDomain, error);
}

std::optional<CRBytes> CRCryptor::encryptDataWithPublicKey(const CRBytes& data, const CRPublicKey& key,
                                                           CRError* error) const {
  auto transform = CRTransform::Create(key.secKeyRef(), CRTransform::Operation::kEncrypt, kCryptorDomain, error);
  return transform ? executeTransform(*transform, data, error) : std::nullopt;
}

std::optional<CRBytes> CRCryptor::decryptDataWithPrivateKey(const CRBytes& data, const CRPrivateKey& key,
                                                            CRError* error) const {
  auto transform = CRTransform::Create(key.secKeyRef(), CRTransform::Operation::kDecrypt, kCryptorDomain, error);
  return transform ? executeTransform(*transform, data, error) : std::nullopt;
}

std::optional<CRBytes> CRCryptor::decryptDataWithPublicKey(const CRBytes& data, const CRPublicKey& key,
                                                           CRError* error) const {
  return _cssmCryptor.decryptDataWithPublicKey(data, key, error);
}

std::optional<CRBytes> CRCryptor::encryptDataWithPrivateKey(const CRBytes& data, const CRPrivateKey& key,
                                                            CRError* error) const {
  return _cssmCryptor.encryptDataWithPrivateKey(data, key, error);
}

std::optional<CRBytes> CRRSACryptor::decryptDataWithPublicKey(const CRBytes& data, const CRPublicKey& key,
                                                              CRError* error) const {
  auto transform = CRTransform::Create(key.secKeyRef(), CRTransform::Operation::kPublicDecrypt, kRawDomain, error);
  return transform ? transform->Execute(data, kRawDomain, error) : std::nullopt;
}

std::optional<CRBytes> CRRSACryptor::encryptDataWithPrivateKey(const CRBytes& data, const CRPrivateKey& key,
                                                               CRError* error) const {
  auto transform = CRTransform::Create(key.secKeyRef(), CRTransform::Operation::kPrivateEncrypt, kRawDomain, error);
  return transform ? transform->Execute(data, kRawDomain, error) : std::nullopt;
}
