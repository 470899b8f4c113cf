#include "log_crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "log_decoder.h"
#include "test_support/log_test_key.h"
#include "uECC.h"

namespace {

using base::log_crypt::EccKeyGenerator;
using base::log_crypt::LogCrypt;

uint32_t Le32(std::string_view s, size_t off) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data() + off);
  return uint32_t{u[0]} | uint32_t{u[1]} << 8 | uint32_t{u[2]} << 16 | uint32_t{u[3]} << 24;
}

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

class LogCryptTest : public ::testing::Test {
 protected:
  void SetUp() override { key_ = &test_support::ProcessLogKey(); }
  const test_support::LogKeyPair* key_ = nullptr;
};

TEST_F(LogCryptTest, HeaderAndClosingRecordFieldByField) {
  LogCrypt fresh;
  EXPECT_FALSE(fresh.ready());
  // Before initial: fixed fields only, zero time and key.
  std::string_view h0 = fresh.header();
  ASSERT_EQ(h0.size(), 150u);
  EXPECT_EQ(h0.substr(0, 4), Bytes({0x86, 0x96, 1, 1}));
  EXPECT_EQ(Le32(h0, 4), 0u);
  EXPECT_EQ(Le32(h0, 12), 101u);
  EXPECT_EQ(h0.substr(20, 128), std::string(128, '\0'));
  EXPECT_EQ(h0.substr(148, 2), Bytes({0xA6, 0xB6}));

  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  LogCrypt crypt;
  crypt.initial();
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_TRUE(crypt.ready());

  std::string_view h = crypt.header();
  ASSERT_EQ(h.size(), 150u);
  EXPECT_EQ(h.substr(0, 2), Bytes({0x86, 0x96})) << "begin magic";
  EXPECT_EQ(h[2], 1) << "encrypt flag";
  EXPECT_EQ(h[3], 1) << "compress flag";
  const uint32_t created = Le32(h, 4);
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  EXPECT_EQ(Le32(h, 8), 0u) << "reserved";
  EXPECT_EQ(Le32(h, 12), 101u) << "constant";
  EXPECT_EQ(Le32(h, 16), 0u) << "key index";
  EXPECT_EQ(h.substr(84, 64), std::string(64, '\0')) << "reserved";
  EXPECT_EQ(h.substr(148, 2), Bytes({0xA6, 0xB6})) << "end magic";

  // Bytes 20..83 are the file's ephemeral public key: a curve point with
  // which the reader's private key agrees on a secret.
  uint8_t secret[32];
  EXPECT_EQ(uECC_shared_secret(reinterpret_cast<const uint8_t*>(h.data() + 20), key_->private_key.data(), secret,
                               uECC_secp256k1()),
            1);

  std::string_view c = crypt.closing_record();
  ASSERT_EQ(c.size(), 12u);
  EXPECT_EQ(c.substr(0, 2), Bytes({0x88, 0x98})) << "begin magic";
  EXPECT_EQ(Le32(c, 2), created) << "creation time as in the header";
  EXPECT_EQ(Le32(c, 6), 0u) << "reserved";
  EXPECT_EQ(c.substr(10, 2), Bytes({0xA8, 0xB8})) << "end magic";
}

TEST_F(LogCryptTest, KeyAgreementMatchesTheReadersView) {
  std::string secret, public_key;
  ASSERT_TRUE(EccKeyGenerator::GetEccSharedSecret(0, &secret, &public_key));
  ASSERT_EQ(secret.size(), 32u);
  ASSERT_EQ(public_key.size(), 64u);
  uint8_t reader_secret[32];
  ASSERT_EQ(uECC_shared_secret(reinterpret_cast<const uint8_t*>(public_key.data()), key_->private_key.data(),
                               reader_secret, uECC_secp256k1()),
            1);
  EXPECT_EQ(secret, std::string(reinterpret_cast<const char*>(reader_secret), 32));

  // Every call makes a fresh key pair.
  std::string secret2, public_key2;
  ASSERT_TRUE(EccKeyGenerator::GetEccSharedSecret(0, &secret2, &public_key2));
  EXPECT_NE(public_key, public_key2);
}

TEST_F(LogCryptTest, KeyAgreementRefusesBadArguments) {
  std::string secret, public_key;
  for (uint32_t index : {1u, 2u}) {
    EXPECT_TRUE(EccKeyGenerator::GetEccSharedSecret(index, &secret, &public_key)) << "built-in key " << index;
  }
  EXPECT_FALSE(EccKeyGenerator::GetEccSharedSecret(3, &secret, &public_key));
  EXPECT_FALSE(EccKeyGenerator::GetEccSharedSecret(0, nullptr, &public_key));
  EXPECT_FALSE(EccKeyGenerator::GetEccSharedSecret(0, &secret, nullptr));
}

TEST_F(LogCryptTest, BuiltInKeysArePointsOfTheCurve) {
  // Checked with a throw-away private key: the agreement decodes each point.
  uint8_t pub[64], priv[32], secret[32];
  ASSERT_EQ(uECC_make_key(pub, priv, uECC_secp256k1()), 1);
  for (const auto& key : base::log_crypt::ECC_ENCRYPT_PUB_KEY) {
    EXPECT_EQ(uECC_shared_secret(key, priv, secret, uECC_secp256k1()), 1);
  }
}

TEST(LogCryptTeaTest, SixteenCyclesMatchAnIndependentComputation) {
  // Computed in Python (the published TEA round, 16 cycles instead of 32):
  //   M = 0xffffffff
  //   def tea(y, z, k, n):
  //       s = 0
  //       for _ in range(n):
  //           s = (s + 0x9E3779B9) & M
  //           y = (y + ((((z << 4) & M) + k[0] & M) ^ ((z + s) & M) ^ (((z >> 5) + k[1]) & M))) & M
  //           z = (z + ((((y << 4) & M) + k[2] & M) ^ ((y + s) & M) ^ (((y >> 5) + k[3]) & M))) & M
  //       return hex(y), hex(z)
  //   tea(0x01234567, 0x89abcdef, [0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff], 16)
  //     -> ('0x7cf6c003', '0x2c4af316')
  // The same function with 32 cycles, key 0 and block 0 gives the published
  // TEA value 41ea3a0a 94baa940, which checks the function itself.
  uint32_t block[2] = {0x01234567, 0x89abcdef};
  const uint32_t key[4] = {0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff};
  LogCrypt::Encrypt(block, key);
  EXPECT_EQ(block[0], 0x7cf6c003u);
  EXPECT_EQ(block[1], 0x2c4af316u);

  logdecode::TeaDecrypt(block, key);
  EXPECT_EQ(block[0], 0x01234567u);
  EXPECT_EQ(block[1], 0x89abcdefu);
}

TEST_F(LogCryptTest, TailsShorterThanABlockWaitForTheNextLine) {
  // Without compression the block arithmetic is exact.
  LogCrypt crypt(1, 0, 0);
  crypt.initial();
  ASSERT_TRUE(crypt.ready());
  struct Step {
    std::string input;
    bool final;
    size_t output_size;
  } steps[] = {
      {"abc", false, 0},         // 3 carried
      {"defg", false, 0},        // 7 carried
      {"h", false, 8},           // one block, nothing carried
      {"ijklmnopqrs", false, 8}, // 3 carried
      {"tuvwx", true, 8},        // 8 exactly: no padding
      {"y", true, 8},            // 7 zero bytes of padding
      {"", true, 0},             // nothing carried, nothing to pad
  };
  std::string all;
  for (const Step& s : steps) {
    std::string out = "untouched";
    ASSERT_TRUE(crypt.EncryptLogBuff(s.input, &out, s.final)) << s.input;
    EXPECT_EQ(out.size(), s.output_size) << s.input;
    all += out;
  }
  // The enciphered bytes are the input in order, padded with zeros.
  uint32_t key[4];
  std::string_view h = crypt.header();
  uint8_t secret[32];
  ASSERT_EQ(uECC_shared_secret(reinterpret_cast<const uint8_t*>(h.data() + 20), key_->private_key.data(), secret,
                               uECC_secp256k1()),
            1);
  for (int i = 0; i < 4; ++i) key[i] = Le32(std::string_view(reinterpret_cast<const char*>(secret), 32), 4 * i);
  for (size_t off = 0; off < all.size(); off += 8) {
    uint32_t v[2] = {Le32(all, off), Le32(all, off + 4)};
    logdecode::TeaDecrypt(v, key);
    for (int w = 0; w < 2; ++w) {
      for (int b = 0; b < 4; ++b) all[off + 4 * w + b] = static_cast<char>((v[w] >> (8 * b)) & 0xff);
    }
  }
  EXPECT_EQ(all, std::string("abcdefghijklmnopqrstuvwxy") + std::string(7, '\0'));
}

TEST_F(LogCryptTest, CompressedLinesDecodeAndFinalPadsToWholeBlocks) {
  LogCrypt crypt;
  crypt.initial();
  ASSERT_TRUE(crypt.ready());
  std::string file(crypt.header());
  std::string out;
  ASSERT_TRUE(crypt.EncryptLogBuff("\xEF\xBB\xBF\n", &out, false));
  file += out;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string line = "[2021-03-04 05:06:07.089] [TRACE] line " + std::to_string(i) + "\n";
    ASSERT_TRUE(crypt.EncryptLogBuff(line, &out, false));
    EXPECT_EQ(out.size() % 8, 0u);
    file += out;
    expected += line;
  }
  ASSERT_TRUE(crypt.EncryptLogBuff("\nLOG SHUTDOWN...\n", &out, true));
  EXPECT_EQ(out.size() % 8, 0u);
  file += out;
  file += crypt.closing_record();
  expected += "\nLOG SHUTDOWN...\n";

  logdecode::DecodeResult r = logdecode::DecodeLog(file, key_->private_key);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.segments, 1);
  EXPECT_EQ(r.text, expected);
}

TEST_F(LogCryptTest, UnreadyCipherRefusesAndLeavesTheOutputAlone) {
  LogCrypt never_initialised;
  LogCrypt bad_index(1, 1, 3);
  bad_index.initial();
  for (LogCrypt* c : {&never_initialised, &bad_index}) {
    EXPECT_FALSE(c->ready());
    std::string out = "untouched";
    EXPECT_FALSE(c->EncryptLogBuff("line\n", &out, false));
    EXPECT_FALSE(c->EncryptLogBuff("line\n", &out, true));
    EXPECT_EQ(out, "untouched");
  }
}

TEST_F(LogCryptTest, SegmentBreakAfterTenMebibytesOfCompressedBytes) {
  LogCrypt crypt;
  crypt.initial();
  ASSERT_TRUE(crypt.ready());
  const std::string header(crypt.header());
  std::string file = header;
  std::string out;
  ASSERT_TRUE(crypt.EncryptLogBuff("\xEF\xBB\xBF\n", &out, false));
  file += out;

  // Random bytes do not compress, so the compressed count grows with the
  // input and passes the limit within about 10 MiB of lines.
  std::mt19937_64 rng(7);
  std::string expected;
  std::vector<size_t> break_offsets;
  std::string line(2047, '\0');
  for (size_t total = 0; total < 11u * 1024 * 1024; total += line.size()) {
    for (char& c : line) {
      c = static_cast<char>(rng());
      if (c == '\n') c = ' ';
    }
    line.back() = '\n';
    ASSERT_TRUE(crypt.EncryptLogBuff(line, &out, false));
    if (out.size() % 8 != 0) {
      // A segment break: padded blocks, closing record, then the header again.
      ASSERT_GE(out.size(), 162u);
      EXPECT_EQ(out.substr(out.size() - 150), header);
      EXPECT_EQ(out.substr(out.size() - 162, 12), std::string(crypt.closing_record()));
      EXPECT_EQ((out.size() - 162) % 8, 0u);
      break_offsets.push_back(file.size());
    }
    file += out;
    expected += line;
  }
  ASSERT_TRUE(crypt.EncryptLogBuff("\nLOG SHUTDOWN...\n", &out, true));
  file += out;
  file += crypt.closing_record();
  expected += "\nLOG SHUTDOWN...\n";

  EXPECT_EQ(break_offsets.size(), 1u);
  logdecode::DecodeResult r = logdecode::DecodeLog(file, key_->private_key);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.segments, 2);
  EXPECT_TRUE(r.closed);
  EXPECT_TRUE(r.text == expected) << "decoded text differs (" << r.text.size() << " vs " << expected.size() << ")";
}

}  // namespace
