// What the debug lines show of secrets: names that mark one, addresses with
// credentials or secret query members, header fields, stored values, a
// strategy's keys.
#include "kravik/krv_log_masking.h"

#include <gtest/gtest.h>

namespace kravik {
namespace {

using orbion_platform::plist::Value;

TEST(KRVLogMasking, AddressesShowNoCredentialsOrSecretMembers) {
  const std::string aid = "aid=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  struct {
    std::string url, shown;
  } cases[] = {
      {"https://report.invalid/analytics/qsvsync?" + aid, "https://report.invalid/analytics/qsvsync?" + aid},
      {"https://user:pa55@report.invalid/analytics/qsvsync?" + aid,
       "https://" + KRVSecretSummary("user:pa55") + "@report.invalid/analytics/qsvsync?" + aid},
      {"https://report.invalid/q?" + aid + "&token=t0k&key=k3y#top",
       "https://report.invalid/q?" + aid + "&token=" + KRVSecretSummary("t0k") + "&key=" + KRVSecretSummary("k3y") +
           "#top"},
      {"https://report.invalid/a@b", "https://report.invalid/a@b"},  // no credentials: "@" in the path
  };
  for (const auto& c : cases) EXPECT_EQ(KRVLoggableUrl(c.url), c.shown) << c.url;
  EXPECT_EQ(KRVSecretSummary(""), "<secret: 0 bytes>");
  const std::string summary = KRVSecretSummary("user:pa55");
  EXPECT_EQ(summary.substr(0, 23), "<secret: 9 bytes, sha1 ");
  EXPECT_EQ(summary.size(), 23u + 8 + 1) << summary;
}

TEST(KRVLogMasking, SecretNamesHideTheirValuesAndBuffersShowOnlyTheirSize) {
  for (const char* name : {"Authorization", "Set-Cookie", "refreshToken", "st_key", "key", "encKey", "x-api-key"}) {
    EXPECT_TRUE(KRVIsSecretName(name)) << name;
  }
  for (const char* name : {"Kravik-Version", "nstat", "com.brinmoor.kravik.launchtimeKey", "monkey", "aid"}) {
    EXPECT_FALSE(KRVIsSecretName(name)) << name;
  }
  EXPECT_EQ(KRVLoggableHeaders({{"Kravik-Version", "kravik/1"}, {"Set-Cookie", "s=1"}}),
            "Kravik-Version: kravik/1\nSet-Cookie: " + KRVSecretSummary("s=1") + "\n");
  const Value stored(Value::Dictionary{{"token", Value("t")},
                                       {"list", Value(Value::Array{Value(Value::Data{1, 2})})},
                                       {"n", Value(3)}});
  EXPECT_EQ(KRVLoggableValue("session", stored), "{\"list\": [" + KRVDataSummary(std::string("\x01\x02", 2)) +
                                                     "], \"n\": 3, \"token\": " + KRVSecretSummary("t") + "}");
  EXPECT_EQ(KRVLoggableValue("authToken", Value(7)), KRVSecretSummary("7"));
  EXPECT_EQ(KRVLoggableValue("version", Value("1.0")), "\"1.0\"");

  KRVQsvStrategy strategy;
  strategy.url = "http://report.invalid/analytics/qsvsync";
  strategy.security = KRVQsvSecurity();
  strategy.security->encKey = "&~$P=P$?";
  strategy.security->encPubKey = "Q[%T%T%]";
  const std::string shown = KRVLoggableStrategy(strategy);
  EXPECT_EQ(shown.find("&~$P=P$?"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Q[%T%T%]"), std::string::npos) << shown;
  EXPECT_NE(shown.find(KRVSecretSummary("&~$P=P$?")), std::string::npos) << shown;
  EXPECT_NE(shown.find(strategy.url), std::string::npos) << shown;
}

}  // namespace
}  // namespace kravik
