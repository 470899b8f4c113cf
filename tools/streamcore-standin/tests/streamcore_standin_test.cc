// The stand-in's own rules: the ticket form it mints and the SDK stand-in
// checks (from a table of forged and damaged tickets), and its scenario.
// Its socket dialogue is tested through the plug-in program's bridge.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"
#include "standin_jwt.h"

namespace {

using standin::Base64UrlEncode;
using standin::IsStandinJwt;
using standin::MintStandinJwt;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

TEST(StandinJwt, OnlyTheMintedFormPasses) {
  const std::string good = MintStandinJwt("road-ticket", 1001, 1700000000, 3600);
  EXPECT_TRUE(IsStandinJwt(good));
  EXPECT_TRUE(IsStandinJwt(MintStandinJwt("x", 0, 0, 1)));
  EXPECT_EQ(good.find("road-ticket"), std::string::npos) << "the platform ticket is not in the token";

  const std::string header = good.substr(0, good.find('.'));
  const std::string signature = good.substr(good.rfind('.') + 1);
  auto with_claims = [&](const std::string& claims) {
    return header + "." + Base64UrlEncode(claims) + "." + signature;
  };
  const std::string bad[] = {
      "",
      "road-ticket",
      "a.b",
      good + ".x",
      good.substr(0, good.rfind('.')),  // no signature
      good.substr(0, good.rfind('.') + 1) + Base64UrlEncode("short"),
      Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + good.substr(good.find('.')),
      with_claims(R"({"iss":"someone","sub":"ab","gid":"1","iat":1,"exp":2})"),
      with_claims(R"({"iss":"streamcore-standin","sub":"","gid":"1","iat":1,"exp":2})"),
      with_claims(R"({"iss":"streamcore-standin","sub":"ab","gid":"1","iat":2,"exp":2})"),
      with_claims(R"({"iss":"streamcore-standin","sub":"ab","iat":1,"exp":2})"),
      with_claims("not json"),
      Replace(good, "-", "+"),  // the standard alphabet is not base64url
  };
  for (const auto& token : bad) EXPECT_FALSE(IsStandinJwt(token)) << token;
  EXPECT_TRUE(IsStandinJwt(with_claims(R"({"iss":"streamcore-standin","sub":"ab","gid":"1","iat":1,"exp":2})")));
}

TEST(StandinJwt, Base64UrlRoundTrips) {
  for (const std::string& bytes :
       std::vector<std::string>{"", "f", "fo", "foo", "\xff\xfe\xfd", std::string("\0\x01", 2)}) {
    std::string back;
    ASSERT_TRUE(standin::Base64UrlDecode(Base64UrlEncode(bytes), &back));
    EXPECT_EQ(back, bytes);
  }
  std::string out;
  EXPECT_FALSE(standin::Base64UrlDecode("a", &out));
  EXPECT_FALSE(standin::Base64UrlDecode("ab==", &out));
  EXPECT_FALSE(standin::Base64UrlDecode("a/b+", &out));
}

TEST(StreamcoreScenario, SectionsAndErrors) {
  std::string error;
  auto s = streamcore_standin::ParseScenario(
      R"({"initialize": 2, "launch_request_result": 1, "ticket": {"code": 3, "result": 4, "ticket": "t"},
          "stream_host_ready": false, "launch": {"code": 5, "result": 6}, "stop": {"code": 7, "result": 8},
          "connect_wait_ms": 100})",
      &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->initialize, 2);
  EXPECT_EQ(s->launch_request_result, 1);
  EXPECT_EQ(s->ticket_code, 3);
  EXPECT_EQ(s->ticket_result, 4);
  EXPECT_EQ(s->ticket, "t");
  EXPECT_FALSE(s->stream_host_ready);
  EXPECT_EQ(s->launch_code, 5);
  EXPECT_EQ(s->launch_result, 6);
  EXPECT_EQ(s->stop_code, 7);
  EXPECT_EQ(s->stop_result, 8);
  EXPECT_EQ(s->connect_wait.count(), 100);

  auto defaults = streamcore_standin::ParseScenario("{}", &error);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->initialize, 0);
  EXPECT_FALSE(defaults->ticket_result);
  EXPECT_FALSE(defaults->ticket);
  EXPECT_TRUE(defaults->stream_host_ready);

  for (const char* bad : {"[]", "{", R"({"initialize": "2"})", R"({"ticket": 1})", R"({"launch": {"code": 1.5}})",
                          R"({"stream_host_ready": 1})", R"({"connect_wait_ms": -1})", R"({"ticket": {"ticket": 1}})",
                          R"({"initialize": 4294967296})"}) {
    EXPECT_FALSE(streamcore_standin::ParseScenario(bad, &error)) << bad;
  }
}

}  // namespace
