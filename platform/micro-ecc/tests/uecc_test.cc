/*
 * Checks key agreement against known multiples of the curve's generator, then with fresh random
 * pairs, then with input that must be refused. The hex helpers turn the readable constants into
 * the raw big-endian bytes the calls take, and turn results back so that a failed comparison
 * prints legibly. The tests share only the generator constant and can run in any order.
 */
#include "uECC.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so "c604" gives 0xc6, 0x04. A last unpaired digit is dropped, and
// std::stoul throws on a pair that does not start with a hex digit.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The curve's generator G, X||Y.
const std::string kGenerator =
    "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// Pads on the left to 64 digits: "2" becomes 63 zeros and a 2, the scalar 2 in big-endian. The
// input may have at most 64 digits, or the subtraction wraps around.
std::string PrivateKey(const std::string& short_hex) { return std::string(64 - short_hex.size(), '0') + short_hex; }

TEST(UeccTest, SharedSecretIsTheXCoordinateOfTheProduct) {
  struct Case {
    std::string private_key;
    std::string expected_secret;  // x of private * G
  } cases[] = {
      {PrivateKey("2"), "c608fcd9a707c120b0ab6a99d4a850a0816da24a8227a7d4b8fcd5abb8a85922"},
      {PrivateKey("3"), "f93262067e0c95fcd8d9a57232d3beac19dc8289b3a4dfdf64b428e5b4c491d0"},
      // n - 1 gives -G, which shares G's X.
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
       "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
  };
  // With G as the peer's public key, the secret is simply the X coordinate of private * G, which
  // can be compared with fixed values.
  Bytes g = FromHex(kGenerator);
  for (const Case& c : cases) {
    Bytes priv = FromHex(c.private_key);
    uint8_t secret[32] = {};
    ASSERT_EQ(uECC_shared_secret(g.data(), priv.data(), secret, uECC_secp256k1()), 1) << c.private_key;
    EXPECT_EQ(ToHex(secret, 32), c.expected_secret) << c.private_key;
  }
}

TEST(UeccTest, FreshKeyPairsAgreeOnOneSecret) {
  uint8_t pub_a[64], priv_a[32], pub_b[64], priv_b[32];
  ASSERT_EQ(uECC_make_key(pub_a, priv_a, uECC_secp256k1()), 1);
  ASSERT_EQ(uECC_make_key(pub_b, priv_b, uECC_secp256k1()), 1);
  // Two equal private keys would make the agreement below hold trivially.
  EXPECT_NE(ToHex(priv_a, 32), ToHex(priv_b, 32));

  uint8_t ab[32], ba[32];
  ASSERT_EQ(uECC_shared_secret(pub_b, priv_a, ab, uECC_secp256k1()), 1);
  ASSERT_EQ(uECC_shared_secret(pub_a, priv_b, ba, uECC_secp256k1()), 1);
  // Both sides reach the same point, since a * (b * G) = b * (a * G).
  EXPECT_EQ(ToHex(ab, 32), ToHex(ba, 32));
}

TEST(UeccTest, BadKeysAreRefused) {
  Bytes g = FromHex(kGenerator);
  Bytes off_curve = g;
  // Turns the last byte of Y from 0xb8 into 0xb9. An X has only two matching Y values, y and p -
  // y, and here the second ends in 0x77, so the changed point is off the curve.
  off_curve[63] ^= 1;
  Bytes two = FromHex(PrivateKey("2"));
  struct Case {
    const char* what;
    Bytes public_key;
    Bytes private_key;
  } cases[] = {
      {"point off the curve", off_curve, two},
      {"point at zero", Bytes(64, 0), two},
      {"private key zero", g, Bytes(32, 0)},
      {"private key equal to the order", g, FromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141")},
      {"private key above the order", g, Bytes(32, 0xff)},
  };
  // Each row spoils one argument and keeps the other valid, so a refusal can only come from the
  // spoiled one.
  for (const Case& c : cases) {
    uint8_t secret[32] = {};
    EXPECT_EQ(uECC_shared_secret(c.public_key.data(), c.private_key.data(), secret, uECC_secp256k1()), 0) << c.what;
  }
  EXPECT_EQ(uECC_valid_public_key(g.data(), uECC_secp256k1()), 1);
  EXPECT_EQ(uECC_valid_public_key(off_curve.data(), uECC_secp256k1()), 0);
  EXPECT_EQ(uECC_valid_public_key(Bytes(64, 0).data(), uECC_secp256k1()), 0);
  EXPECT_EQ(uECC_valid_public_key(nullptr, uECC_secp256k1()), 0);
  // Needs no initial value: both calls below return at their null checks before touching it.
  uint8_t secret[32];
  EXPECT_EQ(uECC_shared_secret(g.data(), two.data(), secret, nullptr), 0);
  EXPECT_EQ(uECC_make_key(nullptr, secret, uECC_secp256k1()), 0);
}

}  // namespace
