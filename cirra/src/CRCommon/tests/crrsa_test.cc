// RSA keys, PKCS#1 v1.5 and raw RSA, cross-checked both ways with the
// openssl command-line tool on keys made for the test; Base64.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CRRSA.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::TempDir;

CRBytes Bytes(const std::string& s) { return CRBytes(s.begin(), s.end()); }
std::string Text(const CRBytes& b) { return std::string(b.begin(), b.end()); }

void Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::ChildProcess p(argv);
  ASSERT_TRUE(test_support::ExitedWith(p.Wait(std::chrono::seconds(60)), 0)) << args[0];
}

TEST(CRBase64Test, EncodingAndStrictDecoding) {
  std::map<std::string, std::string> pairs = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                              {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [plain, coded] : pairs) {
    EXPECT_EQ(CRBase64::base64StringFromData(Bytes(plain)), coded);
    auto back = CRBase64::dataFromBase64String(coded);
    ASSERT_TRUE(back.has_value()) << coded;
    EXPECT_EQ(Text(*back), plain);
  }
  for (const char* bad : {"Zm9v\n", "Zm 9v", "Zg=", "Z===", "Zg==Zm9v", "Zm9v=", "Zm*v", "Zm9v\r", "=Zm9"}) {
    EXPECT_FALSE(CRBase64::dataFromBase64String(bad).has_value()) << bad;
  }
}

class CRRSATest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("crrsa");
    Openssl({"genrsa", "-traditional", "-out", File("private.pem"), "2048"});
    Openssl({"rsa", "-in", File("private.pem"), "-RSAPublicKey_out", "-out", File("rsa_public.pem")});
    Openssl({"rsa", "-in", File("private.pem"), "-pubout", "-out", File("x509_public.pem")});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string File(const std::string& name) { return dir_->File(name); }
  static std::string Pem(const std::string& name) { return ReadFile(File(name)); }

  static TempDir* dir_;
  CRKeyLoader& loader_ = CRKeyLoader::sharedInstance();
  CRCryptor& cryptor_ = CRCryptor::sharedInstance();
};
TempDir* CRRSATest::dir_ = nullptr;

TEST_F(CRRSATest, KeysLoadOnlyInTheirOwnForm) {
  const std::string priv = Pem("private.pem"), rsa_pub = Pem("rsa_public.pem"), x509 = Pem("x509_public.pem");
  ASSERT_NE(priv.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
  ASSERT_NE(rsa_pub.find("-----BEGIN RSA PUBLIC KEY-----"), std::string::npos);
  EXPECT_NE(loader_.loadRSAPEMPrivateKey(priv), nullptr);
  EXPECT_NE(loader_.loadRSAPEMPublicKey(rsa_pub), nullptr);
  EXPECT_NE(loader_.loadX509PEMPublicKey(x509), nullptr);
  // The wrong PEM lines for the operation.
  EXPECT_EQ(loader_.loadRSAPEMPublicKey(x509), nullptr);
  EXPECT_EQ(loader_.loadX509PEMPublicKey(rsa_pub), nullptr);
  EXPECT_EQ(loader_.loadRSAPEMPrivateKey(rsa_pub), nullptr);

  // A private header with a public footer fails every load.
  std::string mixed = priv;
  mixed.replace(mixed.find("-----END RSA PRIVATE KEY-----"), 29, "-----END RSA PUBLIC KEY-----");
  EXPECT_EQ(loader_.loadRSAPEMPrivateKey(mixed), nullptr);
  EXPECT_EQ(loader_.loadRSAPEMPublicKey(mixed), nullptr);
  EXPECT_EQ(loader_.loadX509PEMPublicKey(mixed), nullptr);
  // Carriage returns stay in the Base64 text, which then does not decode.
  std::string crlf;
  for (char c : x509) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(loader_.loadX509PEMPublicKey(crlf), nullptr);
  // A bare body loads when its bytes are a key of the expected form.
  const std::string bare = loader_.strippedPEMKey(x509);
  EXPECT_EQ(bare.find('-'), std::string::npos);
  EXPECT_NE(loader_.loadX509PEMPublicKey(bare), nullptr);
  EXPECT_EQ(loader_.loadRSAPEMPublicKey(bare), nullptr);

  struct Check {
    std::string text;
    bool ok;
  } checks[] = {{"AAAA", true},
                {"-----BEGIN PUBLIC KEY-----\nAAAA\n", false},
                {"AAAA\n-----END PUBLIC KEY-----", false},
                {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", true},
                {"-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n", false}};
  for (const auto& c : checks) {
    EXPECT_EQ(loader_.verifyHeader("-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", c.text), c.ok) << c.text;
  }
}

// Key bytes are read only in the form their format and item type name, and
// only when they are exactly one key.
TEST_F(CRRSATest, ImportsTakeOnlyWholeKeysOfTheirForm) {
  const CRBytes x509 = *loader_.extractKeyData(Pem("x509_public.pem"));
  const CRBytes rsa_pub = *loader_.extractKeyData(Pem("rsa_public.pem"));
  const CRBytes priv = *loader_.extractKeyData(Pem("private.pem"));
  CRBytes x509_and_more = x509;
  x509_and_more.push_back(0x00);
  constexpr uint32_t kOpenSSL = CRKeyLoader::kFormatOpenSSL, kBSAFE = CRKeyLoader::kFormatBSAFE;
  constexpr uint32_t kPublic = CRKeyLoader::kItemTypePublicKey, kPrivate = CRKeyLoader::kItemTypePrivateKey;
  struct Case {
    const char* what;
    CRBytes data;
    uint32_t format, type;
    bool ok;
  } cases[] = {
      {"X.509 public", x509, kOpenSSL, kPublic, true},
      {"PKCS#1 public", rsa_pub, kBSAFE, kPublic, true},
      {"PKCS#1 private", priv, kOpenSSL, kPrivate, true},
      {"X.509 read as PKCS#1", x509, kBSAFE, kPublic, false},
      {"PKCS#1 public read as X.509", rsa_pub, kOpenSSL, kPublic, false},
      {"private read as public", priv, kOpenSSL, kPublic, false},
      {"private in the other format", priv, kBSAFE, kPrivate, false},
      {"unknown format", x509, 2, kPublic, false},
      {"a key and a byte more", x509_and_more, kOpenSSL, kPublic, false},
      {"not a key", CRBytes(300, 0x30), kOpenSSL, kPublic, false},
      {"nothing", CRBytes(), kOpenSSL, kPrivate, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loader_.createSecKeyWithData(c.data, c.format, c.type) != nullptr, c.ok) << c.what;
  }
  EXPECT_NE(loader_.importPublicKeyData(x509, kOpenSSL), nullptr);
  EXPECT_EQ(loader_.importPublicKeyData(priv, kOpenSSL), nullptr);
  EXPECT_NE(loader_.importPrivateKeyData(priv, kOpenSSL), nullptr);
  EXPECT_EQ(loader_.importPrivateKeyData(x509, kOpenSSL), nullptr);
}

TEST_F(CRRSATest, Pkcs1EncryptionMatchesOpensslBothWays) {
  auto pub = loader_.loadX509PEMPublicKey(Pem("x509_public.pem"));
  auto priv = loader_.loadRSAPEMPrivateKey(Pem("private.pem"));
  ASSERT_TRUE(pub && priv);
  const std::string message = "uid=4242&version=1.2.3.45&net=2";

  // Ours -> openssl.
  auto cipher = cryptor_.encryptDataWithPublicKey(Bytes(message), *pub);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(cipher->size(), 256u);
  ASSERT_TRUE(test_support::WriteFile(File("ours.bin"), Text(*cipher)));
  Openssl({"pkeyutl", "-decrypt", "-inkey", File("private.pem"), "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
           File("ours.bin"), "-out", File("ours.txt")});
  EXPECT_EQ(ReadFile(File("ours.txt")), message);

  // openssl -> ours.
  ASSERT_TRUE(test_support::WriteFile(File("plain.txt"), message));
  Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", File("x509_public.pem"), "-pkeyopt", "rsa_padding_mode:pkcs1",
           "-in", File("plain.txt"), "-out", File("theirs.bin")});
  auto plain = cryptor_.decryptDataWithPrivateKey(Bytes(ReadFile(File("theirs.bin"))), *priv);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(Text(*plain), message);

  // A key from the PKCS#1 public form encrypts the same way.
  auto rsa_pub = loader_.loadRSAPEMPublicKey(Pem("rsa_public.pem"));
  ASSERT_TRUE(rsa_pub);
  auto again = cryptor_.encryptDataWithPublicKey(Bytes(message), *rsa_pub);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(Text(*cryptor_.decryptDataWithPrivateKey(*again, *priv)), message);
}

// More than one block (245 bytes for a 2048-bit key) is encrypted block by
// block: nothing of the input is dropped.
TEST_F(CRRSATest, LongInputsAreEncryptedBlockByBlock) {
  auto pub = loader_.loadX509PEMPublicKey(Pem("x509_public.pem"));
  auto priv = loader_.loadRSAPEMPrivateKey(Pem("private.pem"));
  ASSERT_TRUE(pub && priv);
  std::string message;
  for (int i = 0; message.size() < 600; ++i) message += "field" + std::to_string(i) + "=value&";
  message.resize(600);
  auto cipher = cryptor_.encryptDataWithPublicKey(Bytes(message), *pub);
  ASSERT_TRUE(cipher.has_value());
  ASSERT_EQ(cipher->size(), 3 * 256u);
  std::string joined;
  for (int b = 0; b < 3; ++b) {
    const std::string block = File("block" + std::to_string(b));
    ASSERT_TRUE(test_support::WriteFile(block, Text(CRBytes(cipher->begin() + b * 256, cipher->begin() + (b + 1) * 256))));
    Openssl({"pkeyutl", "-decrypt", "-inkey", File("private.pem"), "-in", block, "-out", block + ".txt"});
    joined += ReadFile(block + ".txt");
  }
  EXPECT_EQ(joined, message);
  EXPECT_EQ(Text(*cryptor_.decryptDataWithPrivateKey(*cipher, *priv)), message);

  // Cipher text that is not whole blocks, or not ours, gives no result.
  CRError error;
  CRBytes cut(cipher->begin(), cipher->end() - 1);
  EXPECT_FALSE(cryptor_.decryptDataWithPrivateKey(cut, *priv, &error).has_value());
  EXPECT_EQ(error.domain, "CRCryptorErrorDomain");
  CRBytes garbage(256, 0x42);
  EXPECT_FALSE(cryptor_.decryptDataWithPrivateKey(garbage, *priv, &error).has_value());
}

TEST_F(CRRSATest, RawPrivateEncryptionMatchesOpenssl) {
  auto pub = loader_.loadRSAPEMPublicKey(Pem("rsa_public.pem"));
  auto priv = loader_.loadRSAPEMPrivateKey(Pem("private.pem"));
  ASSERT_TRUE(pub && priv);
  const std::string message = "a digest-sized message of 32 b..";
  auto ours = cryptor_.encryptDataWithPrivateKey(Bytes(message), *priv);
  ASSERT_TRUE(ours.has_value());

  // Block type 1 padding is deterministic: the same bytes as openssl's.
  ASSERT_TRUE(test_support::WriteFile(File("raw.txt"), message));
  Openssl({"pkeyutl", "-sign", "-inkey", File("private.pem"), "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
           File("raw.txt"), "-out", File("raw.bin")});
  EXPECT_EQ(Text(*ours), ReadFile(File("raw.bin")));
  ASSERT_TRUE(test_support::WriteFile(File("ours_raw.bin"), Text(*ours)));
  Openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", File("x509_public.pem"), "-pkeyopt",
           "rsa_padding_mode:pkcs1", "-in", File("ours_raw.bin"), "-out", File("recovered.txt")});
  EXPECT_EQ(ReadFile(File("recovered.txt")), message);

  auto back = cryptor_.decryptDataWithPublicKey(Bytes(ReadFile(File("raw.bin"))), *pub);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Text(*back), message);

  CRError error;
  EXPECT_FALSE(CRRSACryptor().decryptDataWithPublicKey(CRBytes(256, 0x01), *pub, &error).has_value());
  EXPECT_EQ(error.domain, "CSSMPublicKeyDecryptorErrorDomain");
  EXPECT_NE(error.code, 0);
}

}  // namespace
