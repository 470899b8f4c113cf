#include "log_decoder.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log_crypt.h"
#include "test_support/log_test_key.h"

namespace {

using base::log_crypt::LogCrypt;

// A log file as the facility writes it: header, byte-order-mark line, the
// lines, and (when closed) the shut-down line and the closing record.
std::string MakeLog(int lines, bool closed) {
  LogCrypt crypt;
  crypt.initial();
  EXPECT_TRUE(crypt.ready());
  std::string file(crypt.header());
  std::string out;
  crypt.EncryptLogBuff("\xEF\xBB\xBF\n", &out, false);
  file += out;
  for (int i = 0; i < lines; ++i) {
    crypt.EncryptLogBuff("line " + std::to_string(i) + "\n", &out, false);
    file += out;
  }
  if (closed) {
    crypt.EncryptLogBuff("\nLOG SHUTDOWN...\n", &out, true);
    file += out;
    file += crypt.closing_record();
  }
  return file;
}

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

class LogDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { key_ = &test_support::ProcessLogKey(); }
  const test_support::LogKeyPair* key_ = nullptr;
};

TEST_F(LogDecoderTest, ReadsClosedUnclosedAndPlainFiles) {
  logdecode::DecodeResult closed = logdecode::DecodeLog(MakeLog(100, true), key_->private_key);
  ASSERT_TRUE(closed.ok) << closed.error;
  EXPECT_TRUE(closed.enciphered);
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.text, Lines(0, 100) + "\nLOG SHUTDOWN...\n");

  // Without closing record the last line may have stayed in the carry; every
  // line that came out is whole.
  logdecode::DecodeResult open = logdecode::DecodeLog(MakeLog(100, false), key_->private_key);
  ASSERT_TRUE(open.ok) << open.error;
  EXPECT_FALSE(open.closed);
  EXPECT_TRUE(open.text == Lines(0, 100) || open.text == Lines(0, 99)) << open.text.substr(open.text.size() - 20);

  // A process killed right after opening its file: header and a part of
  // the byte-order-mark line.
  logdecode::DecodeResult fresh = logdecode::DecodeLog(MakeLog(0, false), key_->private_key);
  ASSERT_TRUE(fresh.ok) << fresh.error;
  EXPECT_EQ(fresh.text, "");

  for (const std::string plain : {"", "[TRACE] a\n[ERROR] b\n"}) {
    logdecode::DecodeResult r = logdecode::DecodeLog(plain, key_->private_key);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.enciphered);
    EXPECT_EQ(r.text, plain);
  }
}

TEST_F(LogDecoderTest, WrongKeyAndBrokenFilesAreNamed) {
  const std::string good = MakeLog(50, true);
  std::string bad_magic = good;
  bad_magic[149] = 0;
  std::string bad_flags = good;
  bad_flags[3] = 0;
  struct Case {
    const char* what;
    std::string file;
    bool other_key;
    std::string error_part;
    std::string text;
  } cases[] = {
      {"wrong key", good, true, "does not decipher with this key", ""},
      {"cut inside the header", good.substr(0, 100), false, "ends inside its header", ""},
      {"header end magic", bad_magic, false, "magic", ""},
      {"header flags", bad_flags, false, "enciphered, compressed", ""},
      {"bytes after the closing record", good + "x", false, "followed by neither", Lines(0, 50) + "\nLOG SHUTDOWN...\n"},
      {"half a block at the end", MakeLog(50, false) + "abc", false, "fill no cipher block", Lines(0, 49)},
  };
  const test_support::LogKeyPair other = test_support::MakeLogKeyPair();
  for (const Case& c : cases) {
    logdecode::DecodeResult r = logdecode::DecodeLog(c.file, c.other_key ? other.private_key : key_->private_key);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.what << ": " << r.error;
    // Whole lines before the fault are kept (an unclosed file may also have
    // the last line).
    EXPECT_EQ(r.text.substr(0, c.text.size()), c.text) << c.what;
    EXPECT_LE(r.text.size(), c.text.size() + Lines(49, 50).size()) << c.what;
  }
}

TEST(PrivateKeyTest, HexAndPemFormsAreRead) {
  logdecode::PrivateKey key{};
  std::string error;
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  ASSERT_TRUE(logdecode::ParsePrivateKey("  " + hex.substr(0, 30) + "\n" + hex.substr(30) + "\n", &key, &error))
      << error;
  EXPECT_EQ(key[0], 0x00);
  EXPECT_EQ(key[31], 0xff);

  struct Case {
    std::string text;
    std::string error_part;
  } bad[] = {
      {hex.substr(0, 62), "64 hex digits"},
      {hex + "00", "more than 64"},
      {hex.substr(0, 63) + "g", "not a hex digit"},
      {"-----BEGIN PRIVATE KEY-----\nnonsense\n-----END PRIVATE KEY-----\n", "no readable private key"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(logdecode::ParsePrivateKey(c.text, &key, &error)) << c.text;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }

  // A PEM key as openssl writes it.
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1");
  ASSERT_NE(pkey, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIGNUM* priv = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv), 1);
  logdecode::PrivateKey expected{};
  BN_bn2binpad(priv, expected.data(), 32);
  BN_free(priv);
  BIO_free(bio);
  EVP_PKEY_free(pkey);

  ASSERT_TRUE(logdecode::ParsePrivateKey(pem, &key, &error)) << error;
  EXPECT_EQ(key, expected);

  // A PEM key of another curve is refused.
  EVP_PKEY* p256 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  BIO* bio2 = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio2, p256, nullptr, nullptr, 0, nullptr, nullptr);
  len = BIO_get_mem_data(bio2, &data);
  EXPECT_FALSE(logdecode::ParsePrivateKey(std::string(data, static_cast<size_t>(len)), &key, &error));
  EXPECT_NE(error.find("secp256k1"), std::string::npos) << error;
  BIO_free(bio2);
  EVP_PKEY_free(p256);
}

}  // namespace
