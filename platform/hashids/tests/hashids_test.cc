// Our Hashids layer against texts made by python3-hashids: the committed
// vectors, and a fresh comparison over many numbers, salts and alphabets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hashids.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace {

using hashidsxx::Hashids;

// The entries included into kVectors fill these fields in declaration order, so reordering them
// here means changing those entries too.
struct Vector {
  const char* salt;
  std::size_t min_length;
  const char* alphabet;
  std::vector<uint64_t> numbers;
  const char* text;
};

const Vector kVectors[] = {
#include "hashids_vectors.inc"
};

TEST(HashidsTest, DecodesAndEncodesTheReferenceVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(std::string(v.salt) + " / " + v.text);
    Hashids hashids(v.salt, v.min_length, v.alphabet);
    // An invalid object gives empty results for every input, so the test stops here instead of
    // reporting a mismatch for each text.
    ASSERT_TRUE(hashids.valid());
    EXPECT_EQ(hashids.decode(v.text), v.numbers);
    EXPECT_EQ(hashids.encode(v.numbers), v.text);
  }
}

TEST(HashidsTest, TextsThatEncodeNothingDecodeToAnEmptyList) {
  Hashids hashids("Orb1onSa1t7", 0, Hashids::kDefaultAlphabet);
  const Hashids other_salt("another salt", 0, Hashids::kDefaultAlphabet);
  struct Case {
    const char* name;
    std::string text;
  };
  // decode refuses texts at different points: a separator at the end leaves an empty last piece, a
  // character outside the alphabet fails in Unhash, and a text that parses under the wrong salt
  // fails when its numbers are encoded again and compared.
  const Case cases[] = {
      {"empty", ""},
      {"a character outside the alphabet", "wZ-a"},
      {"a space", "wZ a"},
      {"a text of another salt", other_salt.encode({48213})},
      {"one character changed", "wZJb"},
      {"a separator at the end", "wZJac"},
      {"only a guard", "q"},
      {"a number beyond 64 bits", "PGl9QwDVQBPrGG"},
      {"far beyond 64 bits", std::string(40, 'z')},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(hashids.decode(c.text).empty()) << c.name;
  }
}

TEST(HashidsTest, AlphabetsTooSmallOrWithSpacesOrNulBytesAreRefused) {
  struct Case {
    const char* name;
    std::string alphabet;
    bool valid;
  };
  // Repeats are dropped before counting: the second alphabet has 18 characters but 16 distinct
  // ones, just enough. Those with a space or a NUL byte have 18 distinct ones, so that character
  // refuses them, not the count. The explicit length 18 keeps std::string from ending at the NUL
  // byte.
  const Case cases[] = {
      {"15 distinct characters", "abcdefghijklmno", false},
      {"16 characters, repeated ones dropped", "aabcdefghijklmnopp", true},
      {"a space", "abcdefghijklmnop q", false},
      {"a NUL byte", std::string("abcdefghijklmnop\0q", 18), false},
      {"the default", Hashids::kDefaultAlphabet, true},
  };
  for (const Case& c : cases) {
    Hashids hashids("salt", 0, c.alphabet);
    EXPECT_EQ(hashids.valid(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_TRUE(hashids.decode("abc").empty()) << c.name;
      EXPECT_TRUE(hashids.encode({1}).empty()) << c.name;
    }
  }
}

// Many random inputs, encoded by python3-hashids now and decoded here.
TEST(HashidsTest, AgreesWithTheReferenceImplementationOnRandomInputs) {
  struct Setting {
    std::string salt;
    std::size_t min_length;
    std::string alphabet;
  };
  // The empty salt leaves the constructor's shuffles without effect, length 20 puts guards and
  // padding around short texts, and length 3 gives a two-character text a leading guard only. The
  // last alphabet holds all 14 separator characters and 10 digits, of which one becomes the guard
  // and 9 remain.
  const std::vector<Setting> settings = {
      {"Orb1onSa1t7", 0, Hashids::kDefaultAlphabet},
      {"", 0, Hashids::kDefaultAlphabet},
      {"x", 20, Hashids::kDefaultAlphabet},
      {"~!@#$%^&*()_+{}|:<>?", 3, "0123456789abcdefghijABCDEFGHIJ"},
      {"Orb1onSa1t7", 0, "cfhistuCFHISTU0123456789"},
  };
  std::mt19937_64 random(20240611);
  std::vector<std::vector<uint64_t>> lists;
  for (int i = 0; i < 60; ++i) {
    std::vector<uint64_t> numbers;
    int count = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < count; ++k) {
      int bits = static_cast<int>(random() % 65);
      // The width varies so that small and large numbers both occur: 3 bits give the mask 7 and
      // numbers from 0 to 7. Width 64 is handled apart because shifting a 64-bit value by 64 is
      // undefined.
      numbers.push_back(bits == 64 ? random() : random() & ((uint64_t{1} << bits) - 1));
    }
    lists.push_back(numbers);
  }

  test_support::TempDir dir("hashids");
  std::ostringstream script;
  script << "import hashids\n";
  for (std::size_t s = 0; s < settings.size(); ++s) {
    script << "h = hashids.Hashids(salt=" << std::quoted(settings[s].salt) << ", min_length="
           << settings[s].min_length << ", alphabet=" << std::quoted(settings[s].alphabet) << ")\n";
    for (const auto& numbers : lists) {
      script << "print(h.encode(";
      for (uint64_t n : numbers) script << n << ",";
      script << "))\n";
    }
  }
  ASSERT_TRUE(test_support::WriteFile(dir.File("make.py"), script.str()));
  test_support::ChildProcess python({"/usr/bin/python3", dir.File("make.py")}, dir.File("out"), dir.File("err"));
  ASSERT_TRUE(test_support::ExitedWith(python.Wait(std::chrono::seconds(60)), 0))
      << "python3-hashids is needed (scripts/setup.sh installs it): " << test_support::ReadFile(dir.File("err"));

  std::istringstream out(test_support::ReadFile(dir.File("out")));
  for (const Setting& setting : settings) {
    Hashids hashids(setting.salt, setting.min_length, setting.alphabet);
    // The script prints one line for each setting and list in this same nesting, 5 times 60 lines,
    // so both pairs of loops must keep the same order.
    for (const auto& numbers : lists) {
      std::string text;
      ASSERT_TRUE(std::getline(out, text));
      EXPECT_EQ(hashids.decode(text), numbers) << setting.salt << " " << text;
      EXPECT_EQ(hashids.encode(numbers), text) << setting.salt;
    }
  }
}

}  // namespace
