// micro-ecc calls on OpenSSL 3. Every OpenSSL object lives in a scoped owner;
// private key bytes in temporaries are wiped before they go out of scope.
#include "uECC.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>

// What uECC_Curve points to. The group name goes to key generation and to FromData, but kCoordSize
// and the order check below are fixed for secp256k1, so another curve needs more than another name
// here.
struct uECC_Curve_t {
  const char* group_name;
};

namespace {

constexpr size_t kCoordSize = 32;
constexpr size_t kPublicSize = 2 * kCoordSize;

// Group order n of secp256k1, big-endian. A private key must lie in [1, n-1].
constexpr uint8_t kSecp256k1Order[kCoordSize] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

const uECC_Curve_t kSecp256k1{"secp256k1"};

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
// Zeroes the number before freeing it, because Bignum holds private scalars here.
struct BnClearFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bignum = std::unique_ptr<BIGNUM, BnClearFree>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;

// Both numbers are big-endian and equally long, so memcmp orders them by value. A key ending in
// 0x40 with the order's other bytes (n - 1) passes; n itself compares equal and fails. Zero sorts
// below n and so needs its own test.
bool PrivateKeyInRange(const uint8_t* key) {
  bool all_zero = true;
  for (size_t i = 0; i < kCoordSize; ++i) all_zero = all_zero && key[i] == 0;
  return !all_zero && std::memcmp(key, kSecp256k1Order, kCoordSize) < 0;
}

// Builds a key object from OSSL parameters of the curve's group.
Pkey FromData(uECC_Curve curve, OSSL_PARAM_BLD* bld, int selection) {
  if (!OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve->group_name, 0)) return nullptr;
  // The builder keeps pointers to what was pushed until this call copies the values, so the
  // callers' number or point buffer has to stay alive until here.
  Params params(OSSL_PARAM_BLD_to_param(bld));
  if (!params) return nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  // Must start null: OpenSSL then allocates the key, and the returned Pkey takes ownership.
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) <= 0) return nullptr;
  return Pkey(raw);
}

// Sets the private scalar only, without a public point; deriving needs just this scalar and the
// peer's point. The range is not checked here, so uECC_shared_secret calls PrivateKeyInRange
// first.
Pkey PrivateKey(uECC_Curve curve, const uint8_t* private_key) {
  Bignum priv(BN_bin2bn(private_key, kCoordSize, nullptr));
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!priv || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get())) return nullptr;
  return FromData(curve, bld.get(), EVP_PKEY_KEYPAIR);
}

// Decoding the uncompressed point checks that it lies on the curve.
Pkey PublicKey(uECC_Curve curve, const uint8_t* public_key) {
  uint8_t point[1 + kPublicSize];
  // 0x04 marks an uncompressed point. OpenSSL wants this byte in front, 65 in all, while callers
  // pass the bare 64 bytes of X and Y.
  point[0] = 0x04;
  std::memcpy(point + 1, public_key, kPublicSize);
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point))) {
    return nullptr;
  }
  return FromData(curve, bld.get(), EVP_PKEY_PUBLIC_KEY);
}

}  // namespace

extern "C" {

uECC_Curve uECC_secp256k1(void) { return &kSecp256k1; }

// Writes public_key last, so a failure leaves it untouched; private_key is wiped if its export
// fails.
int uECC_make_key(uint8_t* public_key, uint8_t* private_key, uECC_Curve curve) {
  if (public_key == nullptr || private_key == nullptr || curve == nullptr) return 0;
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve->group_name));
  if (!key) return 0;

  uint8_t point[1 + kPublicSize];
  size_t point_len = 0;
  // Only the 65-byte uncompressed form can be cut into X and Y. A compressed point has 33 bytes
  // and is refused by the length test.
  if (!EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &point_len) ||
      point_len != sizeof(point) || point[0] != 0x04) {
    return 0;
  }
  // Null makes OpenSSL allocate the number; priv then owns it and clears it on every return.
  BIGNUM* raw_priv = nullptr;
  if (!EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw_priv)) return 0;
  Bignum priv(raw_priv);
  // Pads with leading zeros to 32 bytes. A scalar that happens to need only 31 bytes would
  // otherwise be written one place too far left and read back as another key.
  if (BN_bn2binpad(priv.get(), private_key, kCoordSize) != static_cast<int>(kCoordSize)) {
    OPENSSL_cleanse(private_key, kCoordSize);
    return 0;
  }
  std::memcpy(public_key, point + 1, kPublicSize);
  return 1;
}

// Building the key object is the whole check; the object is freed at once.
int uECC_valid_public_key(const uint8_t* public_key, uECC_Curve curve) {
  if (public_key == nullptr || curve == nullptr) return 0;
  return PublicKey(curve, public_key) ? 1 : 0;
}

// Refuses bad input before any derivation starts. The secret is written only after everything has
// succeeded, so on failure the caller's buffer keeps its old contents.
int uECC_shared_secret(const uint8_t* public_key, const uint8_t* private_key, uint8_t* secret, uECC_Curve curve) {
  if (public_key == nullptr || private_key == nullptr || secret == nullptr || curve == nullptr) return 0;
  if (!PrivateKeyInRange(private_key)) return 0;
  Pkey own = PrivateKey(curve, private_key);
  Pkey peer = PublicKey(curve, public_key);
  if (!own || !peer) return 0;

  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  // The final 1 asks OpenSSL to validate the peer key as well, on top of the check made while
  // decoding it.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) <= 0) {
    return 0;
  }
  uint8_t out[kCoordSize];
  // Goes in as the buffer's capacity and comes back as the length written, which has to be the
  // full 32 bytes.
  size_t out_len = sizeof(out);
  if (EVP_PKEY_derive(ctx.get(), out, &out_len) <= 0 || out_len != kCoordSize) {
    OPENSSL_cleanse(out, sizeof(out));
    return 0;
  }
  std::memcpy(secret, out, kCoordSize);
  OPENSSL_cleanse(out, sizeof(out));
  return 1;
}

}  // extern "C"
