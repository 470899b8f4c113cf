// The launch chain's rules from tables: the parameter check, the common
// answer check, what each step reads from its answer, and the request the
// plug-in side receives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json_utils.h"
#include "launch_codes.h"
#include "launch_rules.h"
#include "plugin_program.h"

namespace {

using namespace orbion_mac::modules;
using namespace orbion_mac::modules::launch_rules;
using orbion_data::ob_ui::UI2OBLaunchGameReq;

// Calls the functions behind the launch chain directly, with hand-made requests, JSON bodies and
// HTTP result records, so neither a game manager nor a web side takes part. The readers of web
// answers are tested by tables: a body goes through Parse, one reader turns it into a small answer
// struct, and the fields are compared under the case's name, so one wrong case does not hide the
// next. The readers share one pattern: a failed answer carries a sub code, which is either the
// service's own result or a constant for a missing or mistyped member. Tests of requests start
// from ValidRequest and change only what the case is about.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::string error;
  EXPECT_TRUE(common::JsonCppParse(text, &value, &error)) << text << ": " << error;
  return value;
}

// A request that passes every check.
UI2OBLaunchGameReq ValidRequest() {
  UI2OBLaunchGameReq r;
  r.set_game_id(1001);
  // Type 2 passes without a login-service ticket, which is why pvlm_ticket_info stays unset here;
  // type 1 would need it.
  r.set_game_type(2);
  r.set_session_id("session-1");
  // This channel has the number 11005, which the plug-in request test expects to find again.
  r.set_channel(orbion_data::ob_ui::CLOUD_CHANNEL_CIRRA_MAC);
  r.mutable_user_info()->set_account_id("open-1");
  r.mutable_znl_ticket_info()->set_znl_id(77);
  r.mutable_znl_ticket_info()->set_znl_ticket("ticket-77");
  return r;
}

// Each invalid case breaks a single requirement, so a check that is lost from ParamsValid shows up
// under the name of its case.
TEST(LaunchRulesTest, ParameterCheck) {
  struct Case {
    const char* name;
    std::function<void(UI2OBLaunchGameReq&)> change;
    bool valid;
  };
  // The two channel cases sit on either side of the lower bound: 10999 is refused and 11000 is
  // accepted.
  const Case cases[] = {
      {"complete", [](UI2OBLaunchGameReq&) {}, true},
      {"game id 0", [](UI2OBLaunchGameReq& r) { r.set_game_id(0); }, false},
      {"user id 0", [](UI2OBLaunchGameReq& r) { r.mutable_znl_ticket_info()->set_znl_id(0); }, false},
      {"no session id", [](UI2OBLaunchGameReq& r) { r.clear_session_id(); }, false},
      {"no platform ticket", [](UI2OBLaunchGameReq& r) { r.mutable_znl_ticket_info()->clear_znl_ticket(); }, false},
      {"no account id", [](UI2OBLaunchGameReq& r) { r.mutable_user_info()->clear_account_id(); }, false},
      {"game type 1 without a login-service ticket", [](UI2OBLaunchGameReq& r) { r.set_game_type(1); }, false},
      {"game type 1 with a complete one",
       [](UI2OBLaunchGameReq& r) {
         // These three fields are enough for type 1; st, the client key and the rest of the
         // login-service ticket may stay empty.
         r.set_game_type(1);
         r.mutable_pvlm_ticket_info()->set_ct("ct");
         r.mutable_pvlm_ticket_info()->set_refresh_token("rt");
         r.mutable_pvlm_ticket_info()->set_service_id("svc");
       },
       true},
      {"game type 1 without a refresh token",
       [](UI2OBLaunchGameReq& r) {
         // Here ct and the service id are present, so the missing refresh token is the only reason
         // for the refusal.
         r.set_game_type(1);
         r.mutable_pvlm_ticket_info()->set_ct("ct");
         r.mutable_pvlm_ticket_info()->set_service_id("svc");
       },
       false},
      {"game type 2 without a login-service ticket", [](UI2OBLaunchGameReq& r) { r.set_game_type(2); }, true},
      {"channel 10999", [](UI2OBLaunchGameReq& r) { r.set_channel(static_cast<orbion_data::ob_ui::CloudGameChannel>(10999)); },
       false},
      {"channel 11000", [](UI2OBLaunchGameReq& r) { r.set_channel(orbion_data::ob_ui::CLOUD_CHANNEL_CIRRA); }, true},
  };
  for (const Case& c : cases) {
    // A new request for each case, so that the changes do not add up from one case to the next.
    UI2OBLaunchGameReq r = ValidRequest();
    c.change(r);
    EXPECT_EQ(ParamsValid(r), c.valid) << c.name;
  }
}

// The game id and the user id appear as numbers, but tickets, session and account appear only as
// empty or not. The text ends up in a QoS record, so "secret-st" may show there as nothing more
// than "st-empty-false".
TEST(LaunchRulesTest, ParameterSummaryTellsWhatIsEmptyAndNothingElse) {
  UI2OBLaunchGameReq r = ValidRequest();
  // Clearing one field and filling another makes both flag values appear: sessionId turns to true
  // and st to false.
  r.clear_session_id();
  r.mutable_pvlm_ticket_info()->set_st("secret-st");
  EXPECT_EQ(ParamSummary(r),
            "gameId-1001-znlId-77-ticket-empty-false-sessionId-empty-true-accountId-empty-false-st-empty-false-"
            "stKey-empty-true-serviceId-empty-true");
}

TEST(LaunchRulesTest, GameNameFallsBackToTheGameId) {
  UI2OBLaunchGameReq r = ValidRequest();
  EXPECT_EQ(GameName(r), "1001");
  r.set_game_name("A Game");
  EXPECT_EQ(GameName(r), "A Game");
}

// Covers the check that comes before a step reads its own members: was there a result, did the
// transfer work, is the HTTP status fine, and is the body JSON. The first of these to fail decides
// the sub code.
TEST(LaunchRulesTest, CommonAnswerCheck) {
  // Arguments in the order result, response code, curl code, body, so record(false, 0, 7, "") is a
  // transfer that failed with curl code 7.
  auto record = [](bool result, int32_t response, int32_t curl, std::string data) {
    orbion_mac::base::QueryProtoResult r;
    r.result = result;
    r.response_code = response;
    r.curl_code = curl;
    r.data = std::move(data);
    return r;
  };
  struct Case {
    const char* name;
    // Empty stands for a request that produced no result record; the loop turns it into a null
    // pointer.
    std::optional<orbion_mac::base::QueryProtoResult> result;
    bool ok;
    int32_t sub_code;
  };
  // With result false the sub code is the curl code, so the client's refusal with response code -1
  // gives 0 and not -1. With result true a response code of 0 means success, while 502 fails even
  // though its body "{}" is valid JSON. An empty body counts as not JSON.
  const Case cases[] = {
      {"no result record", std::nullopt, false, 0},
      {"transfer failed", record(false, 0, 7, ""), false, 7},
      {"refused by the HTTP client", record(false, -1, 0, ""), false, 0},
      {"HTTP 502", record(true, 502, 0, "{}"), false, 502},
      {"not JSON", record(true, 0, 0, "<html>"), false, kSubCodeNotJson},
      {"empty body", record(true, 0, 0, ""), false, kSubCodeNotJson},
      {"JSON", record(true, 0, 0, R"({"result":0})"), true, 0},
  };
  for (const Case& c : cases) {
    ParsedAnswer answer = ParseAnswer(c.result ? &*c.result : nullptr);
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(answer.sub_code, c.sub_code) << c.name;
  }
}

// Finding no id of the wanted type is not an error of the answer: it stays ok with an empty list.
// An empty user_id_list with result 0 is one. The launch chain keeps the two apart as well, with
// code 3060004 for the first and 3060005 for the second.
TEST(LaunchRulesTest, ThirdIdAnswer) {
  struct Case {
    const char* name;
    const char* body;
    // Picks the entries: only those whose third_type equals this number give an id.
    uint32_t account_type;
    bool ok;
    int32_t sub_code;
    std::vector<std::string> third_ids;
  };
  // The result must be a number inside "data"; a string "0" is a bad member, not a 0. Ids keep the
  // order of the list. In the last case "1" as a text, the id 5 as a number and the bare 7 are
  // each passed over without failing the answer, which leaves "ok".
  const Case cases[] = {
      {"no data", R"({"result":0})", 1, false, kSubCodeBadMember, {}},
      {"data not an object", R"({"data":[1]})", 1, false, kSubCodeBadMember, {}},
      {"no result", R"({"data":{"user_id_list":[{"third_type":1,"third_id":"a"}]}})", 1, false, kSubCodeBadMember, {}},
      {"result a string", R"({"data":{"result":"0","user_id_list":[{"third_type":1,"third_id":"a"}]}})", 1, false,
       kSubCodeBadMember, {}},
      {"empty list with result 0", R"({"data":{"result":0,"user_id_list":[]}})", 1, false, kSubCodeBadMember, {}},
      {"no list", R"({"data":{"result":0}})", 1, false, kSubCodeBadMember, {}},
      {"service result 7", R"({"data":{"result":7,"user_id_list":[{"third_type":1,"third_id":"a"}]}})", 1, false, 7,
       {}},
      {"one entry", R"({"data":{"result":0,"user_id_list":[{"third_type":1,"third_id":"a"}]}})", 1, true, 0, {"a"}},
      {"entries of two types, in order",
       R"({"data":{"result":0,"user_id_list":[{"third_type":0,"third_id":"x"},{"third_type":1,"third_id":"a"},)"
       R"({"third_type":1,"third_id":"b"}]}})",
       1, true, 0, {"a", "b"}},
      {"no entry of the type", R"({"data":{"result":0,"user_id_list":[{"third_type":0,"third_id":"x"}]}})", 1, true, 0,
       {}},
      {"mistyped entries are skipped",
       R"({"data":{"result":0,"user_id_list":[{"third_type":"1","third_id":"s"},{"third_type":1,"third_id":5},)"
       R"(7,{"third_type":1,"third_id":"ok"}]}})",
       1, true, 0, {"ok"}},
  };
  for (const Case& c : cases) {
    ThirdIdAnswer answer = ReadThirdIdAnswer(Parse(c.body), c.account_type);
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(answer.sub_code, c.sub_code) << c.name;
    EXPECT_EQ(answer.third_ids, c.third_ids) << c.name;
  }
}

// This service nests its result: "result" is an object with an error_code, not a number as in the
// other answers. A plain "result":0 is therefore a bad member.
TEST(LaunchRulesTest, LoginTicketAnswer) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    int32_t sub_code;
    const char* client_key;
  };
  // A missing error_code counts as 0, but a missing result object does not. When the answer fails,
  // the client key stays empty even if the body has one, as with error code 5 and key "K", so a
  // caller cannot pick up a key from a refused answer.
  const Case cases[] = {
      {"key", R"({"result":{"error_code":0},"game_login_ticket":{"client_key":"K"}})", true, 0, "K"},
      {"no error code counts as 0", R"({"result":{},"game_login_ticket":{"client_key":"K"}})", true, 0, "K"},
      {"error code 5", R"({"result":{"error_code":5},"game_login_ticket":{"client_key":"K"}})", false, 5, ""},
      {"error code a string", R"({"result":{"error_code":"5"},"game_login_ticket":{"client_key":"K"}})", false,
       kSubCodeBadMember, ""},
      {"no result", R"({"game_login_ticket":{"client_key":"K"}})", false, kSubCodeBadMember, ""},
      {"result a number", R"({"result":0,"game_login_ticket":{"client_key":"K"}})", false, kSubCodeBadMember, ""},
      {"no ticket", R"({"result":{"error_code":0}})", false, kSubCodeBadMember, ""},
      {"key a number", R"({"result":{"error_code":0},"game_login_ticket":{"client_key":1}})", false,
       kSubCodeBadMember, ""},
  };
  for (const Case& c : cases) {
    LoginTicketAnswer answer = ReadLoginTicketAnswer(Parse(c.body));
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(answer.sub_code, c.sub_code) << c.name;
    EXPECT_EQ(answer.client_key, c.client_key) << c.name;
  }
}

TEST(LaunchRulesTest, AntiAddictionAnswer) {
  // The page used when an unverified user's answer names none. Its host comes from the caller, and
  // the path /zk/index.html is fixed.
  const std::string guard = GuardPageUrl("guard.example.invalid");
  EXPECT_EQ(guard, "https://guard.example.invalid/zk/index.html");
  const std::string verify_title = "您的账号需要进行身份验证";
  const std::string verify_msg = "按照国家政策要求，请您先实名注册后再进入!";
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    int32_t sub_code;
    JudgeVerdict verdict;
    int32_t error_type;
    std::string title, msg, url;
  };
  const Case cases[] = {
      {"verified, no instructions", R"({"result":0,"is_real_name":1})", true, 0, JudgeVerdict::kContinue, 0, "", "",
       ""},
      {"verified, other instruction types", R"({"result":0,"is_real_name":1,"instructions":[{"type":1,"msg":"m"}]})",
       true, 0, JudgeVerdict::kContinue, 0, "", "", ""},
      {"service result 9", R"({"result":9})", false, 9, JudgeVerdict::kContinue, 0, "", "", ""},
      {"no result", R"({"is_real_name":1})", false, kSubCodeBadMember, JudgeVerdict::kContinue, 0, "", "", ""},
      {"no is_real_name", R"({"result":0})", false, kSubCodeBadMember, JudgeVerdict::kContinue, 0, "", "", ""},
      {"not verified, no instructions", R"({"result":0,"is_real_name":0})", true, 0, JudgeVerdict::kRealNameRequired,
       1, verify_title, verify_msg, guard},
      {"not verified, a page without texts",
       R"({"result":0,"is_real_name":0,"instructions":[{"type":3,"url":"https://p/a"}]})", true, 0,
       JudgeVerdict::kRealNameRequired, 1, verify_title, verify_msg, "https://p/a"},
      {"not verified, the first page with a url and its texts",
       R"({"result":0,"is_real_name":0,"instructions":[{"type":3,"title":"T0"},{"type":2,"url":"https://p/x"},)"
       R"({"type":3,"url":"https://p/b","title":"T","msg":"M"},{"type":3,"url":"https://p/c"}]})",
       true, 0, JudgeVerdict::kRealNameRequired, 1, "T", "M", "https://p/b"},
      {"verified, log out",
       R"({"result":0,"is_real_name":1,"instructions":[{"type":2,"msg":"bye","url":"https://p/o"}]})", true, 0,
       JudgeVerdict::kLogout, 2, "游戏温馨提示", "bye", "https://p/o"},
      {"verified, open a page", R"({"result":0,"is_real_name":1,"instructions":[{"type":3,"url":"https://p/u"}]})",
       true, 0, JudgeVerdict::kOpenUrl, 1, "游戏温馨提醒", "", "https://p/u"},
      {"verified, the first stopping instruction wins",
       R"({"result":0,"is_real_name":1,"instructions":[{"type":5},{"type":3,"title":"Look","msg":"m"},)"
       R"({"type":2,"msg":"bye"}]})",
       true, 0, JudgeVerdict::kOpenUrl, 1, "Look", "m", ""},
  };
  for (const Case& c : cases) {
    JudgeLoginAnswer answer = ReadJudgeLoginAnswer(Parse(c.body), guard);
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(answer.sub_code, c.sub_code) << c.name;
    // For a failed answer only the sub code matters; the verdict and texts in those cases are
    // fillers and are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(answer.verdict, c.verdict) << c.name;
    EXPECT_EQ(answer.error_type, c.error_type) << c.name;
    EXPECT_EQ(answer.title, c.title) << c.name;
    EXPECT_EQ(answer.msg, c.msg) << c.name;
    EXPECT_EQ(answer.url, c.url) << c.name;
  }
}

// The reader picks out one channel's status and its free-time flag; ChannelStatusCode then turns
// the status into a launch code, which the end of the test checks separately.
TEST(LaunchRulesTest, AvailabilityAnswer) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    int32_t sub_code;
    uint32_t status;
    bool need_apply;
  };
  // The first usable entry of the channel counts. In the second case the 11004 entry is skipped,
  // status 2 wins over the later 1, and "yes" is no boolean, so the following true is taken. A
  // channel without an entry reads as status 0, which does not launch. Both lists have to be
  // arrays, even if empty.
  const Case cases[] = {
      {"available, nothing to apply",
       R"({"result":0,"game_status":[{"vireo_cloud_channel_id":11005,"cloud_channel_status":1}],)"
       R"("user_cloud_gaming_time":[{"vireo_cloud_channel_id":11005,"need_apply_free_time":false}]})",
       true, 0, 1, false},
      {"the entries of the request's channel",
       R"({"result":0,"game_status":[{"vireo_cloud_channel_id":11004,"cloud_channel_status":1},)"
       R"({"vireo_cloud_channel_id":11005,"cloud_channel_status":2},{"vireo_cloud_channel_id":11005,)"
       R"("cloud_channel_status":1}],"user_cloud_gaming_time":[{"vireo_cloud_channel_id":11005,)"
       R"("need_apply_free_time":"yes"},{"vireo_cloud_channel_id":11005,"need_apply_free_time":true}]})",
       true, 0, 2, true},
      {"no entry of the channel", R"({"result":0,"game_status":[],"user_cloud_gaming_time":[]})", true, 0, 0, false},
      // 2^32 + 1 would be 1 ("available") in 32 bits, and so would -(2^32 - 1).
      {"a status beyond 32 bits is no status of ours",
       R"({"result":0,"game_status":[{"vireo_cloud_channel_id":11005,"cloud_channel_status":4294967297}],)"
       R"("user_cloud_gaming_time":[]})",
       true, 0, UINT32_MAX, false},
      {"a negative status is no status of ours",
       R"({"result":0,"game_status":[{"vireo_cloud_channel_id":11005,"cloud_channel_status":-4294967295}],)"
       R"("user_cloud_gaming_time":[]})",
       true, 0, UINT32_MAX, false},
      {"service result 3", R"({"result":3})", false, 3, 0, false},
      {"no result", R"({"game_status":[],"user_cloud_gaming_time":[]})", false, kSubCodeBadMember, 0, false},
      {"no game_status", R"({"result":0,"user_cloud_gaming_time":[]})", false, kSubCodeBadMember, 0, false},
      {"times not an array", R"({"result":0,"game_status":[],"user_cloud_gaming_time":{}})", false,
       kSubCodeBadMember, 0, false},
  };
  for (const Case& c : cases) {
    AvailAnswer answer = ReadAvailAnswer(Parse(c.body), 11005);
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(answer.sub_code, c.sub_code) << c.name;
    // Compared for failed answers too: they must leave the status at 0 and the flag at false, so a
    // failed answer never looks like an available channel.
    EXPECT_EQ(answer.channel_status, c.status) << c.name;
    EXPECT_EQ(answer.need_apply_free_time, c.need_apply) << c.name;
  }
  // Status 1 alone maps to kLaunchOk, while 0 and 2 have codes of their own. UINT32_MAX, the
  // reader's value for a status out of range, falls in with 7 and the other unknown ones.
  const std::pair<uint32_t, int32_t> statuses[] = {
      {1, kLaunchOk}, {0, kLaunchChannelStatus0}, {2, kLaunchChannelStatus2}, {7, kLaunchChannelStatusOther},
      {UINT32_MAX, kLaunchChannelStatusOther}};
  for (const auto& [status, code] : statuses) EXPECT_EQ(ChannelStatusCode(status), code) << status;
}

// Two functions judge the same result record: ReadFreeTimeAnswer gives the verdict and sub code,
// and AddMoreTimeQosResult gives the QoS result. Checking them side by side keeps the two from
// drifting apart.
TEST(LaunchRulesTest, FreeTimeAnswers) {
  auto ok_body = [](std::string body) {
    orbion_mac::base::QueryProtoResult r;
    r.result = true;
    r.data = std::move(body);
    return r;
  };
  // Has no body, so the sub code 500 shows that the HTTP status is judged before the JSON.
  orbion_mac::base::QueryProtoResult http_500;
  http_500.result = true;
  http_500.response_code = 500;
  struct Case {
    const char* name;
    orbion_mac::base::QueryProtoResult result;
    FreeTimeVerdict verdict;
    int32_t sub_code;
    // Empty when the free time was granted: that outcome has no QoS result to report.
    std::optional<int32_t> add_more_time_qos;
  };
  // 2853044 is a refusal with sub code 0, since the verdict already says it all. Any other result
  // that is not 0 is kept as the sub code, with its sign, so -3 stays -3.
  const Case cases[] = {
      {"granted", ok_body(R"({"result":0})"), FreeTimeVerdict::kOk, 0, std::nullopt},
      {"refused", ok_body(R"({"result":2853044})"), FreeTimeVerdict::kRefused, 0, 13},
      {"another result", ok_body(R"({"result":4})"), FreeTimeVerdict::kFailed, 4, 15},
      {"a negative result", ok_body(R"({"result":-3})"), FreeTimeVerdict::kFailed, -3, 15},
      {"no result", ok_body(R"({})"), FreeTimeVerdict::kFailed, kSubCodeBadMember, 15},
      {"not JSON", ok_body("nope"), FreeTimeVerdict::kFailed, kSubCodeNotJson, 15},
      {"HTTP 500", http_500, FreeTimeVerdict::kFailed, 500, 15},
  };
  for (const Case& c : cases) {
    FreeTimeAnswer answer = ReadFreeTimeAnswer(&c.result);
    EXPECT_EQ(answer.verdict, c.verdict) << c.name;
    EXPECT_EQ(answer.sub_code, c.sub_code) << c.name;
    EXPECT_EQ(AddMoreTimeQosResult(&c.result), c.add_more_time_qos) << c.name;
  }
  // A missing result record is reported like any other failure.
  EXPECT_EQ(AddMoreTimeQosResult(nullptr), 15);
}

// The values set below differ from field to field, so that two fields swapped by
// BuildPluginRequest would be noticed.
TEST(LaunchRulesTest, PluginRequestCarriesTheLaunch) {
  UI2OBLaunchGameReq r = ValidRequest();
  r.set_game_name("Name");
  r.set_launch_value(88);
  // The request says "off" and the plug-in side expects "on", so true here has to come out as
  // false.
  r.set_launch_option_off(true);
  r.mutable_user_info()->set_account_type(1);
  r.mutable_user_info()->set_nick_name("nick");
  r.mutable_user_info()->set_head_url("https://h");
  r.mutable_user_info()->set_user_region("region");
  r.mutable_pvlm_ticket_info()->set_refresh_token("refresh");
  r.mutable_pvlm_ticket_info()->set_service_id("svc");
  // Set so that the check for an empty pvlm_ticket_info below has something to catch. The refresh
  // token and the service id travel in fields of their own.
  r.mutable_pvlm_ticket_info()->set_client_key("never passed on");

  // The second argument is the third id. Without a uin it becomes the account id, and the
  // request's own account id "open-1" is not passed on.
  orbion_data::ob_gs::O2GLaunchGameReq out = BuildPluginRequest(r, "48213");
  EXPECT_EQ(out.game_id(), 1001u);
  EXPECT_EQ(out.session_id(), "session-1");
  EXPECT_TRUE(out.launch_flag());
  EXPECT_EQ(out.channel(), 11005u);
  EXPECT_EQ(out.user_info().znl_id(), 77u);
  EXPECT_EQ(out.user_info().account_type(), 1u);
  EXPECT_EQ(out.user_info().account_id(), "48213") << "the third id without a uin";
  EXPECT_EQ(out.user_info().nick_name(), "nick");
  EXPECT_EQ(out.user_info().head_url(), "https://h");
  EXPECT_EQ(out.user_info().user_region(), "region");
  // The platform ticket goes into certi_info_oba instead, together with the user id.
  EXPECT_FALSE(out.has_certi_info_others());
  EXPECT_EQ(out.certi_info_oba().channeled_znl_ticket(), "ticket-77");
  EXPECT_EQ(out.certi_info_oba().znl_id(), 77u);
  EXPECT_EQ(out.launch_value(), 88u);
  EXPECT_TRUE(out.pvlm_ticket_info().empty());
  EXPECT_TRUE(out.cloud_game_id().empty());
  EXPECT_EQ(out.game_name(), "Name");
  EXPECT_FALSE(out.launch_option()) << "the negation of the request's field 11";
  EXPECT_EQ(out.game_type(), 2u);
  EXPECT_EQ(out.refresh_token(), "refresh");
  EXPECT_EQ(out.service_id(), "svc");

  // Same third id as before, so the changed account id can only come from the uin.
  r.mutable_user_info()->set_uin("uin-5");
  EXPECT_EQ(BuildPluginRequest(r, "48213").user_info().account_id(), "uin-5") << "the uin comes first";
}

TEST(LaunchRulesTest, PluginProgramPath) {
  // The program's name is what follows the last dot of the identifier; an identifier without a dot
  // is the name itself.
  EXPECT_EQ(PluginProgramName("com.brinmoor.cirra.mac.orbion.Cirra4Orbion"), "Cirra4Orbion");
  EXPECT_EQ(PluginProgramName("NoDots"), "NoDots");
  // The name is used twice, for the .app bundle under CloudPlugin and for the executable inside
  // it, so the two must be named alike on disk.
  EXPECT_EQ(PluginExecutablePath("/opt/OrbionMac.app/Contents/MacOS", "com.brinmoor.cirra.mac.orbion.Cirra4Orbion"),
            "/opt/OrbionMac.app/Contents/MacOS/CloudPlugin/Cirra4Orbion.app/Contents/MacOS/Cirra4Orbion");
}

}  // namespace
