/*
 * These tests compare the MD5, SHA-1 and SHA-256 code with published vectors and with OpenSSL,
 * which acts as the independent reference. The small helpers at the top bring both sides to the
 * same text form, since the functions under test return raw bytes in some cases and hex text in
 * others. Input comes from a seeded generator, so a failing length can be reproduced. Later tests
 * cover streams, files and SHA-1 by parts, where an inner part carries a chaining state and the
 * last one carries the finished digest.
 */
#include "hash_lib.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "test_support/temp_dir.h"

namespace {

// Writes the high half of each byte first, so 0xAB becomes "ab". The result is lowercase, and
// callers use Upper where the tested function returns capitals.
std::string Hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string OpenSslDigest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_Digest stores the real digest length in n, so only that much of the oversized buffer is
  // turned into hex.
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return Hex(out, n);
}

std::string Md5Hex(const std::string& s) {
  unsigned char out[16];
  ZEN_LIB::md5(s.data(), s.size(), out);
  return Hex(out, 16);
}

// Sha256 returns the digest as raw bytes in a string, which may include NULs, so the length comes
// from size().
std::string Sha256Hex(const std::string& s) {
  std::string raw = ZEN_LIB::Sha256(s);
  return Hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string RandomBytes(size_t n, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same seed gives the same
  // bytes on every run. The cast keeps the low eight bits of each number.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Expected digests are kept in lowercase. The SHA-1 one is raised to capitals when compared,
// because ZEN_LIB::sha1 returns capitals.
struct Vector {
  std::string input;
  const char* md5;
  const char* sha1;
  const char* sha256;
};

// RFC 1321 appendix A.5 and FIPS 180 examples.
TEST(HashLibTest, StandardVectors) {
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3",
       "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732",
       "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e"},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(Md5Hex(v.input), v.md5) << v.input;
    EXPECT_EQ(ZEN_LIB::sha1(v.input.data(), v.input.size()), Upper(v.sha1)) << v.input;
    EXPECT_EQ(Sha256Hex(v.input), v.sha256) << v.input;
  }
  std::string million(1000000, 'a');
  EXPECT_EQ(ZEN_LIB::sha1(million.data(), million.size()), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
  EXPECT_EQ(Sha256Hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every length around the block and padding boundaries against OpenSSL.
TEST(HashLibTest, AgreesWithOpenSslAtEveryBoundary) {
  // Lengths 0 to 300 cross several 64-byte blocks. They include 55 and 56, where the padding and
  // the 8-byte length stop fitting into the same block.
  std::string data = RandomBytes(300, 7);
  for (size_t n = 0; n <= data.size(); ++n) {
    std::string s = data.substr(0, n);
    ASSERT_EQ(Md5Hex(s), OpenSslDigest(EVP_md5(), s)) << n;
    ASSERT_EQ(ZEN_LIB::sha1(s.data(), s.size()), Upper(OpenSslDigest(EVP_sha1(), s))) << n;
    ASSERT_EQ(Sha256Hex(s), OpenSslDigest(EVP_sha256(), s)) << n;
  }
}

TEST(HashLibTest, IncrementalSha256GivesTheSameDigestForAnySplit) {
  std::string data = RandomBytes(1000, 9);
  std::string expected = OpenSslDigest(EVP_sha256(), data);
  // Steps of 63, 64 and 65 leave the context's buffer just short of a block, exactly full, or one
  // byte over.
  for (size_t step : {1u, 3u, 63u, 64u, 65u, 127u, 500u}) {
    ZEN_LIB::SHA256 ctx;
    ctx.Init();
    for (size_t at = 0; at < data.size(); at += step) {
      // The last piece is usually shorter: with a step of 127, seven pieces cover 889 bytes and
      // the eighth holds 111.
      size_t n = std::min(step, data.size() - at);
      ctx.Update(reinterpret_cast<const unsigned char*>(data.data() + at), n);
    }
    unsigned char out[32];
    ctx.Final(out);
    EXPECT_EQ(Hex(out, 32), expected) << step;
  }
}

TEST(HashLibTest, RawSha1DigestMatchesItsText) {
  unsigned char out[20];
  // The raw form returns the caller's own buffer, so the pointers must be equal.
  EXPECT_EQ(ZEN_LIB::sha1("abc", 3, out), out);
  EXPECT_EQ(Upper(Hex(out, 20)), ZEN_LIB::sha1("abc", 3));
}

TEST(HashLibTest, StreamDigest) {
  std::istringstream empty("");
  // An empty stream gives an empty string, not the SHA-1 of an empty message.
  EXPECT_EQ(ZEN_LIB::GetSha1(empty), "");
  // Longer than one 8192-byte read, not a multiple of 64.
  std::string data = RandomBytes(20000, 3);
  std::istringstream in(data);
  EXPECT_EQ(ZEN_LIB::GetSha1(in), Upper(OpenSslDigest(EVP_sha1(), data)));
}

TEST(HashLibTest, FileDigestThroughNarrowAndWidePaths) {
  test_support::TempDir dir;
  std::string path = dir.File("d\xC3\xBC" "ta.bin");  // "düta.bin"
  std::string data = RandomBytes(5000, 4);
  ASSERT_TRUE(test_support::WriteFile(path, data));
  std::string expected = Upper(OpenSslDigest(EVP_sha1(), data));
  EXPECT_EQ(ZEN_LIB::GetFileSha1(path), expected);
  // Widens the folder path byte by byte, which is correct only while that path is ASCII. The
  // non-ASCII letter is therefore added as a wide literal.
  std::wstring wide(dir.path().begin(), dir.path().end());
  wide += L"/d\u00FCta.bin";
  EXPECT_EQ(ZEN_LIB::GetFileSha1(wide), expected);
  EXPECT_EQ(ZEN_LIB::GetFileSha1(dir.File("missing")), "");
  // The byte 0xFF cannot occur in UTF-8, so the path cannot be converted and the call throws
  // instead of returning an empty string.
  EXPECT_THROW(ZEN_LIB::GetFileSha1(std::string("bad\xFFpath")), std::range_error);
}

TEST(HashLibTest, HexdigestOfAFreshContextIsTheInitialWordsLittleEndian) {
  ZEN_LIB::sha1_ctx ctx;
  ZEN_LIB::zen_sha1_init(&ctx);
  // SHA-1 starts with the word 0x67452301, which appears here as "01234567": the lowest byte of
  // each word is written first.
  EXPECT_EQ(ZEN_LIB::hexdigest(ctx), "0123456789abcdeffedcba9876543210f0e1d2c3");
}

TEST(HashLibTest, SwapUint32Memcpy) {
  const unsigned char src[5] = {1, 2, 3, 4, 5};
  unsigned char dst[8];
  // The filler shows that the zeros expected below are really written. The fifth source byte
  // starts a second word, {5, 0, 0, 0}, which reversed gives {0, 0, 0, 5}.
  std::memset(dst, 0xEE, sizeof(dst));
  EXPECT_EQ(ZEN_LIB::swap_uint32_memcpy(dst, src, 5), dst);
  const unsigned char expected[8] = {4, 3, 2, 1, 0, 0, 0, 5};
  EXPECT_EQ(0, std::memcmp(dst, expected, 8));
}

// The chaining state after `n` bytes, as the part listing writes it.
std::string ChainingState(const std::string& data, size_t n) {
  ZEN_LIB::sha1_ctx ctx;
  ZEN_LIB::zen_sha1_init(&ctx);
  // Takes whole blocks only and adds no padding, so n should be a multiple of 64. The part size
  // used below, 524288, makes 8192 blocks.
  for (size_t at = 0; at + 64 <= n; at += 64) {
    ZEN_LIB::zen_sha1_process_block(ctx.hash, reinterpret_cast<const unsigned char*>(data.data() + at));
  }
  return ZEN_LIB::hexdigest(ctx);
}

TEST(HashLibTest, PartsOfAStream) {
  const uint32_t half = 512 * 1024;
  std::string data = RandomBytes(2 * half, 5);
  std::istringstream in(data);
  std::map<uint64_t, ZEN_LIB::Sha1Part> parts;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  std::string whole =
      ZEN_LIB::GetSha1Parts(in, half, parts, [&](uint64_t total, uint64_t done) { calls.emplace_back(total, done); });
  std::string expected = OpenSslDigest(EVP_sha1(), data);
  EXPECT_EQ(whole, expected);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].start, 0u);
  EXPECT_EQ(parts[0].length, half);
  // The first part holds the state after its own bytes, without padding. The last part, checked
  // below, holds the digest of the whole stream.
  EXPECT_EQ(parts[0].sha1, ChainingState(data, half));
  EXPECT_EQ(parts[half].start, half);
  EXPECT_EQ(parts[half].length, half);
  EXPECT_EQ(parts[half].sha1, expected);
  // Progress reports come as total and then done, once per part: 524288 of 1048576, then all of
  // it.
  std::vector<std::pair<uint64_t, uint64_t>> want = {{2 * half, half}, {2 * half, 2 * half}};
  EXPECT_EQ(calls, want);
}

// An empty message given as a null pointer is the empty message.
TEST(HashLibTest, EmptyMessageAsNullPointer) {
  unsigned char md5[16];
  EXPECT_EQ(Hex(ZEN_LIB::md5(nullptr, 0, md5), 16), OpenSslDigest(EVP_md5(), ""));
  EXPECT_EQ(ZEN_LIB::sha1(nullptr, 0), Upper(OpenSslDigest(EVP_sha1(), "")));
  ZEN_LIB::SHA256 sha256;
  sha256.Init();
  sha256.Update(nullptr, 0);
  unsigned char digest[ZEN_LIB::SHA256::kDigestSize];
  sha256.Final(digest);
  EXPECT_EQ(Hex(digest, sizeof(digest)), OpenSslDigest(EVP_sha256(), ""));
}

TEST(HashLibTest, PartsOfShortEmptyAndMissingSources) {
  std::string data = RandomBytes(1000, 6);
  std::istringstream in(data);
  std::map<uint64_t, ZEN_LIB::Sha1Part> parts;
  // A part size above the data length gives a single part of 1000 bytes, and a null progress
  // callback is accepted.
  EXPECT_EQ(ZEN_LIB::GetSha1Parts(in, 4096, parts, nullptr), OpenSslDigest(EVP_sha1(), data));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].length, 1000u);
  EXPECT_EQ(parts[0].sha1, OpenSslDigest(EVP_sha1(), data));

  std::map<uint64_t, ZEN_LIB::Sha1Part> untouched;
  std::istringstream empty("");
  EXPECT_EQ(ZEN_LIB::GetSha1Parts(empty, 64, untouched, nullptr), "");
  EXPECT_EQ(ZEN_LIB::GetSha1Parts(std::string("/nonexistent/file"), 64, untouched, nullptr), "");
  // Neither an empty stream nor a missing file may add a part, and the next call relies on the map
  // still being empty.
  EXPECT_TRUE(untouched.empty());

  test_support::TempDir dir;
  ASSERT_TRUE(test_support::WriteFile(dir.File("f"), data));
  int progress_calls = 0;
  EXPECT_EQ(ZEN_LIB::GetSha1Parts(dir.File("f"), 256, untouched, [&](uint64_t, uint64_t) { ++progress_calls; }),
            OpenSslDigest(EVP_sha1(), data));
  // 1000 bytes in parts of 256 give three full parts and one of 232, with one progress call for
  // each.
  EXPECT_EQ(untouched.size(), 4u);
  EXPECT_EQ(progress_calls, 4);
}

}  // namespace
