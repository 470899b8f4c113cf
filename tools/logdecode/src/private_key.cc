// The reader's private key from a file: raw hex or PEM. Key bytes in
// temporaries are wiped.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "log_decoder.h"

namespace logdecode {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view text, PrivateKey* key, std::string* error) {
  size_t n = 0;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    int d = HexDigit(c);
    if (d < 0) {
      *error = "the key holds a character that is not a hex digit";
      return false;
    }
    if (n >= key->size()) {
      *error = "the key has more than 64 hex digits";
      return false;
    }
    if (high < 0) {
      high = d;
    } else {
      (*key)[n++] = static_cast<uint8_t>(high << 4 | d);
      high = -1;
    }
  }
  if (n != key->size() || high >= 0) {
    *error = "the key must be 64 hex digits";
    return false;
  }
  return true;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BnClearFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};

bool ParsePem(std::string_view text, PrivateKey* key, std::string* error) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                               : nullptr);
  if (!pkey) {
    *error = "the PEM text holds no readable private key";
    return false;
  }
  char group[64] = {};
  size_t group_len = 0;
  if (!EVP_PKEY_get_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &group_len) ||
      std::string(group, group_len) != "secp256k1") {
    *error = "the PEM key is not a secp256k1 key";
    return false;
  }
  BIGNUM* raw = nullptr;
  if (!EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw)) {
    *error = "the PEM key has no private part";
    return false;
  }
  std::unique_ptr<BIGNUM, BnClearFree> priv(raw);
  if (BN_bn2binpad(priv.get(), key->data(), static_cast<int>(key->size())) != static_cast<int>(key->size())) {
    *error = "the PEM key's private part is too long";
    return false;
  }
  return true;
}

}  // namespace

bool ParsePrivateKey(std::string_view text, PrivateKey* key, std::string* error) {
  PrivateKey parsed{};
  bool ok = text.find("-----BEGIN") != std::string_view::npos ? ParsePem(text, &parsed, error)
                                                               : ParseHex(text, &parsed, error);
  if (ok) *key = parsed;
  OPENSSL_cleanse(parsed.data(), parsed.size());
  return ok;
}

}  // namespace logdecode
