// The order of update versions: one chain of readable versions in order,
// the equal spellings, and the texts refused (those that used to compare as
// text and put an older bundle above a newer one among them).

#include <gtest/gtest.h>

#include "version_order.h"

namespace {

using orbion_platform::updater::CompareVersions;
using orbion_platform::updater::IsReadableVersion;

int Sign(int c) { return (c > 0) - (c < 0); }

TEST(VersionOrder, AChainInOrderComparesAsItsPlacesInEveryPair) {
  // Every pair of this list is compared, so the order is checked to be
  // total and transitive over it, not only between neighbours.
  const char* const chain[] = {
      "0", "0.0.1", "0.9",
      // Pre-releases of 1.0.0: numeric labels first, then Semantic
      // Versioning's own example.
      "1.0.0-0", "1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
      "1.0.1", "1.2.3-rc1", "1.2.3", "1.9", "1.10", "2.0.0-rc.1", "2.0", "2.0.1",
      "9", "9.0.1", "10", "10.0.0.1", "99999999999999999999.1",
  };
  const size_t n = std::size(chain);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const std::optional<int> c = CompareVersions(chain[i], chain[j]);
      ASSERT_TRUE(c.has_value()) << chain[i] << " vs " << chain[j];
      EXPECT_EQ(Sign(*c), i < j ? -1 : (i == j ? 0 : 1)) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(VersionOrder, MissingReleaseNumbersCountAsZero) {
  const std::pair<const char*, const char*> equal[] = {
      {"1.2", "1.2.0"}, {"1", "1.0.0"}, {"0", "0.0"}, {"1.0-rc.1", "1.0.0-rc.1"}, {"2.0.0", "2.0.0.0.0"}};
  for (const auto& [a, b] : equal) {
    EXPECT_EQ(CompareVersions(a, b), 0) << a << " vs " << b;
    EXPECT_EQ(CompareVersions(b, a), 0) << b << " vs " << a;
  }
}

TEST(VersionOrder, TextsOutsideTheFormAreRefusedNotGuessed) {
  struct Case {
    const char* a;
    const char* b;
  };
  // The first of each pair cannot be read; the second can. The first five
  // compared as text once: "1.9a" > "1.10", "2.0b1" > "2.0.1", "v1.0" >
  // "9.0", and 9 < 10 < "10a" < 9 went round in a circle.
  const Case cases[] = {
      {"1.9a", "1.10"},     {"2.0b1", "2.0.1"},  {"v1.0", "9.0"},
      {"10a", "10"},        {"10a", "9"},        {"", "0"},
      {"1..2", "1.2"},      {".1", "0.1"},       {"1.", "1"},
      {"01", "1"},          {"1.02", "1.2"},     {"1.0-", "1.0"},
      {"1.0-rc..1", "1.0"}, {"1.0-01", "1.0"},   {"1.0+build.5", "1.0"},
      {" 1.0", "1.0"},      {"1.0 ", "1.0"},     {"1.0-rc_1", "1.0"},
      {"-1", "1"},          {"1,0", "1.0"},      {"1.0-b\xc3\xa9ta", "1.0"},
      {"V2", "2"},          {"1.0.0-", "1.0.0"}, {"+1", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IsReadableVersion(c.a)) << c.a;
    EXPECT_TRUE(IsReadableVersion(c.b)) << c.b;
    EXPECT_EQ(CompareVersions(c.a, c.b), std::nullopt) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), std::nullopt) << c.b << " vs " << c.a;
    EXPECT_EQ(CompareVersions(c.a, c.a), std::nullopt) << c.a << " vs itself";
  }
  // A hyphen inside a pre-release label is part of it.
  EXPECT_TRUE(IsReadableVersion("1.0.0-x-y-z.--"));
  EXPECT_EQ(Sign(*CompareVersions("1.2.3-rc1", "1.2.3")), -1) << "read, and below its release";
}

}  // namespace
