#pragma once

// RSA keys from PEM text, PKCS#1 v1.5 encryption and decryption, the raw
// private-key encryption and public-key decryption, and Base64.
//
// Inputs longer than one block (the key size less 11 bytes) are encrypted
// block by block and the blocks joined; decryption takes the input as whole
// key-size blocks. Nothing here logs key material or plain text.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using CRBytes = std::vector<uint8_t>;

// A failure of a crypto operation: a domain and a code (OpenSSL's error
// code, or the raw operations' own).
struct CRError {
  std::string domain;
  long code = 0;
};

class CRBase64 {
 public:
  // RFC 4648 alphabet with "=" padding, no line breaks.
  static std::string base64StringFromData(const CRBytes& data);
  // None when the text holds anything outside the alphabet and its padding
  // (line breaks and blanks included) or is not padded to whole groups.
  static std::optional<CRBytes> dataFromBase64String(const std::string& text);
};

class CRKey {
 public:
  // Takes its own reference to the key.
  explicit CRKey(EVP_PKEY* key);
  ~CRKey();
  CRKey(const CRKey&) = delete;
  CRKey& operator=(const CRKey&) = delete;
  // The key, without a new reference.
  EVP_PKEY* secKeyRef() const { return key_; }

 private:
  EVP_PKEY* key_;
};

class CRPublicKey : public CRKey {
 public:
  using CRKey::CRKey;
};

class CRPrivateKey : public CRKey {
 public:
  using CRKey::CRKey;
};

// Frees an OpenSSL key (a reference the holder owns).
struct CRKeyRefFree {
  void operator()(EVP_PKEY* key) const;
};
using CRKeyRef = std::unique_ptr<EVP_PKEY, CRKeyRefFree>;

class CRKeyLoader {
 public:
  // External formats of key bytes (DER) and the item types they are read
  // as. Three pairs are keys: a public key in kFormatOpenSSL is an X.509
  // SubjectPublicKeyInfo, in kFormatBSAFE a PKCS#1 RSAPublicKey; a private
  // key in kFormatOpenSSL is a PKCS#1 RSAPrivateKey. Any other pair reads
  // as no key.
  static constexpr uint32_t kFormatOpenSSL = 1;
  static constexpr uint32_t kFormatBSAFE = 3;
  static constexpr uint32_t kItemTypePrivateKey = 1;
  static constexpr uint32_t kItemTypePublicKey = 2;

  static CRKeyLoader& sharedInstance();

  // "-----BEGIN RSA PUBLIC KEY-----" (PKCS#1).
  std::shared_ptr<CRPublicKey> loadRSAPEMPublicKey(const std::string& pem) const;
  // "-----BEGIN PUBLIC KEY-----" (X.509 SubjectPublicKeyInfo).
  std::shared_ptr<CRPublicKey> loadX509PEMPublicKey(const std::string& pem) const;
  // "-----BEGIN RSA PRIVATE KEY-----" (PKCS#1).
  std::shared_ptr<CRPrivateKey> loadRSAPEMPrivateKey(const std::string& pem) const;

  // True for a text without PEM lines; with both lines, true only when they
  // are the expected ones; false when only one is there.
  bool verifyHeader(const std::string& header, const std::string& footer, const std::string& key) const;
  std::optional<CRBytes> extractKeyData(const std::string& key) const;
  // The text without its PEM lines and without line feeds.
  std::string strippedPEMKey(const std::string& key) const;

  std::shared_ptr<CRPublicKey> importPublicKeyData(const CRBytes& data, uint32_t externalFormat) const;
  std::shared_ptr<CRPrivateKey> importPrivateKeyData(const CRBytes& data, uint32_t externalFormat) const;
  // The one RSA key that `data` holds, whole, in the form of the format and
  // item type; none otherwise.
  CRKeyRef createSecKeyWithData(const CRBytes& data, uint32_t externalFormat, uint32_t externalItemType) const;

 private:
  CRKeyLoader();
  std::regex header_regex_;
  std::regex footer_regex_;
};

// Raw RSA with PKCS#1 padding: encryption with the private key (block type
// 1) and its inverse with the public key. Errors carry the domain
// "CSSMPublicKeyDecryptorErrorDomain" and OpenSSL's code. The older
// platform interface these were once written on needed a provider handle,
// a key of its own and a context with a mode attribute for each call;
// OpenSSL sets all of that up in one context, so no such steps are here.
class CRRSACryptor {
 public:
  std::optional<CRBytes> decryptDataWithPublicKey(const CRBytes& data, const CRPublicKey& key,
                                                  CRError* error = nullptr) const;
  std::optional<CRBytes> encryptDataWithPrivateKey(const CRBytes& data, const CRPrivateKey& key,
                                                   CRError* error = nullptr) const;
};

// An RSA operation with PKCS#1 v1.5 padding set up on one key (OpenSSL's
// context of the operation), made for one call.
class CRTransform;

// PKCS#1 v1.5 encryption with a public key, decryption with a private key.
// Errors carry the domain "CRCryptorErrorDomain".
class CRCryptor {
 public:
  static CRCryptor& sharedInstance();
  std::optional<CRBytes> encryptDataWithPublicKey(const CRBytes& data, const CRPublicKey& key,
                                                  CRError* error = nullptr) const;
  std::optional<CRBytes> decryptDataWithPrivateKey(const CRBytes& data, const CRPrivateKey& key,
                                                   CRError* error = nullptr) const;
  // The raw operations of CRRSACryptor.
  std::optional<CRBytes> decryptDataWithPublicKey(const CRBytes& data, const CRPublicKey& key,
                                                  CRError* error = nullptr) const;
  std::optional<CRBytes> encryptDataWithPrivateKey(const CRBytes& data, const CRPrivateKey& key,
                                                   CRError* error = nullptr) const;

 private:
  // Runs the whole input through `transform`: its output, or none with
  // OpenSSL's error in `error`.
  std::optional<CRBytes> executeTransform(CRTransform& transform, const CRBytes& input, CRError* error) const;

  CRRSACryptor _cssmCryptor;
};
