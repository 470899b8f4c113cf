// Which addresses are web pages', as libcurl reads them.

#include <gtest/gtest.h>

#include "CRWebAddress.h"

namespace {

TEST(CRWebAddress, OnlyHttpAndHttpsInAnyCaseAreWebPages) {
  struct Case {
    const char* address;
    bool webPage;
    const char* scheme;  // "" when libcurl reads no URL
  };
  const Case cases[] = {
      {"https://a.example/p%20q?x=1#f", true, "https"},
      {"http://a.example", true, "http"},
      {"HTTPS://A.example/Page", true, "https"},
      {"HtTp://a.example:8080/", true, "http"},
      {"file:///etc/passwd", false, "file"},
      {"FILE:/etc/passwd", false, "file"},
      {"orbion-launcher://run?game=1", false, "orbion-launcher"},
      {"ftp://a.example/x", false, "ftp"},
      {"javascript:alert(1)", false, ""},
      {"mailto:someone@example.invalid", false, ""},
      {"https:a.example", false, ""},  // no "//": no web address
      {"a.example/page", false, ""},
      {"--help", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    const CRWebAddressCheck check = CRCheckWebAddress(c.address);
    EXPECT_EQ(check.webPage, c.webPage) << c.address;
    EXPECT_EQ(check.scheme, c.scheme) << c.address;
    EXPECT_EQ(check.problem.empty(), *c.scheme != '\0') << c.address << ": " << check.problem;
  }
}

}  // namespace
