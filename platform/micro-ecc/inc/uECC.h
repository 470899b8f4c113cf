#pragma once

// Elliptic-curve key agreement in the calling convention the log cipher
// expects: raw big-endian byte strings, no DER, no point prefix.
//   public key  64 bytes: X then Y, 32 bytes each
//   private key 32 bytes
//   secret      32 bytes: X coordinate of private * public, no KDF
// Results are 1 on success and 0 on failure.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct uECC_Curve_t;
typedef const struct uECC_Curve_t* uECC_Curve;

// The curve secp256k1.
uECC_Curve uECC_secp256k1(void);

// A fresh key pair from the system's random source.
int uECC_make_key(uint8_t* public_key, uint8_t* private_key, uECC_Curve curve);

// 1 when the 64 bytes are a point of the curve.
int uECC_valid_public_key(const uint8_t* public_key, uECC_Curve curve);

// The shared secret of our private key and the peer's public key. Fails when
// the public key is not a point of the curve or the private key is out of
// range.
int uECC_shared_secret(const uint8_t* public_key, const uint8_t* private_key, uint8_t* secret, uECC_Curve curve);

#ifdef __cplusplus
}
#endif
