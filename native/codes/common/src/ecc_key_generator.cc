// Key agreement of the log cipher: a fresh key pair per log file against the
// log reader's public key.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "deploy_settings.h"
#include "log_crypt.h"
#include "uECC.h"

namespace base::log_crypt {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseKeyHex(const std::string& hex, std::array<uint8_t, kPublicKeySize>* key) {
  if (hex.size() != 2 * kPublicKeySize) return false;
  for (size_t i = 0; i < kPublicKeySize; ++i) {
    int hi = HexDigit(hex[2 * i]);
    int lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*key)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

bool EccKeyGenerator::PublicKey(uint32_t index, std::array<uint8_t, kPublicKeySize>* key) {
  if (index >= kPublicKeyCount || key == nullptr) return false;
  if (index == 0) {
    // A deployed key that is not a point of the curve is malformed: the
    // built-in key is kept, as for any malformed setting, rather than
    // writing every log in plain text.
    static const bool deployed_usable = [] {
      const std::string& deployed = common::DeploySettings::Get().log_public_key;
      if (deployed.empty()) return false;
      std::array<uint8_t, kPublicKeySize> candidate{};
      if (ParseKeyHex(deployed, &candidate) && uECC_valid_public_key(candidate.data(), uECC_secp256k1()) == 1) {
        return true;
      }
      std::fputs("orbion: ignoring ORBION_LOG_PUBLIC_KEY: not a point of secp256k1; keeping the default\n", stderr);
      return false;
    }();
    if (deployed_usable && ParseKeyHex(common::DeploySettings::Get().log_public_key, key)) return true;
  }
  std::memcpy(key->data(), ECC_ENCRYPT_PUB_KEY[index], kPublicKeySize);
  return true;
}

bool EccKeyGenerator::GetEccSharedSecret(uint32_t index, std::string* secret, std::string* public_key) {
  if (index >= kPublicKeyCount || secret == nullptr || public_key == nullptr) return false;
  std::array<uint8_t, kPublicKeySize> reader_key{};
  if (!PublicKey(index, &reader_key)) return false;

  uint8_t own_public[kPublicKeySize];
  uint8_t own_private[32];
  uint8_t shared[32];
  bool ok = uECC_make_key(own_public, own_private, uECC_secp256k1()) == 1 &&
            uECC_shared_secret(reader_key.data(), own_private, shared, uECC_secp256k1()) == 1;
  OPENSSL_cleanse(own_private, sizeof(own_private));
  if (ok) {
    secret->assign(reinterpret_cast<const char*>(shared), sizeof(shared));
    public_key->assign(reinterpret_cast<const char*>(own_public), sizeof(own_public));
  }
  OPENSSL_cleanse(shared, sizeof(shared));
  return ok;
}

}  // namespace base::log_crypt
