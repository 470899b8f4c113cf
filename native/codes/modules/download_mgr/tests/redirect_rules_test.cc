#include "redirect_rules.h"

#include <gtest/gtest.h>

#include <random>

namespace orbion_mac::modules {
namespace {

// Compares every pair of positions, keeping a stretch only when strictly
// longer: the reference the fast search must agree with.
SharedStretch BruteForceStretch(const std::string& f, const std::string& t) {
  SharedStretch best;
  for (size_t i = 0; i < f.size(); ++i) {
    for (size_t j = 0; j < t.size(); ++j) {
      int32_t k = 0;
      while (i + k < f.size() && j + k < t.size() && f[i + k] == t[j + k]) ++k;
      if (k > best.length) best = SharedStretch{k, static_cast<int32_t>(i), static_cast<int32_t>(j)};
    }
  }
  return best;
}

TEST(RedirectRulesTest, LongestSharedStretchCases) {
  struct Case {
    std::string from, to;
    int32_t length, from_offset, to_offset;
  } cases[] = {
      {"h1/d/a.bin", "h2/x/d/a.bin", 8, 2, 4},
      {"", "abc", 0, 0, 0},
      {"abc", "", 0, 0, 0},
      {"abc", "xyz", 0, 0, 0},
      // Equally long stretches: the smallest source position, then target.
      {"abXab", "ab", 2, 0, 0},
      {"ab", "xabab", 2, 0, 1},
      {"aaaa", "aa", 2, 0, 0},
  };
  for (const Case& c : cases) {
    SharedStretch s = LongestSharedStretch(c.from, c.to);
    EXPECT_EQ(s.length, c.length) << c.from << " / " << c.to;
    EXPECT_EQ(s.from_offset, c.from_offset) << c.from << " / " << c.to;
    EXPECT_EQ(s.to_offset, c.to_offset) << c.from << " / " << c.to;
  }
}

TEST(RedirectRulesTest, LongestSharedStretchAgreesWithPairwiseSearch) {
  std::mt19937 gen(7);
  for (int round = 0; round < 2000; ++round) {
    // A small alphabet makes many ties and repeats.
    auto text = [&](size_t max) {
      std::string s(gen() % (max + 1), 'a');
      for (char& ch : s) ch = static_cast<char>('a' + gen() % 3);
      return s;
    };
    std::string f = text(24);
    std::string t = text(24);
    SharedStretch fast = LongestSharedStretch(f, t);
    SharedStretch slow = BruteForceStretch(f, t);
    ASSERT_EQ(fast.length, slow.length) << f << " / " << t;
    ASSERT_EQ(fast.from_offset, slow.from_offset) << f << " / " << t;
    ASSERT_EQ(fast.to_offset, slow.to_offset) << f << " / " << t;
  }
}

TEST(RedirectRulesTest, RecordOfARedirect) {
  RedirectInfo info = MakeRedirectInfo("h1/d/a.bin?t=1", "h2/x/d/a.bin?t=1&s=2");
  EXPECT_EQ(info.equal_length, 8);
  EXPECT_EQ(info.from_offset, 2);
  EXPECT_EQ(info.to_offset, 4);
  EXPECT_EQ(info.url_to, "h2/x/d/a.bin");
  EXPECT_EQ(info.equal_str, "/d/a.bin");
  EXPECT_EQ(info.params_from, (std::vector<std::string>{"t=1"}));
  EXPECT_EQ(info.params_to, (std::vector<std::string>{"s=2"}));
  EXPECT_EQ(info.redirect_bytes, 0u);
}

TEST(RedirectRulesTest, Rewrites) {
  const RedirectInfo plain = MakeRedirectInfo("h1/d/a.bin", "h2/x/d/a.bin");
  const RedirectInfo with_params = MakeRedirectInfo("h1/d/a.bin?t=1", "h2/x/d/a.bin?t=1&s=2");
  RedirectInfo long_param = MakeRedirectInfo("h1/d/a.bin", "h2/x/d/a.bin?p=" + std::string(2000, 'v'));
  RedirectInfo exactly_limit = MakeRedirectInfo("h1/d/a.bin", "h2/x/d/a.bin?" + std::string(2000, 'v'));
  // Same scheme and host: the longest stretch is the head of the URL, which
  // describes no rewrite.
  RedirectInfo same_host = MakeRedirectInfo("http://127.0.0.1:80/d/a.bin", "http://127.0.0.1:80/cdn/x/a.bin");
  RedirectInfo nothing_shared = MakeRedirectInfo("abc", "xyz");
  struct Case {
    const RedirectInfo* info;
    std::string url;
    RewriteRefusal refusal;
    std::string out;
  } cases[] = {
      {&plain, "h1/d/b.bin", RewriteRefusal::kNone, "h2/x/d/b.bin"},
      {&plain, "h1/d/a.bin", RewriteRefusal::kNone, "h2/x/d/a.bin"},
      // The asked URL's query is replaced by the record's parameters.
      {&with_params, "h1/d/b.bin?q=9", RewriteRefusal::kNone, "h2/x/d/b.bin?s=2&t=1"},
      {&plain, "h1", RewriteRefusal::kOffsetOutsideUrl, ""},
      {&long_param, "h1/d/a.bin", RewriteRefusal::kParamTooLong, ""},
      {&exactly_limit, "h1/d/a.bin", RewriteRefusal::kNone, "h2/x/d/a.bin?" + std::string(2000, 'v')},
      {&same_host, "http://127.0.0.1:80/d/a.bin", RewriteRefusal::kStretchNotAtEnd, ""},
      {&nothing_shared, "abc", RewriteRefusal::kNoSharedStretch, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RewriteUrl(*c.info, c.url, &out), c.refusal) << c.url;
    EXPECT_EQ(out, c.out) << c.url;
  }
}

// The key follows the scheme a URL begins with: an https URL never shares
// a record with one fetched in clear, whatever its path or query holds.
TEST(RedirectRulesTest, Keys) {
  struct Case {
    std::string url, host_key, full_key;
  } cases[] = {
      {"https://Cdn.example.com/d/a.bin?x=1", "Cdn.example.com", "Cdn.example.com"},
      {"http://cdn.example.com/d/a.bin", "cdn.example.comhttp:", "cdn.example.comhttp:"},
      {"https://h/setup.EXE?x=1", "h", "https://h/setup.EXE"},
      {"http://h/pkg/files.list", "hhttp:", "http://h/pkg/files.list"},
      // "http://" further on in an https URL.
      {"https://dl.example.com/mirror/http://origin.example.org/game.bin", "dl.example.com", "dl.example.com"},
      {"https://dl.example.com/get?from=http://origin.example.org/game.bin", "dl.example.com", "dl.example.com"},
      {"https://dl.example.com:8443/mirror/http://o.example.org/setup.exe", "dl.example.com:8443",
       "https://dl.example.com:8443/mirror/http://o.example.org/setup.exe"},
      // Schemes in capitals.
      {"HTTPS://Cdn.example.com/d/a.bin", "Cdn.example.com", "Cdn.example.com"},
      {"HTTP://cdn.example.com/d/a.bin", "cdn.example.comhttp:", "cdn.example.comhttp:"},
      {"Http://cdn.example.com/d/a.bin", "cdn.example.comhttp:", "cdn.example.comhttp:"},
      // Without a scheme the transfer goes in clear.
      {"h1/d/a.bin", "h1http:", "h1http:"},
      // The host and port a transfer connects to, as libcurl reads the URL:
      // not the user of its credentials, an IPv6 address whole, another
      // port apart, and no key at all for a URL it cannot read.
      {"https://user:pw@b.example/d/a.bin", "b.example", "b.example"},
      {"https://[::1]/d/a.bin", "[::1]", "[::1]"},
      {"https://[::1]:8443/d/a.bin", "[::1]:8443", "[::1]:8443"},
      {"http://h:8080/d/a.bin", "h:8080http:", "h:8080http:"},
      {"https://h:443/d/a.bin", "h", "h"},
      {"https://a.example\\@b.example/d/a.bin", "b.example", "b.example"},
      {"http://a\\b/setup.exe", "", ""},
      {"https://h:99999/d/a.bin", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedirectHostKey(c.url), c.host_key) << c.url;
    EXPECT_EQ(RedirectFullKey(c.url), c.full_key) << c.url;
  }
}

}  // namespace
}  // namespace orbion_mac::modules
