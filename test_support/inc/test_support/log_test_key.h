#pragma once

// A log reader key pair made at test time, so that no test depends on a
// private key kept anywhere.

#include <array>
#include <cstdint>
#include <string>

namespace test_support {

struct LogKeyPair {
  std::array<uint8_t, 32> private_key{};
  std::string private_hex;  // 64 hex digits
  std::string public_hex;   // 128 hex digits, X||Y
};

// A fresh secp256k1 key pair.
LogKeyPair MakeLogKeyPair();

// One key pair per test process. The first call installs its public key as
// ORBION_LOG_PUBLIC_KEY, so it must come before anything reads the
// deployment settings (call it first in a fixture's SetUp); child processes
// started afterwards inherit it.
const LogKeyPair& ProcessLogKey();

}  // namespace test_support
