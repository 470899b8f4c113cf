/*
 * Checks base64 coding through two interfaces, one working on std::string and one handing out raw
 * arrays, plus two string-copy helpers. Small wrappers turn the array results into strings, so
 * both interfaces can be compared against the same tables. The tables fix how each decoder treats
 * padding, foreign characters and incomplete groups, on which the two differ.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Encode(const std::string& s) {
  return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned>(s.size()));
}

std::string ArrayEncode(const std::string& s) {
  // The array form hands over a buffer that the caller frees with delete[], hence the unique_ptr
  // to an array. The return below reads up to the terminating zero.
  std::unique_ptr<char[]> out(base64Encode(s.data(), static_cast<unsigned>(s.size())));
  return out.get();
}

std::string ArrayDecode(const char* text, bool trim) {
  // A nonsense start value, so a decoder that left size unset would give a string of the wrong
  // length.
  unsigned int size = 12345;
  std::unique_ptr<unsigned char[]> out(base64Decode(text, size, trim));
  return std::string(reinterpret_cast<const char*>(out.get()), size);
}

TEST(Base64Test, EncodeBothInterfaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Encode(in), out) << in;
    EXPECT_EQ(ArrayEncode(in), out) << in;
  }
  EXPECT_EQ(base64Encode(nullptr, 3), nullptr);
}

TEST(Base64Test, StringDecodeStopsAtTheFirstForeignCharacter) {
  // In "YW*j" two characters precede the star; their 12 bits hold one whole byte, "a". The lone Z
  // in "YWJjZ" carries only 6 bits and gives nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"YWJj", "abc"}, {"YWI=", "ab"},   {"YQ==", "a"},       {"YW*j", "a"},
      {"YWJjZ", "abc"}, {"", ""},        {"YWJj\nYWJj", "abc"}, {"AP/+", std::string("\x00\xff\xfe", 3)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_decode(in), out) << in;
}

TEST(Base64Test, ArrayDecode) {
  struct Case {
    const char* text;
    bool trim;
    std::string out;
  };
  // For "YW*j" the six-bit values are 24, 22, 0 and 35, which pack into the bytes 0x61, 0x60 and
  // 0x23.
  const Case cases[] = {
      {"YQ==", true, "a"},
      {"YQ==", false, "a"},
      {"AAAA", true, ""},
      {"AAAA", false, std::string(3, '\0')},
      {"YWJjZA", true, "abc"},  // the incomplete last group is ignored
      {"==", true, ""},
      {"", true, ""},
      {"YW*j", false, std::string("a`\x23", 3)},  // '*' counts as zero bits
      {"YWIA", true, "ab"},                        // every trailing zero is trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(ArrayDecode(c.text, c.trim), c.out) << c.text << " trim=" << c.trim;
}

TEST(Base64Test, RoundTripOfRandomBytes) {
  std::mt19937 gen(1);
  for (size_t n = 0; n < 100; ++n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    EXPECT_EQ(base64_decode(Encode(s)), s);
    // Trimming stays off because random data may itself end in zero bytes.
    EXPECT_EQ(ArrayDecode(ArrayEncode(s).c_str(), false), s);
  }
}

// Decoding from several threads at once needs no set-up step.
TEST(Base64Test, ConcurrentFirstDecodes) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed;
    // i is copied because the loop goes on changing it.
    threads.emplace_back([&, i] { results[i] = ArrayDecode("aGVsbG8gd29ybGQ=", true); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "hello world");
}

TEST(Base64Test, StrDup) {
  std::unique_ptr<char[]> copy(strDup("abc"));
  EXPECT_STREQ(copy.get(), "abc");
  std::unique_ptr<char[]> zeros(strDupSize("abc"));
  // Room for the three characters and the terminator, all zero: the text itself is not copied.
  EXPECT_EQ(std::string(zeros.get(), 4), std::string(4, '\0'));
  EXPECT_EQ(strDup(nullptr), nullptr);
  EXPECT_EQ(strDupSize(nullptr), nullptr);
}

}  // namespace
