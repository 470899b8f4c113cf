// The deployment's log public key reaches the key agreement. With the
// curve's generator G as the reader's key, the agreed secret d*G is the X
// coordinate of the fresh public key d*G itself, whatever d was drawn.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "deploy_settings.h"
#include "log_crypt.h"

namespace {

const char kGenerator[] =
    "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

TEST(EccKeyGeneratorTest, DeployedKeyReplacesTableEntryZero) {
  setenv("ORBION_LOG_PUBLIC_KEY", kGenerator, 1);
  ASSERT_EQ(common::DeploySettings::Get().log_public_key, kGenerator);

  std::string secret, public_key;
  ASSERT_TRUE(base::log_crypt::EccKeyGenerator::GetEccSharedSecret(0, &secret, &public_key));
  EXPECT_EQ(secret, public_key.substr(0, 32));

  // Entries 1 and 2 stay the built-in ones.
  std::array<uint8_t, 64> key{};
  ASSERT_TRUE(base::log_crypt::EccKeyGenerator::PublicKey(1, &key));
  EXPECT_EQ(0, std::memcmp(key.data(), base::log_crypt::ECC_ENCRYPT_PUB_KEY[1], 64));
  EXPECT_FALSE(base::log_crypt::EccKeyGenerator::PublicKey(3, &key));
}

// Each test runs in its own process, so the settings read here are this
// test's own.
TEST(EccKeyGeneratorTest, DeployedKeyOffTheCurveKeepsTheBuiltInKey) {
  std::string off_curve = kGenerator;
  off_curve.back() = off_curve.back() == '8' ? '9' : '8';
  setenv("ORBION_LOG_PUBLIC_KEY", off_curve.c_str(), 1);
  ASSERT_EQ(common::DeploySettings::Get().log_public_key, off_curve);

  std::array<uint8_t, 64> key{};
  ASSERT_TRUE(base::log_crypt::EccKeyGenerator::PublicKey(0, &key));
  EXPECT_EQ(0, std::memcmp(key.data(), base::log_crypt::ECC_ENCRYPT_PUB_KEY[0], 64));
  std::string secret, public_key;
  EXPECT_TRUE(base::log_crypt::EccKeyGenerator::GetEccSharedSecret(0, &secret, &public_key));
}

}  // namespace
