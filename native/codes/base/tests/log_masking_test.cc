/*
 * Checks how text that may hold credentials is turned into something fit for a log. The tests
 * build on each other: the first pins which member names count as secret, the second pins the
 * summary that replaces a value, and the last two run whole JSON bodies through the masker. Those
 * two build their expected text with the summary function itself, so an error in its format shows
 * up in the second test alone.
 */
#include "log_masking.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orbion_mac::base::IsSecretMemberName;
using orbion_mac::base::MaskSecretsForLog;
using orbion_mac::base::SecretSummary;

// Matching ignores case ("Ticket", "CLIENT_KEY"), and short names must not match as mere prefixes:
// "st" and "st_key" are secret while "stats" is not, and "signkey" is while "signtime" is not.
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

// The length lets a reader spot an empty or truncated value, and the first four digest bytes, as
// eight hex digits, let two log lines be matched without showing the value.
TEST(LogMaskingTest, SummaryGivesLengthAndShortHash) {
  // SHA-1 of "abc" begins a9993e36.
  EXPECT_EQ(SecretSummary("abc"), "<secret: 3 bytes, sha1 a9993e36>");
}

// An empty body stays empty instead of being reported as not JSON. A bare top-level string is
// rejected although it is valid JSON, so the outermost value has to be an object or array. A
// masked number, object or array becomes a quoted string, which keeps the output parseable.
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
      // The body's own order, written compactly.
      {R"({ "z" : [ 1 , 2.5e3 , true , null ] ,"a":{ } })", R"({"z":[1,2.5e3,true,null],"a":{}})"},
      // A secret's summary is of its decoded text, whatever escapes wrote it;
      // escaped names are told too.
      {R"({"token":"a\u0062c"})", R"({"token":")" + SecretSummary("abc") + R"("})"},
      {R"({"\u0074oken":"abc"})", R"({"\u0074oken":")" + SecretSummary("abc") + R"("})"},
      {R"({"ticket":"\ud83d\ude00\n"})", R"({"ticket":")" + SecretSummary("\xF0\x9F\x98\x80\n") + R"("})"},
      {R"({"note":"a \"quoted\" \\ token"})", R"({"note":"a \"quoted\" \\ token"})"},
      {R"([{"st":[1,{"x":"y"}]},[]])", R"([{"st":")" + SecretSummary(R"([1,{"x":"y"}])") + R"("},[]])"},
      // Not JSON: a broken number, escape or separator, a value after the end.
      {R"({"a":01})", "<not JSON: 8 bytes>"},
      {R"({"a":"\x"})", "<not JSON: 10 bytes>"},
      {R"({"a":1,})", "<not JSON: 8 bytes>"},
      {R"({"a" 1})", "<not JSON: 7 bytes>"},
      {R"([1 2])", "<not JSON: 5 bytes>"},
      {R"([1])x)", "<not JSON: 5 bytes>"},
      {R"({"a":tru})", "<not JSON: 9 bytes>"},
      {R"({"a":1)", "<not JSON: 6 bytes>"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecretsForLog(c.body), c.logged) << c.body;
}

// Only the first part of a long body is read and shown, followed by how
// much was left out; a secret the cut splits is not shown in part.
TEST(LogMaskingTest, LongBodiesShowTheirFirstPartOnly) {
  // The cases below need this limit to be under 1,000,000, the length of the bracket run;
  // otherwise the unsigned size subtraction would wrap.
  const size_t keep = orbion_mac::base::kMaskedPrefixBytes;
  std::string list = R"({"refresh_token":"rt-1","list":[)";
  while (list.size() < (16u << 20)) list += R"({"id":1,"name":"abc"},)";
  // The loop leaves a trailing comma, so a last element has to come before the closing brackets.
  list += R"({"id":1}]})";
  const std::string shown_list = MaskSecretsForLog(list);
  const std::string masked_head = R"({"refresh_token":")" + SecretSummary("rt-1") + R"(","list":[{"id":1,"name":"abc"},)";
  EXPECT_EQ(shown_list.substr(0, masked_head.size()), masked_head);
  // The count is of input bytes past the limit, whatever masking did to the length of the part
  // shown.
  const std::string left_out = "<" + std::to_string(list.size() - keep) + " bytes left out>";
  ASSERT_GE(shown_list.size(), left_out.size());
  EXPECT_EQ(shown_list.substr(shown_list.size() - left_out.size()), left_out);
  // The slack covers the summary, 28 bytes longer than "rt-1", and the 25-byte marker at most.
  EXPECT_LE(shown_list.size(), keep + 100);

  struct Case {
    std::string body;
    std::string shown;
  };
  // The text before the filler is 16 bytes and two follow it, so the cut lands inside the value
  // and 18 bytes are left out.
  const std::string long_secret = R"({"a":1,"token":")" + std::string(keep, 's') + R"("})";
  const std::string long_secret_object = R"({"a":"b","ct":{"x":")" + std::string(keep, 's') + R"("}})";
  const std::string long_key = R"({"a":1,")" + std::string(keep, 'k') + R"(":1})";
  // Nesting this deep has to be handled up to the cut without exhausting the stack.
  const std::string deep(1000000, '[');
  const std::string not_json = "<html>" + std::string(keep, 'h');
  // The bad number comes before the cut, so the whole body is reported as not JSON, with its full
  // size.
  const std::string broken_early = R"({"a":01,)" + std::string(keep, ' ') + "}";
  const Case cases[] = {
      {long_secret, R"({"a":1,"token":"<secret: cut>"<)" + std::to_string(long_secret.size() - keep) + " bytes left out>"},
      {long_secret_object,
       R"({"a":"b","ct":"<secret: cut>"<)" + std::to_string(long_secret_object.size() - keep) + " bytes left out>"},
      {long_key, long_key.substr(0, keep) + "<" + std::to_string(long_key.size() - keep) + " bytes left out>"},
      {deep, std::string(keep, '[') + "<" + std::to_string(deep.size() - keep) + " bytes left out>"},
      {not_json, "<not JSON: " + std::to_string(not_json.size()) + " bytes>"},
      {broken_early, "<not JSON: " + std::to_string(broken_early.size()) + " bytes>"},
  };
  // Failure messages quote 40 bytes, since the bodies are very long.
  for (const Case& c : cases) EXPECT_EQ(MaskSecretsForLog(c.body), c.shown) << c.body.substr(0, 40);
}

}  // namespace
