/*
 * Makes secp256k1 key pairs in raw and hex form, and keeps one for the whole process, whose public
 * half goes into the environment.
 */
#include "test_support/log_test_key.h"

#include <cstdlib>
#include <stdexcept>

#include "uECC.h"

namespace test_support {
namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // High digit first and zeros kept, so the byte 0x0c gives "0c" and n bytes give 2n digits.
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

}  // namespace

LogKeyPair MakeLogKeyPair() {
  LogKeyPair pair;
  uint8_t pub[64];
  if (uECC_make_key(pub, pair.private_key.data(), uECC_secp256k1()) != 1) {
    throw std::runtime_error("cannot make a secp256k1 key pair");
  }
  pair.private_hex = Hex(pair.private_key.data(), pair.private_key.size());
  pair.public_hex = Hex(pub, sizeof(pub));
  return pair;
}

const LogKeyPair& ProcessLogKey() {
  static const LogKeyPair pair = [] {
    LogKeyPair p = MakeLogKeyPair();
    // The 1 replaces a value inherited from the parent process, which would not match this private
    // key.
    setenv("ORBION_LOG_PUBLIC_KEY", p.public_hex.c_str(), 1);
    return p;
  }();
  return pair;
}

}  // namespace test_support
