#include "log_masking.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orbion_mac::base::IsSecretMemberName;
using orbion_mac::base::MaskSecretsForLog;
using orbion_mac::base::SecretSummary;

TEST(LogMaskingTest, SecretNames) {
  struct Case {
    const char* name;
    bool secret;
  } cases[] = {
      {"refresh_token", true}, {"access_token", true}, {"znl_ticket", true},     {"game_login_ticket", true},
      {"Ticket", true},        {"client_key", true},   {"CLIENT_KEY", true},     {"signkey", true},
      {"sign_key", true},      {"ct", true},           {"st", true},             {"st_key", true},
      {"authorization", true}, {"signtime", false},    {"url", false},           {"user_id", false},
      {"client_config", false}, {"uin", false},        {"result", false},        {"stats", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSecretMemberName(c.name), c.secret) << c.name;
}

TEST(LogMaskingTest, SummaryGivesLengthAndShortHash) {
  // SHA-1 of "abc" begins a9993e36.
  EXPECT_EQ(SecretSummary("abc"), "<secret: 3 bytes, sha1 a9993e36>");
}

TEST(LogMaskingTest, BodiesAsLogged) {
  const std::string rt = SecretSummary("rt-1");
  struct Case {
    std::string body;
    std::string logged;
  } cases[] = {
      {"", ""},
      {R"({"game_id":1001,"refresh_token":"rt-1","user_id":7})",
       R"({"game_id":1001,"refresh_token":")" + rt + R"(","user_id":7})"},
      // Nested and in arrays; an object under a secret name is hidden whole.
      {R"({"game_login_ticket":{"client_key":"ck"},"result":{"error_code":0}})",
       R"({"game_login_ticket":")" + SecretSummary(R"({"client_key":"ck"})") + R"(","result":{"error_code":0}})"},
      {R"({"list":[{"ct":"c1"},{"x":1}]})", R"({"list":[{"ct":")" + SecretSummary("c1") + R"("},{"x":1}]})"},
      {R"({"result":0,"signkey":"sk","signtime":"1;2","url":"https://h/p"})",
       R"({"result":0,"signkey":")" + SecretSummary("sk") + R"(","signtime":"1;2","url":"https://h/p"})"},
      {R"({"token":12345})", R"({"token":")" + SecretSummary("12345") + R"("})"},
      {"<html>znl_ticket=abc</html>", "<not JSON: 27 bytes>"},
      {"\"just a string\"", "<not JSON: 15 bytes>"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecretsForLog(c.body), c.logged) << c.body;
}

}  // namespace
