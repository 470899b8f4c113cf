/*
 * Checks the pure rules behind a log feedback upload, without network or files. They cover the
 * package's name, its size limit, the length limit of ids, the time-out for the transfer, the
 * query that confirms the upload, and the reading of the service's reply. Each rule is run over a
 * table of inputs with the edges of its range, and the failing row is named or shown by its value.
 */
#include "feedback_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orbion_mac::base::feedback;
using orbion_mac::base::QueryProtoResult;

TEST(FeedbackRulesTest, PackageName) {
  EXPECT_EQ(PackageName("7", "1.2.3.4", "1700000000"), "orbion_log_7_1.2.3.4_1700000000");
  EXPECT_EQ(PackageName("0", "1.0.5.289", "5"), "orbion_log_0_1.0.5.289_5");
}

TEST(FeedbackRulesTest, PackageSizeLimits) {
  // The upper edge is 50 * 1024 * 1024 = 52428800 bytes and still allowed. An empty package is
  // refused, and so is a negative size.
  struct Case {
    int64_t size;
    bool allowed;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {52428800, true}, {52428801, false}};
  for (const Case& c : cases) EXPECT_EQ(IsPackageSizeAllowed(c.size), c.allowed) << c.size;
}

TEST(FeedbackRulesTest, UploadIdLimit) {
  // An empty id passes this check, which limits the length only: 256 bytes is the last length
  // allowed.
  struct Case {
    std::size_t bytes;
    bool allowed;
  } cases[] = {{0, true}, {1, true}, {256, true}, {257, false}, {7 << 20, false}};
  for (const Case& c : cases) EXPECT_EQ(IsUploadIdAllowed(std::string(c.bytes, 'x')), c.allowed) << c.bytes;
}

TEST(FeedbackRulesTest, UploadTimeoutGrowsWithThePackage) {
  // Five seconds plus one for each started 65536 bytes: 65537 bytes start a second block, so 5 + 2
  // = 7, and 52428800 bytes give 5 + 800 = 805. The result is held at 65535, the largest uint16_t,
  // as 1 << 40 bytes would give over 16 million.
  struct Case {
    int64_t size;
    uint16_t seconds;
  } cases[] = {{0, 5}, {1, 6}, {65536, 6}, {65537, 7}, {1048576, 21}, {52428800, 805}, {int64_t{1} << 40, 65535}};
  for (const Case& c : cases) EXPECT_EQ(StashUploadTimeout(c.size), c.seconds) << c.size;
}

// Values go as they are; only a byte that would break the query is encoded.
TEST(FeedbackRulesTest, ConfirmQueryKeepsValuesAsTheyAre) {
  struct Case {
    std::string uin, feedback_id, package, app_id, query;
  } cases[] = {
      {"123", "F", "N", "A", "uin=123&id=F&file_name=N&upload=1&app_id=A&type=2"},
      {"", "F", "N", "A", "uin=&id=F&file_name=N&upload=1&app_id=A&type=2"},
      {"4567", "fb-1:2/3?x+y@z", "orbion_log_7_1.2.3.4_1700000000", "app.{9}~|^",
       "uin=4567&id=fb-1:2/3?x+y@z&file_name=orbion_log_7_1.2.3.4_1700000000&upload=1&app_id=app.{9}~|^&type=2"},
      {"1 2", "a&b=c", "N", "x#y%", "uin=1%202&id=a%26b%3Dc&file_name=N&upload=1&app_id=x%23y%25&type=2"},
      {"\xe4\xbd\xa0", "line\nbreak\x7f", "N", std::string("nul\0", 4),
       "uin=%E4%BD%A0&id=line%0Abreak%7F&file_name=N&upload=1&app_id=nul%00&type=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConfirmQuery(c.uin, c.feedback_id, c.package, c.app_id), c.query);
}

// The default code is 0, since the web client reports an HTTP 200 as 0 and keeps other statuses as
// they are.
QueryProtoResult Reply(std::string body, bool result = true, int32_t code = 0) {
  QueryProtoResult r;
  r.result = result;
  r.response_code = code;
  r.data = std::move(body);
  return r;
}

TEST(FeedbackRulesTest, StashInfoReplies) {
  struct Case {
    const char* name;
    QueryProtoResult reply;
    bool ok;
    StashInfo info;
  } cases[] = {
      {"complete", Reply(R"({"result":0,"url":"https://s/p","signkey":"k","signtime":"1;2"})"), true,
       {"https://s/p", "k", "1;2"}},
      {"signkey without url", Reply(R"({"result":0,"url":"","signkey":"k"})"), true, {"", "k", ""}},
      {"url without signkey", Reply(R"({"result":0,"url":"https://s/p"})"), true, {"https://s/p", "", ""}},
      {"neither", Reply(R"({"result":0,"signtime":"1;2"})"), false, {"", "", "1;2"}},
      {"result as text", Reply(R"({"result":"0","url":"u","signkey":"k"})"), false, {}},
      {"result not 0", Reply(R"({"result":3,"url":"u","signkey":"k"})"), false, {}},
      {"no result", Reply(R"({"url":"u","signkey":"k"})"), false, {}},
      {"members of other kinds ignored", Reply(R"({"result":0,"url":5,"signkey":"k","signtime":[1]})"), true,
       {"", "k", ""}},
      {"not JSON", Reply("<html/>"), false, {}},
      {"not an object", Reply("[0]"), false, {}},
      {"HTTP 404", Reply(R"({"result":0,"url":"u"})", true, 404), false, {}},
      {"transfer failed", Reply("", false, 0), false, {}},
  };
  for (const Case& c : cases) {
    StashInfo info;
    EXPECT_EQ(ReadStashInfo(&c.reply, &info), c.ok) << c.name;
    // The "neither" row is refused, yet its signtime has been filled in by then, so its fields are
    // compared too. For the other refusals the content of info is left open.
    if (c.ok || std::string(c.name) == "neither") {
      EXPECT_EQ(info.url, c.info.url) << c.name;
      EXPECT_EQ(info.signkey, c.info.signkey) << c.name;
      EXPECT_EQ(info.signtime, c.info.signtime) << c.name;
    }
  }
  StashInfo info;
  EXPECT_FALSE(ReadStashInfo(nullptr, &info));
}

}  // namespace
