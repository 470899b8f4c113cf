// The launch chain against the web API stand-in on 127.0.0.1: every web
// reply and every refusal gives its code, sub code, texts and QoS record,
// and every chain gives exactly one launch answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game_mgr_fixture.h"
#include "orbion_data_ob_gs.pb.h"

namespace game_mgr_test {
namespace {

using orbion_data::ob_ui::UI2OBLaunchGameReq;

// Drives whole launch chains through the game manager: a test scripts the web replies, calls
// LaunchGame, waits for the launch answer of its game id and then reads the answer, the stored
// values and the QoS records. LaunchGame's return value only tells whether a chain was started;
// how the chain ended comes later, in the answer. The table test runs its rows one after another
// against the same listener and QoS recorder, so it uses a new game id for each row and compares
// counts taken before and after. The remaining tests each follow one situation that the table
// cannot express.
constexpr char kVerifyTitle[] = "您的账号需要进行身份验证";
constexpr char kVerifyMsg[] = "按照国家政策要求，请您先实名注册后再进入!";
constexpr char kNoticeTitle[] = "游戏温馨提醒";
constexpr char kLogoutTitle[] = "游戏温馨提示";

// One scenario: change edits the fixture's request, script sets the web replies, and the other
// fields are what the answer and the QoS record must hold. A null title means that the answer must
// carry no more_info at all; msg and url are then not compared.
struct Row {
  const char* name;
  std::function<void(UI2OBLaunchGameReq&)> change;
  const char* script;
  uint32_t code;
  uint32_t sub_code;
  int32_t qos_result;
  int32_t error_type = 0;
  const char* title = nullptr;  // more_info, when the answer carries one
  const char* msg = "";
  const char* url = "";
};

void NoChange(UI2OBLaunchGameReq&) {}

// Counts the launch events of all game ids, not just the current one, so a late second answer to
// an earlier row would also upset the count.
std::size_t LaunchAnswerCount(RecordingListener& listener) {
  std::size_t count = 0;
  for (const auto& event : listener.Events()) count += event.kind == "launch" ? 1 : 0;
  return count;
}

// Scripts one status entry and one free-time entry, both for channel 11005, which is the channel
// the availability step looks up in these rows. With (2, false) the status entry ends in
// "cloud_channel_status":2 and the time entry in "need_apply_free_time":false.
std::string AvailScript(int status, bool need_apply) {
  return R"({"avail_status":{"merge":{"game_status":[{"vireo_cloud_channel_id":11005,"cloud_channel_status":)" +
         std::to_string(status) +
         R"(}],"user_cloud_gaming_time":[{"vireo_cloud_channel_id":11005,"need_apply_free_time":)" +
         (need_apply ? "true" : "false") + "}]}}}";
}

// Status 1 is the only one of the tested values that lets a launch go on, so each of these three
// ends the chain at the availability step. They are objects at namespace scope because the rows
// keep only the c_str() pointers, which must stay valid while the table is in use.
const std::string kStatus0 = AvailScript(0, false);
const std::string kStatus2 = AvailScript(2, false);
const std::string kStatus7 = AvailScript(7, false);
// Position 1 is just behind the opening brace, so the inserted member comes first and its trailing
// comma joins it to "avail_status". The channel has status 1 and needs free time, which takes the
// chain on to the apply step; result 2853044 there counts as a refusal.
const std::string kRefused = AvailScript(1, true).insert(1, R"("apply_free_time":{"result":2853044},)");
// Any result other than 0 and 2853044 is a failure instead: this one gives code 3060003 with the 4
// as sub code, and QoS result 15 in place of 13.
const std::string kFreeTimeFailed = AvailScript(1, true).insert(1, R"("apply_free_time":{"result":4},)");

TEST_F(GameMgrTest, EveryReplyGivesItsCodeSubCodeTextsAndQosRecord) {
  // The rows follow the order of the chain, from the parameter check to the plug-in program. The
  // sub code keeps the cause: the transfer's code (28), the HTTP status (502), the service's own
  // result (7), 2000001 for a body that is not JSON, or 2000002 for a missing or empty member. The
  // QoS result also tells a request that was not sent from one that failed: 22 against 21 for the
  // third id, 24 against 23 for the ticket refresh.
  const Row rows[] = {
      {"parameters invalid", [](UI2OBLaunchGameReq& r) { r.clear_session_id(); }, "{}", 3060000, 0, 2},
      {"third id not sent: no ct", [](UI2OBLaunchGameReq& r) { r.mutable_pvlm_ticket_info()->clear_ct(); }, "{}",
       3060005, 125000, 22},
      {"third id: transfer failed", NoChange, R"({"third_id":{"hold":true}})", 3060005, 28, 21},
      {"third id: HTTP 502", NoChange, R"({"third_id":{"status":502}})", 3060005, 502, 21},
      {"third id: not JSON", NoChange, R"({"third_id":{"bad_json":true}})", 3060005, 2000001, 21},
      {"third id: empty list", NoChange, R"({"third_id":{"merge":{"data":{"result":0,"user_id_list":[]}}}})", 3060005,
       2000002, 21},
      {"third id: service result", NoChange, R"({"third_id":{"result":7}})", 3060005, 7, 21},
      {"third id: none of the account type",
       NoChange, R"({"third_id":{"merge":{"data":{"result":0,"user_id_list":[{"third_type":0,"third_id":"x"}]}}}})",
       3060004, 125000, 2},
      {"third id: a text that decodes to no number",
       [](UI2OBLaunchGameReq& r) { r.mutable_user_info()->set_account_type(0); },
       R"({"third_id":{"merge":{"data":{"result":0,"user_id_list":[{"third_type":0,"third_id":"0O-not-ours"}]}}}})",
       3060004, 125000, 2},
      {"ticket refresh not sent: no refresh token",
       [](UI2OBLaunchGameReq& r) { r.mutable_pvlm_ticket_info()->set_client_key("standin-client-key"); }, "{}",
       3060012, 0, 24},
      {"ticket refresh: service result",
       [](UI2OBLaunchGameReq& r) {
         // A client key makes the chain refresh the ticket, and the refresh token lets that
         // request go out. The row above has the key alone and so stops before sending.
         r.mutable_pvlm_ticket_info()->set_client_key("standin-client-key");
         r.mutable_pvlm_ticket_info()->set_refresh_token("refresh-1");
       },
       R"({"refresh_ticket":{"result":5}})", 3060012, 5, 23},
      {"ticket refresh: another client key",
       [](UI2OBLaunchGameReq& r) {
         // No step is scripted to fail here; the launch ends because the client key in the request
         // does not match, which has a code of its own, 3060013, and sub code 0.
         r.mutable_pvlm_ticket_info()->set_client_key("our-key");
         r.mutable_pvlm_ticket_info()->set_refresh_token("refresh-1");
       },
       "{}", 3060013, 0, 23},
      {"account type 2", [](UI2OBLaunchGameReq& r) { r.mutable_user_info()->set_account_type(2); }, "{}", 3060010, 0,
       2},
      {"anti-addiction: HTTP 500", NoChange, R"({"judge_login":{"status":500}})", 3060004, 500, 4},
      {"anti-addiction: service result", NoChange, R"({"judge_login":{"result":9}})", 3060004, 9, 4},
      {"anti-addiction: no is_real_name", NoChange, R"({"judge_login":{"body":{"result":0}}})", 3060004, 2000002, 4},
      {"anti-addiction: identity not verified", NoChange,
       R"({"judge_login":{"merge":{"is_real_name":0,"instructions":[{"type":3,"url":"https://verify.test/v"}]}}})",
       3060004, 0, 5, 1, kVerifyTitle, kVerifyMsg, "https://verify.test/v"},
      {"anti-addiction: log out", NoChange,
       R"({"judge_login":{"merge":{"instructions":[{"type":2,"msg":"please sign in again","url":"https://o.test/"}]}}})",
       0, 0, 6, 2, kLogoutTitle, "please sign in again", "https://o.test/"},
      {"anti-addiction: open a page", NoChange,
       R"({"judge_login":{"merge":{"instructions":[{"type":3,"url":"https://notice.test/n"}]}}})", 0, 0, 20, 1,
       kNoticeTitle, "", "https://notice.test/n"},
      {"availability: HTTP 502", NoChange, R"({"avail_status":{"status":502}})", 3060002, 502, 11},
      {"availability: service result", NoChange, R"({"avail_status":{"result":3}})", 3060002, 3, 11},
      {"availability: no game_status", NoChange, R"({"avail_status":{"body":{"result":0}}})", 3060002, 2000002, 11},
      {"channel status 0", NoChange, kStatus0.c_str(), 3060006, 0, 12},
      {"channel status 2", NoChange, kStatus2.c_str(), 3060007, 0, 12},
      {"channel status 7", NoChange, kStatus7.c_str(), 3060008, 0, 12},
      {"free time refused", NoChange, kRefused.c_str(), 3060009, 0, 13},
      {"free time failed", NoChange, kFreeTimeFailed.c_str(), 3060003, 4, 15},
      {"a channel without a plug-in program",
       [](UI2OBLaunchGameReq& r) { r.set_channel(orbion_data::ob_ui::CLOUD_CHANNEL_TESSARYN); },
       R"({"avail_status":{"merge":{"game_status":[{"vireo_cloud_channel_id":11004,"cloud_channel_status":1}]}}})",
       3060011, 125000, 16},
  };
  auto& qos = env().qos;
  auto& listener = *env().listener;
  // Counted up before use, so the first row launches game 3001. A distinct id for each row keeps
  // AwaitLaunchAnswer from being satisfied by the answer to an earlier one.
  uint64_t game_id = 3000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++game_id;
    // Drops what the previous row scripted, so that a row's outcome depends on its own script
    // only.
    env().web->ResetScript();
    Script(row.script);
    UI2OBLaunchGameReq request = Request(game_id);
    row.change(request);
    const std::size_t answers_before = LaunchAnswerCount(listener);
    const std::size_t records_before = qos.Records().size();

    // 0 is expected even for the row with invalid parameters: that refusal also travels as a
    // launch answer, not as a return value.
    ASSERT_EQ(game_mgr().LaunchGame(request), 0);
    OrbionMessage answer = AwaitLaunchAnswer(game_id);
    EXPECT_EQ(answer.cmd(), orbion_data::ob_ui::CMD_OB2UI_LAUNCH_GAME_RESPONSE);
    const auto& rsp = answer.launch_game_rsp();
    // False in every row, including "log out" and "open a page", whose code is 0. A code of 0
    // alone therefore does not mean that the game was launched.
    EXPECT_FALSE(rsp.ret());
    EXPECT_EQ(rsp.error_type(), row.error_type);
    ASSERT_TRUE(rsp.has_error_info());
    EXPECT_EQ(rsp.error_info().code(), row.code);
    EXPECT_EQ(rsp.error_info().sub_code(), row.sub_code);
    EXPECT_EQ(rsp.error_info().error_info(), "");
    EXPECT_EQ(rsp.has_more_info(), row.title != nullptr);
    if (row.title != nullptr) {
      EXPECT_EQ(rsp.more_info().title(), row.title);
      EXPECT_EQ(rsp.more_info().msg(), row.msg);
      EXPECT_EQ(rsp.more_info().url(), row.url);
    }
    EXPECT_EQ(answer.rsp_seq(), 0u);
    EXPECT_EQ(State(), 0) << "a failed launch leaves the state";
    // The session names the request, also one its parameter check refused:
    // the UI's game info tells the game it asked for last.
    orbion_mac::modules::GameInfo info;
    game_mgr().GetGameInfo(&info);
    EXPECT_EQ(info.game_id, game_id);
    EXPECT_EQ(store().GetLongValue(orbion_mac::base::kCommonInfoLongZnlId), 77u);
    EXPECT_EQ(store().GetStringValue(orbion_mac::base::kCommonInfoStringZnlTicket), "platform-ticket-77");
    EXPECT_EQ(LaunchAnswerCount(listener), answers_before + 1)
        << "one answer per chain";

    // The record may arrive after the answer, so the test waits for it first; the exact size check
    // then catches a second record that is already there.
    ASSERT_TRUE(qos.WaitForRecords(records_before + 1));
    std::vector<test_support::QosRecord> records = qos.Records();
    ASSERT_EQ(records.size(), records_before + 1) << "one QoS record per failed chain";
    const test_support::QosRecord& record = records.back();
    EXPECT_EQ(record.qos_id, 9594);
    EXPECT_EQ(record.ints, (std::vector<int32_t>{1, row.qos_result}));
    // Only the refusal by the parameter check puts a summary of the request into the third text;
    // for the other rows that text must be empty.
    const bool checked = row.code != 3060000;
    // For game 3001 the full summary has 134 characters, so the comparison below uses it without
    // its last 7 and it ends in "serviceId-emp".
    const std::string extra = checked ? "" : "gameId-" + std::to_string(game_id) +
                                                 "-znlId-77-ticket-empty-false-sessionId-empty-true-accountId-empty-"
                                                 "false-st-empty-true-stKey-empty-true-serviceId-empty-true";
    // The QoS record keeps 127 bytes of a text.
    EXPECT_EQ(record.strs, (std::vector<std::string>{std::to_string(game_id), "77", extra.substr(0, 127)}));
  }
}

// The default verification page of the parental-guard host.
TEST_F(GameMgrTest, UnverifiedIdentityWithoutAPageGetsTheGuardPage) {
  Script(R"({"judge_login":{"merge":{"is_real_name":0}}})");
  ASSERT_EQ(game_mgr().LaunchGame(Request(3101)), 0);
  OrbionMessage answer = AwaitLaunchAnswer(3101);
  EXPECT_EQ(answer.launch_game_rsp().error_info().code(), 3060004u);
  EXPECT_EQ(answer.launch_game_rsp().error_type(), 1);
  EXPECT_EQ(answer.launch_game_rsp().more_info().title(), kVerifyTitle);
  EXPECT_EQ(answer.launch_game_rsp().more_info().url(), std::string("https://") + kGuardHost + "/zk/index.html");
}

// While a chain runs, a second launch is refused at once and stores
// nothing; once its answer is out, launches are accepted again.
TEST_F(GameMgrTest, ASecondLaunchWhileAChainRunsIsRefused) {
  // Holds the chain in its third id step for 1.5 seconds, which has to be long enough for the
  // second launch to be tried while the first still runs.
  Script(R"({"third_id":{"delay_ms":1500}})" );
  ASSERT_EQ(game_mgr().LaunchGame(Request(3201)), 0);
  auto second = Request(3202);
  // A user id different from the first request's 77, so that anything the refused launch stored
  // would show in the check below.
  second.mutable_znl_ticket_info()->set_znl_id(78);
  EXPECT_EQ(game_mgr().LaunchGame(second), 3060001);
  // The launch values are stored some time after LaunchGame returns, so the test pumps until the
  // first game's id is there before it reads the user id.
  ASSERT_TRUE(PumpUntil([&] { return store().GetLongValue(orbion_mac::base::kCommonInfoLongGameId) == 3201; }));
  EXPECT_EQ(store().GetLongValue(orbion_mac::base::kCommonInfoLongZnlId), 77u);

  // Set while the third id is still held back, so it is in place before the chain asks for
  // availability and gives it a known end, 3060006.
  Script(kStatus0);
  OrbionMessage first = AwaitLaunchAnswer(3201);
  EXPECT_EQ(first.launch_game_rsp().error_info().code(), 3060006u);
  EXPECT_TRUE(env().listener->EventsOf("launch", 3202).empty()) << "the refused launch has no chain";

  ASSERT_EQ(game_mgr().LaunchGame(Request(3203)), 0) << "accepted again after the answer";
  EXPECT_EQ(AwaitLaunchAnswer(3203).launch_game_rsp().error_info().code(), 3060006u);
}

// The client key and the tickets stay out of the log.
TEST_F(GameMgrTest, SecretsOfALaunchAreNotLogged) {
  // All three secrets contain the same marker word, so a single search of the log covers them.
  auto request = Request(3301);
  request.mutable_pvlm_ticket_info()->set_client_key("client-key-SECRET-1");
  request.mutable_pvlm_ticket_info()->set_refresh_token("refresh-SECRET-2");
  request.mutable_znl_ticket_info()->set_znl_ticket("platform-SECRET-3");
  Script(kStatus0);
  ASSERT_EQ(game_mgr().LaunchGame(request), 0);
  AwaitLaunchAnswer(3301);
  auto& log = *env().log;
  // Sync comes before the search; a line that had not reached the log yet would otherwise be
  // missed and the test would pass for the wrong reason.
  ASSERT_TRUE(log.Sync());
  EXPECT_FALSE(log.Contains("SECRET"));
  // Shows that the launch line was really written, with the key masked. The 19 bytes are the
  // length of "client-key-SECRET-1".
  EXPECT_EQ(log.LinesWith("[GameMgr::Pimpl]LaunchGame, gameType: 2, client_key: <secret: 19 bytes, sha1 ").size(),
            1u);
}

}  // namespace
}  // namespace game_mgr_test
