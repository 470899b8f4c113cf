/*
 * Pins down how URLs are taken apart and put together again, mostly through tables of inputs and
 * expected results. Host and port reading covers malformed URLs, while the query functions are
 * plain text operations on the '?' and '&' separators. Splitting keeps empty parameters and
 * formatting drops them, so the two are not exact inverses.
 */
#include "url_functions.h"

#include <gtest/gtest.h>

namespace orbion_mac::modules {
namespace {

// The host libcurl connects to for the URL: after credentials, before a
// port, an IPv6 address whole, and nothing for a URL it cannot read.
TEST(UrlFunctionsTest, GetHostOnly) {
  // The host keeps its capitals, and text without a scheme still yields one: "srv/a" gives "srv".
  struct Case {
    std::string url;
    std::string host;
  } cases[] = {
      {"HTTPS://Srv:443/a", "Srv"},
      {"https://Cdn.Example.com/d/a.bin?x=1", "Cdn.Example.com"},
      {"http://h1/d/a.bin", "h1"},
      {"http://127.0.0.1:8080/f", "127.0.0.1"},
      {"srv/a", "srv"},
      {"h1", "h1"},
      {"https://host", "host"},
      // A scheme further on names no host of this URL.
      {"http://a.example/mirror/https://b.example/x", "a.example"},
      {"https://a.example/mirror/http://b.example/x", "a.example"},
      {"srv/mirror/https://b.example/x", "srv"},
      {"https://user:pw@b.example/x", "b.example"},
      {"https://[::1]:8443/x", "[::1]"},
      {"https://a.example\\@b.example/x", "b.example"},
      {"xx:abcdefg/http://", ""},
      {"http://a\\b/c", ""},
      {"https://h:99999/x", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetHostOnly(c.url), c.host) << c.url;
}

TEST(UrlFunctionsTest, ParseUrlParts) {
  struct Case {
    std::string url;
    bool read;
    std::string scheme, host, port;
  } cases[] = {
      {"HTTPS://Srv:443/a", true, "https", "Srv", ""},
      {"https://Srv:8443/a", true, "https", "Srv", "8443"},
      {"http://127.0.0.1:80/f", true, "http", "127.0.0.1", ""},
      {"http://127.0.0.1:8080/f", true, "http", "127.0.0.1", "8080"},
      {"https://user:pw@[::1]:8443/x", true, "https", "[::1]", "8443"},
      {"h1/d/a.bin", true, "http", "h1", ""},
      {"http://a b/c", false, "", "", ""},
      {"https://", false, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<UrlParts> parts = ParseUrlParts(c.url, &error);
    ASSERT_EQ(parts.has_value(), c.read) << c.url;
    // A URL that cannot be read must leave a reason in the error text; skipping the rest keeps the
    // empty optional from being dereferenced.
    if (!parts) {
      EXPECT_FALSE(error.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
  }
}

// Only the first match changes, so "a-b-c" becomes "a+b-c". An empty search text matches at
// position 0, which puts the replacement in front.
TEST(UrlFunctionsTest, StringFirstReplace) {
  struct Case {
    std::string text, from, to, result;
  } cases[] = {
      {"a-b-c", "-", "+", "a+b-c"},
      {"abc", "x", "y", "abc"},
      {"abc", "", ">", ">abc"},
      {"/d/a.bin", "/d/a.bin", "/d/b.bin", "/d/b.bin"},
  };
  // Copies the row, because the replacement edits its text in place.
  for (Case c : cases) {
    string_first_replace(c.text, c.from, c.to);
    EXPECT_EQ(c.text, c.result);
  }
}

// The number of pieces is one more than the number of separators, so even empty text gives one
// empty piece.
TEST(UrlFunctionsTest, SplitKeepsEmptyPieces) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a&&b", {"a", "", "b"}},
      {"a&", {"a", ""}},
      {"&a", {"", "a"}},
      {"abc", {"abc"}},
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.text, "&"), c.pieces) << c.text;
  // A longer separator is matched as a whole; splitting at each ':' would leave an empty piece in
  // the middle.
  EXPECT_EQ(Split("a::b", "::"), (std::vector<std::string>{"a", "b"}));
}

// The fragment is not cut off: "#f" stays attached to the last parameter.
TEST(UrlFunctionsTest, ParseUriAndPath) {
  UriInfo info;
  ParseUri("http://h/p?t=1&&s=2#f", info);
  EXPECT_EQ(info.url_path, "http://h/p");
  EXPECT_EQ(info.params, (std::vector<std::string>{"t=1", "", "s=2#f"}));
  // Reuses the filled record on purpose: parameters of the earlier URL must not survive.
  ParseUri("http://h/p", info);
  EXPECT_EQ(info.url_path, "http://h/p");
  EXPECT_TRUE(info.params.empty());
  EXPECT_EQ(GetUriPath("http://h/p?q?r"), "http://h/p");
  EXPECT_EQ(GetUriPath("http://h/p"), "http://h/p");
}

TEST(UrlFunctionsTest, FormatUriParamSkipsEmptyOnes) {
  struct Case {
    std::vector<std::string> params;
    std::string appended;
  } cases[] = {
      {{"", "x=1", "y=2"}, "?x=1&y=2"},
      {{}, ""},
      {{"", ""}, ""},
      {{"a"}, "?a"},
  };
  for (const Case& c : cases) {
    // Starts with text already in place, since the parameters are appended to it.
    std::string out = "u";
    FormatUriParam(out, c.params);
    EXPECT_EQ(out, "u" + c.appended);
  }
}

// The suffix is matched without regard to case and returned in lower case; other endings give an
// empty string.
TEST(UrlFunctionsTest, InstallerSuffixes) {
  struct Case {
    std::string url, suffix;
  } cases[] = {
      {"http://h/setup.Exe", ".exe"},
      {"http://h/SETUP.EXE", ".exe"},
      {"http://h/files.list", ".list"},
      {"http://h/a.zip", ""},
      {"http://h/a.001", ""},
      {"http://example.com/noext", ""},
      {"noext", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetBrinSetupFileSuffix(c.url), c.suffix) << c.url;
}

}  // namespace
}  // namespace orbion_mac::modules
