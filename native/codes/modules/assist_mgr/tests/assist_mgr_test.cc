// The assistant settings component against a profile service on
// 127.0.0.1, with its QoS records posted to a collector of the test's own.

#include "assist_mgr.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assist_test_support.h"
#include "common_info.h"
#include "hbd_convert.h"
#include "hold_count.h"
#include "http_request_utils.h"
#include "json_utils.h"
#include "mrt_qvr_convert.h"
#include "profile_client.h"
#include "qos_command.h"
#include "singleton.h"
#include "stored_value.h"
#include "test_support/http_test_server.h"
#include "test_support/log_capture.h"
#include "test_support/qos_collector.h"

namespace {

using namespace orbion_mac::modules;
using orbion_data::ob_ui::HBDAssistInfo;
using orbion_data::ob_ui::MRTAssistInfo;
using orbion_data::ob_ui::OrbionMessage;
using orbion_data::ob_ui::QVRAssistInfo;
using orbion_mac::base::CommonInfo;
using orbion_mac::base::HttpRequestUtils;
using test_support::HttpReply;
using test_support::HttpRequestRecord;
using Qos = std::vector<std::pair<int32_t, int32_t>>;  // (action, result) of game action records

constexpr char kGetPath[] = "/api/v1/orbion.tessera.game.GameProfile/GetGameProfile";
constexpr char kSetPath[] = "/api/v1/orbion.tessera.game.GameProfile/SetGameProfile";

CommonInfo& Store() { return common::Singleton<CommonInfo>::GetInstance(); }

HttpReply JsonReply(const std::string& body) { return HttpReply::Ok(body, "application/json"); }

// A usable read reply carrying `client_config`.
HttpReply ConfigReply(const std::string& client_config) {
  Json::Value body;
  body["result"]["error_code"] = 0;
  body["client_config"] = client_config;
  return JsonReply(common::JsonCppStringfy(body));
}

std::string StoredText(const std::string& bytes) { return assist::EncodeClientConfig(bytes); }

std::string StoredHbd(const std::string& document) {
  std::optional<assist::HbdValue> value = assist::BuildHbdValue(document);
  return value ? assist::EncodeClientConfig(value->bytes.data(), value->bytes.size()) : "";
}

std::string StoredQvr(const QVRAssistInfo& info) {
  assist::QvrRecord record = assist::WriteQvrRecord(info);
  return assist::EncodeClientConfig(record.data(), record.size());
}

QVRAssistInfo QvrWithLastSwitchesOff() {
  QVRAssistInfo info;
  info.set_switch1(true);
  info.set_switch14(true);
  info.set_value17(9);
  info.set_switch28(true);
  info.set_switch29(true);  // 30 to 34 stay off: the record ends in five zero bytes
  return info;
}

OrbionMessage SetRequest(uint64_t game_id) {
  OrbionMessage message;
  message.set_cmd(orbion_data::ob_ui::CMD_UI2OB_GAME_ASSIST_SET_REQ);
  message.mutable_game_assist_set_req()->set_game_id(game_id);
  return message;
}

// What `place` held, by its line in `log`; nothing (and a failure) without
// one.
orbion_platform::Holds HoldsOf(const std::string& log, const char* place) {
  const std::optional<orbion_platform::Holds> holds = orbion_platform::ReadHolds(log, place);
  EXPECT_TRUE(holds) << "no line of " << place << "'s holds";
  return holds.value_or(orbion_platform::Holds{});
}

// A profile client whose every request the web client refuses: a case the
// real web client never produces for this component's requests.
class RefusingProfile : public assist::ProfileClient {
 public:
  bool Read(uint64_t, orbion_mac::base::HttpRequestCallback) override {
    ++reads;
    return false;
  }
  bool Write(uint64_t, std::string, orbion_mac::base::HttpRequestCallback) override {
    ++writes;
    return false;
  }
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
};

class AssistMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Store().Finalize();
    Store().SetValue(orbion_mac::base::kCommonInfoLongZnlId, 7);
    Store().SetValue(orbion_mac::base::kCommonInfoLongGameId, 1001);
    Store().SetValue(orbion_mac::base::kCommonInfoStringZnlTicket, "tkt");
    reporter_.SetReportDomain(qos_.HostPort());
    auto web = std::make_shared<HttpRequestUtils>(HttpRequestUtils::Endpoints{profile_.BaseUrl(), profile_.BaseUrl(), ""});
    mgr_ = Make(assist::MakeWebProfileClient(web));
  }
  // A held request must not keep the service's threads waiting.
  void TearDown() override { gate_.Open(); }

  // Ends the component, which tells what the pause after a failed read
  // held, and reads the log.
  std::string EndAndReadLog(test_support::LogCapture& log) {
    mgr_->Uninitialize();
    EXPECT_TRUE(log.Sync());
    return log.Text();
  }

  std::shared_ptr<AssistMgr> Make(std::shared_ptr<assist::ProfileClient> profile) {
    AssistMgr::Services services{std::move(profile), &reporter_, [this] { return Now(); }};
    auto mgr = std::make_shared<AssistMgr>(std::move(services));
    EXPECT_TRUE(mgr->Init());
    EXPECT_TRUE(mgr->AddListener(answers_));
    return mgr;
  }

  // The component's clock: still unless a test moves it.
  std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms_.load()));
  }
  // Moves the clock on and gives the component its tick.
  void Tick(int64_t ms) {
    clock_ms_ += ms;
    mgr_->Update(0);
  }

  // Reads whose first `held` requests wait until `gate` opens; the others
  // are answered at once. `reply` answers them all.
  void HoldReads(size_t held, std::function<HttpReply()> reply) { Hold(kGetPath, held, std::move(reply)); }
  void HoldStores(size_t held, std::function<HttpReply()> reply) { Hold(kSetPath, held, std::move(reply)); }

  size_t Requests(const char* path) const {
    size_t n = 0;
    for (const HttpRequestRecord& r : profile_.Requests()) n += r.path == path;
    return n;
  }
  // Waits until the service has seen `count` requests on `path`.
  bool WaitForRequests(const char* path, size_t count) {
    return test_support::AwaitCondition([&] { return Requests(path) >= count; });
  }

  // Every request the service has seen has ended, its callback included:
  // a request that reached the service is running on a worker, and
  // stopping the pool waits for running tasks.
  void SettleRequests() { pool_.Settle(); }

  // The game action records filed so far, once the reporter sent them,
  // sorted: the reporter posts several at once.
  Qos QosActions() {
    EXPECT_TRUE(reporter_.WaitForStop(20000));
    Qos actions;
    for (const test_support::QosPost& post : qos_.Posts()) {
      EXPECT_EQ(post.qos_id, 9594);
      if (post.ints.size() < 2) {
        ADD_FAILURE() << "a record without action and result";
        continue;
      }
      actions.emplace_back(post.ints[post.ints.size() - 2], post.ints.back());
    }
    std::sort(actions.begin(), actions.end());
    return actions;
  }

  std::atomic<int64_t> clock_ms_{0};
  test_support::Gate gate_;  // outlives the service's threads that wait on it
  test_support::HttpTestServer profile_;
  test_support::QosCollector qos_;
  common::QosReporter reporter_;
  std::shared_ptr<assist_test::AnswerRecorder> answers_ = std::make_shared<assist_test::AnswerRecorder>();
  std::shared_ptr<AssistMgr> mgr_;
  assist_test::PoolRun pool_;  // stopped first: no worker outlives the objects above

 private:
  void Hold(const char* path, size_t held, std::function<HttpReply()> reply) {
    auto seen = std::make_shared<std::atomic<size_t>>(0);
    profile_.SetHandler(path, [this, held, seen, reply = std::move(reply)](const HttpRequestRecord&) {
      if (seen->fetch_add(1) < held) gate_.Wait();
      return reply();
    });
  }
};

// ---- Reads: reply, stored value, conversion, QoS records ----

struct ReadCase {
  const char* name;
  uint64_t game_id;
  HttpReply reply;
  bool ok;
  std::string settings;  // the answered message, serialized
  Qos qos;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReadCase> ReadCases() {
  HBDAssistInfo mouse;
  mouse.mutable_mouse_setting()->set_enable(true);
  mouse.mutable_mouse_setting()->set_keymode(4);
  MRTAssistInfo battle_stats;
  battle_stats.set_battlestats(true);
  QVRAssistInfo defaults;
  assist::ReadQvrRecord(reinterpret_cast<const uint8_t*>("\x01\x00\xEF\xFE"), 4, &defaults);
  uint8_t too_long[39] = {1, 0, 0xEF, 0xFE};
  const std::string no_config = R"({"result":{"error_code":0}})";
  const std::string empty;

  return {
      {"HbdPlainEmptyDocument", 1, ConfigReply("AAB7fQ=="), true, empty, {{3, 1}}},
      {"HbdDeflatedDocumentCutByTheDecoder", 1, ConfigReply("AQCrrgUA"), true, empty, {{3, 1}}},
      {"HbdDeflatedDocument", 1, ConfigReply(StoredHbd(R"({"MouseSetting":{"Enable":1,"KeyMode":4}})")), true,
       mouse.SerializeAsString(), {{3, 1}}},
      {"HbdUnknownFlag", 1, ConfigReply("AgB7fQ=="), false, empty, {{3, 19}}},
      {"HbdEmptyValue", 1, ConfigReply(""), false, empty, {{3, 19}}},
      {"HbdNotDeflate", 1, ConfigReply("AQD//w=="), false, empty, {{3, 19}}},
      {"HbdDocumentNotAnObject", 1, ConfigReply(StoredText(std::string("\0\0[1]", 5))), false, empty, {{3, 19}}},
      {"HbdNoConfig", 1, JsonReply(no_config), false, empty, {{3, 19}, {3, 19}}},
      {"HbdServiceError", 1, JsonReply(R"({"result":{"error_code":9},"client_config":"AAB7fQ=="})"), false, empty,
       {{3, 19}, {3, 19}}},
      {"HbdHttpError", 1, HttpReply::Status(502), false, empty, {{3, 19}, {3, 19}}},
      {"MrtOneKey", 2, ConfigReply(StoredText(R"({"BattleStats":true})")), true, battle_stats.SerializeAsString(),
       {{4, 1}}},
      {"MrtNotJson", 2, ConfigReply(StoredText("not json")), false, empty, {{4, 19}}},
      {"MrtNoConfig", 2, JsonReply(no_config), false, empty, {{4, 19}, {4, 19}}},
      {"QvrRecordEndingInSwitchesOff", 26, ConfigReply(StoredQvr(QvrWithLastSwitchesOff())), true,
       QvrWithLastSwitchesOff().SerializeAsString(), {{5, 1}}},
      {"QvrShortRecord", 26, ConfigReply("AQDv/g=="), true, defaults.SerializeAsString(), {{5, 1}}},
      {"QvrRecordTooLong", 26, ConfigReply(assist::EncodeClientConfig(too_long, sizeof(too_long))), false, empty,
       {{5, 19}}},
      {"QvrEmptyRecord", 26, ConfigReply(""), false, empty, {{5, 19}}},
      {"QvrNoConfig", 26, JsonReply(no_config), false, empty, {{5, 19}, {5, 19}}},
  };
}

class AssistMgrRead : public AssistMgrTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(AssistMgrRead, ReplyIsConvertedAndAnswered) {
  const ReadCase& c = GetParam();
  profile_.SetReply(kGetPath, c.reply);
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(c.game_id, false));
  ASSERT_TRUE(answers_->WaitFor(1));
  assist_test::AnswerRecorder::Answer answer = answers_->At(0);
  EXPECT_EQ(answer.game_id, c.game_id);
  EXPECT_EQ(answer.ok, c.ok);
  EXPECT_EQ(answer.settings, c.settings);
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  EXPECT_EQ(QosActions(), c.qos);

  ASSERT_EQ(Requests(kGetPath), 1u);
  EXPECT_EQ(profile_.Requests()[0].body, R"({"from_src":"ob_mac","game_id":)" + std::to_string(c.game_id) + "}");
  SettleRequests();
  EXPECT_EQ(answers_->Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssistMgrRead, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(AssistMgrTest, QosRecordNamesTheCurrentGameAndUser) {
  profile_.SetReply(kGetPath, ConfigReply("AAB7fQ=="));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, false));
  ASSERT_TRUE(answers_->WaitFor(1));
  ASSERT_TRUE(reporter_.WaitForStop(20000));
  std::vector<test_support::QosPost> posts = qos_.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].qos_id, 9594);
  ASSERT_GE(posts[0].strs.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(posts[0].strs.end() - 3, posts[0].strs.end()),
            (std::vector<std::string>{"1001", "7", ""}));
}

// ---- The cache and the query states ----

TEST_F(AssistMgrTest, SettingsReadBeforeAreAnsweredInsideTheCall) {
  profile_.SetReply(kGetPath, ConfigReply(StoredText(R"({"FogOptimize":true})")));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(1));

  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_EQ(answers_->Count(), 2u);
  assist_test::AnswerRecorder::Answer cached = answers_->At(1);
  EXPECT_TRUE(cached.ok);
  EXPECT_EQ(cached.thread, std::this_thread::get_id());
  EXPECT_TRUE(answers_->Settings<MRTAssistInfo>(1).fogoptimize());
  EXPECT_EQ(Requests(kGetPath), 1u);
  EXPECT_EQ(QosActions(), (Qos{{4, 1}}));
}

TEST_F(AssistMgrTest, ReadUnderWayIsNotStartedAgain) {
  HoldReads(1, [] { return ConfigReply("AAB7fQ=="); });
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, false));
  ASSERT_TRUE(WaitForRequests(kGetPath, 1));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, false));
  EXPECT_EQ(answers_->Count(), 0u);
  gate_.Open();
  ASSERT_TRUE(answers_->WaitFor(1));
  SettleRequests();
  EXPECT_EQ(answers_->Count(), 1u);
  EXPECT_EQ(Requests(kGetPath), 1u);
}

// A failed read is read again, a second after it failed, when notices
// ask for it: a service that refuses at once was asked again at every
// ticket-init notice the UI sent. Notices meanwhile wait for that read,
// counted as one hold until the pause ended.
TEST_F(AssistMgrTest, FailedReadIsReadAgainAfterAPause) {
  test_support::LogCapture log;
  profile_.SetReplies(kGetPath, {HttpReply::Status(500), ConfigReply("AAB7fQ=="), HttpReply::Status(500)});
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, false));
  ASSERT_TRUE(answers_->WaitFor(1));
  EXPECT_FALSE(answers_->At(0).ok);

  Tick(400);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, true));
  Tick(599);
  SettleRequests();
  EXPECT_EQ(Requests(kGetPath), 1u);
  EXPECT_EQ(answers_->Count(), 1u);
  Tick(1);
  ASSERT_TRUE(answers_->WaitFor(2));
  EXPECT_TRUE(answers_->At(1).ok);
  Tick(1000);
  SettleRequests();
  EXPECT_EQ(Requests(kGetPath), 2u);
  EXPECT_EQ(answers_->Count(), 2u);

  // After a read that succeeded, the next goes at once.
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, true));
  ASSERT_TRUE(answers_->WaitFor(3));
  EXPECT_FALSE(answers_->At(2).ok);
  // A pause counts from the failure: a notice after it has passed goes at
  // once.
  Tick(1000);
  profile_.SetReply(kGetPath, ConfigReply("AAB7fQ=="));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, true));
  ASSERT_TRUE(answers_->WaitFor(4));
  EXPECT_TRUE(answers_->At(3).ok);
  EXPECT_EQ(Requests(kGetPath), 4u);
  EXPECT_EQ(QosActions(), (Qos{{3, 1}, {3, 1}, {3, 19}, {3, 19}, {3, 19}, {3, 19}}));

  const orbion_platform::Holds reads = HoldsOf(EndAndReadLog(log), "[AssistMgr]FailedReadPause");
  EXPECT_EQ(reads.times, 1u);
  EXPECT_EQ(reads.total, std::chrono::milliseconds(600));
}

// The user's own ask for a game's settings after a failed read is read at
// once, also when a notice's read waits for its pause. A UI that asks
// without end against a failing service meets the budget of such asks
// (five at once, then one a second) and then waits as a notice would.
// Counted, in the lines told at Uninitialize: only the ask past the budget
// waited (its second), and the two reads it and the notice waited with.
TEST_F(AssistMgrTest, TheUsersOwnAskAfterAFailedReadIsReadAtOnce) {
  test_support::LogCapture log;
  profile_.SetReply(kGetPath, HttpReply::Status(500));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(1));
  // The clock stands still: every ask below comes within the pause.
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(2));
  EXPECT_EQ(Requests(kGetPath), 2u);
  // A notice's read waits...
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, true));
  SettleRequests();
  EXPECT_EQ(Requests(kGetPath), 2u);
  // ...until the user asks.
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(3));
  EXPECT_EQ(Requests(kGetPath), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
    ASSERT_TRUE(answers_->WaitFor(4 + i));
  }
  EXPECT_EQ(Requests(kGetPath), 6u);
  // The sixth ask within the pause waits for it.
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  SettleRequests();
  EXPECT_EQ(Requests(kGetPath), 6u);
  Tick(1000);
  ASSERT_TRUE(answers_->WaitFor(7));
  EXPECT_EQ(Requests(kGetPath), 7u);
  // A second on, one more goes at once.
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(8));
  EXPECT_EQ(Requests(kGetPath), 8u);

  const std::string text = EndAndReadLog(log);
  const orbion_platform::Holds users_asks = HoldsOf(text, "[AssistMgr]UsersOwnAsks");
  EXPECT_EQ(users_asks.times, 1u);
  EXPECT_EQ(users_asks.total, std::chrono::milliseconds(1000));
  const orbion_platform::Holds reads = HoldsOf(text, "[AssistMgr]FailedReadPause");
  EXPECT_EQ(reads.times, 2u);
  EXPECT_EQ(reads.total, std::chrono::milliseconds(1000));
}

// A read that waits for its pause is dropped with the component's state;
// its wait, ended there, is counted.
TEST_F(AssistMgrTest, UninitializeDropsAReadThatWaits) {
  test_support::LogCapture log;
  profile_.SetReply(kGetPath, HttpReply::Status(500));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(1));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, true));
  Tick(300);
  const orbion_platform::Holds reads = HoldsOf(EndAndReadLog(log), "[AssistMgr]FailedReadPause");
  EXPECT_EQ(reads.times, 1u);
  EXPECT_EQ(reads.total, std::chrono::milliseconds(300));
  Tick(5000);
  SettleRequests();
  EXPECT_EQ(Requests(kGetPath), 1u);
  // The next ask reads at once: nothing is left in flight.
  profile_.SetReply(kGetPath, ConfigReply(StoredText("{}")));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(2));
  EXPECT_TRUE(answers_->At(1).ok);
}

TEST_F(AssistMgrTest, DirectReadEmptiesTheCacheAndAnswersOnlyWithItsReply) {
  profile_.SetReply(kGetPath, ConfigReply(StoredText(R"({"C4Timer":true})")));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(1));

  HoldReads(1, [] { return HttpReply::Status(500); });
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, true));
  ASSERT_TRUE(WaitForRequests(kGetPath, 2));
  EXPECT_EQ(answers_->Count(), 1u);
  gate_.Open();
  ASSERT_TRUE(answers_->WaitFor(2));
  // The failed read answers with the cache as the read left it: empty.
  EXPECT_FALSE(answers_->At(1).ok);
  EXPECT_EQ(answers_->At(1).settings, "");
}

TEST_F(AssistMgrTest, UninitializeForgetsWhatWasRead) {
  profile_.SetReply(kGetPath, ConfigReply(StoredQvr(QvrWithLastSwitchesOff())));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(26, false));
  ASSERT_TRUE(answers_->WaitFor(1));
  mgr_->Uninitialize();
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(26, false));
  ASSERT_TRUE(answers_->WaitFor(2));
  EXPECT_EQ(Requests(kGetPath), 2u);
}

TEST_F(AssistMgrTest, UnsupportedGamesAndSetRequestsWithoutTheirSettingsAreRefused) {
  test_support::LogCapture log;
  EXPECT_FALSE(mgr_->AsyncQueryGameAssist(3, false));
  EXPECT_FALSE(mgr_->AsyncQueryGameAssist(7, true));
  EXPECT_FALSE(mgr_->AsyncQueryGameAssist(0, true));

  OrbionMessage only_hbd = SetRequest(2);
  only_hbd.mutable_game_assist_set_req()->mutable_hbd_assist_info();
  OrbionMessage qvr = SetRequest(26);
  qvr.mutable_game_assist_set_req()->mutable_qvr_assist_info();
  EXPECT_FALSE(mgr_->AsyncReportGameAssist(OrbionMessage(), 1));
  EXPECT_FALSE(mgr_->AsyncReportGameAssist(only_hbd, 2));
  EXPECT_FALSE(mgr_->AsyncReportGameAssist(qvr, 5));

  EXPECT_EQ(answers_->Count(), 0u);
  EXPECT_EQ(profile_.RequestCount(), 0u);
  EXPECT_TRUE(QosActions().empty());
  ASSERT_TRUE(log.Sync());
  EXPECT_TRUE(log.Contains("[AssistMgr::Pimpl]AsyncQueryGameAssist, game_id not supported: 7"));
  EXPECT_TRUE(log.Contains("[AssistMgr::Pimpl]AsyncReportGameAssist, game_id 2 not supported"));
  EXPECT_TRUE(log.Contains("[AssistMgr::Pimpl]AsyncReportGameAssist, game_id 5 not supported"));
}

// ---- Replies of another user, requests that were not sent ----

TEST_F(AssistMgrTest, ReadReplyOfThePreviousUserEndsTheReadWithoutItsSettings) {
  HoldReads(1, [] { return ConfigReply(StoredQvr(QvrWithLastSwitchesOff())); });
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(26, false));
  ASSERT_TRUE(WaitForRequests(kGetPath, 1));
  Store().SetValue(orbion_mac::base::kCommonInfoLongZnlId, 8);
  gate_.Open();

  ASSERT_TRUE(answers_->WaitFor(1));
  EXPECT_FALSE(answers_->At(0).ok);
  EXPECT_EQ(answers_->At(0).settings, "");
  EXPECT_TRUE(QosActions().empty());

  // The game is not left waiting for that read: the next one goes out.
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(26, false));
  ASSERT_TRUE(answers_->WaitFor(2));
  EXPECT_TRUE(answers_->At(1).ok);
  EXPECT_EQ(Requests(kGetPath), 2u);
}

// One read of a game is in flight at a time: the new user's read waits for
// the previous user's reply, which it then replaces.
TEST_F(AssistMgrTest, ReadReplyOfThePreviousUserGivesWayToTheNewUsersRead) {
  HoldReads(1, [] { return ConfigReply(StoredText(R"({"SystemClock":true})")); });
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, true));
  ASSERT_TRUE(WaitForRequests(kGetPath, 1));
  Store().SetValue(orbion_mac::base::kCommonInfoLongZnlId, 8);
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, true));
  EXPECT_EQ(Requests(kGetPath), 1u);
  gate_.Open();
  ASSERT_TRUE(answers_->WaitFor(1));
  SettleRequests();

  EXPECT_EQ(Requests(kGetPath), 2u);
  EXPECT_EQ(answers_->Count(), 1u);
  EXPECT_TRUE(answers_->At(0).ok);
  EXPECT_EQ(QosActions(), (Qos{{4, 1}}));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  EXPECT_EQ(answers_->Count(), 2u);
}

// The UI may send ticket-init notices without end, each asking for every
// game's settings again: while a game's read is in flight, asks start
// nothing, and its reply answers them all.
TEST_F(AssistMgrTest, RepeatedDirectReadsWhileOneIsInFlightStartNothing) {
  HoldReads(3, [] { return HttpReply::Status(500); });
  const uint64_t games[] = {1, 2, 26};
  for (uint64_t game : games) ASSERT_TRUE(mgr_->AsyncQueryGameAssist(game, true));
  ASSERT_TRUE(WaitForRequests(kGetPath, 3));
  for (int repeat = 0; repeat < 100; ++repeat) {
    for (uint64_t game : games) ASSERT_TRUE(mgr_->AsyncQueryGameAssist(game, true));
  }
  gate_.Open();
  ASSERT_TRUE(answers_->WaitFor(3));
  SettleRequests();
  EXPECT_EQ(Requests(kGetPath), 3u);
  EXPECT_EQ(answers_->Count(), 3u);
  EXPECT_EQ(QosActions(), (Qos{{3, 19}, {3, 19}, {4, 19}, {4, 19}, {5, 19}, {5, 19}}));
  // Once it ended, the next ask reads again (after the pause that follows
  // a failed read).
  profile_.SetReply(kGetPath, ConfigReply("AAB7fQ=="));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, true));
  Tick(1000);
  ASSERT_TRUE(answers_->WaitFor(4));
  EXPECT_TRUE(answers_->At(3).ok);
  EXPECT_EQ(Requests(kGetPath), 4u);
}

TEST_F(AssistMgrTest, RequestsThatWereNotSentAreReportedAndReadsAreTriedAgain) {
  auto refusing = std::make_shared<RefusingProfile>();
  std::shared_ptr<AssistMgr> mgr = Make(refusing);
  EXPECT_FALSE(mgr->AsyncQueryGameAssist(1, false));
  // Without a reply on its way the game is not querying: the next read
  // is tried rather than left waiting.
  EXPECT_FALSE(mgr->AsyncQueryGameAssist(1, false));
  EXPECT_EQ(refusing->reads.load(), 2);

  OrbionMessage message = SetRequest(2);
  message.mutable_game_assist_set_req()->mutable_mrt_assist_info()->set_hiteffect(true);
  EXPECT_FALSE(mgr->AsyncReportGameAssist(message, 2));
  EXPECT_EQ(refusing->writes.load(), 1);
  EXPECT_EQ(answers_->Count(), 0u);
  EXPECT_EQ(QosActions(), (Qos{{3, 18}, {3, 18}, {7, 18}}));
}

TEST_F(AssistMgrTest, LateStoreOfThePreviousUserLeavesTheCurrentUsersCache) {
  profile_.SetReplies(kGetPath, {ConfigReply(StoredText("{}")), ConfigReply(StoredText(R"({"SniferMark":true})"))});
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(1));

  HoldStores(1, [] { return JsonReply(R"({"result":{"error_code":0}})"); });
  OrbionMessage message = SetRequest(2);
  message.mutable_game_assist_set_req()->mutable_mrt_assist_info()->set_battlestats(true);
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(message, 2));
  ASSERT_TRUE(WaitForRequests(kSetPath, 1));

  Store().SetValue(orbion_mac::base::kCommonInfoLongZnlId, 8);
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, true));
  ASSERT_TRUE(answers_->WaitFor(2));
  gate_.Open();
  SettleRequests();

  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_EQ(answers_->Count(), 3u);
  MRTAssistInfo cached = answers_->Settings<MRTAssistInfo>(2);
  EXPECT_TRUE(cached.snifermark());
  EXPECT_FALSE(cached.battlestats());
}

// ---- Stores ----

TEST_F(AssistMgrTest, AcknowledgedStoreIsWhatTheNextCachedAnswerHolds) {
  profile_.SetReply(kGetPath, ConfigReply(StoredText("{}")));
  profile_.SetReply(kSetPath, JsonReply(R"({"result":{"error_code":0}})"));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(1));

  OrbionMessage message = SetRequest(2);
  MRTAssistInfo* settings = message.mutable_game_assist_set_req()->mutable_mrt_assist_info();
  settings->set_onekeyshift(true);
  settings->set_mvpacescrshot(true);
  const MRTAssistInfo sent = *settings;
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(message, 2));
  // The store keeps its own copy of what it sent.
  message.Clear();
  ASSERT_TRUE(WaitForRequests(kSetPath, 1));
  SettleRequests();
  EXPECT_EQ(answers_->Count(), 1u);

  Json::Value body;
  ASSERT_TRUE(common::JsonCppParse(profile_.Requests()[1].body, &body, nullptr));
  EXPECT_EQ(body["game_id"].asUInt64(), 2u);
  EXPECT_EQ(body["from_src"].asString(), "ob_mac");
  EXPECT_EQ(body["client_config"].asString(), StoredText(assist::WriteMrtDocument(sent)));

  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_EQ(answers_->Count(), 2u);
  EXPECT_EQ(answers_->At(1).settings, sent.SerializeAsString());
  EXPECT_EQ(Requests(kGetPath), 1u);
  EXPECT_EQ(QosActions(), (Qos{{4, 1}}));
}

TEST_F(AssistMgrTest, StoredValuesOfHbdAndQvr) {
  profile_.SetReply(kSetPath, JsonReply(R"({"result":{"error_code":0}})"));
  OrbionMessage hbd = SetRequest(1);
  HBDAssistInfo* hbd_settings = hbd.mutable_game_assist_set_req()->mutable_hbd_assist_info();
  hbd_settings->mutable_key_setting()->set_keycount(1);
  hbd_settings->mutable_key_setting()->add_keylist()->set_keycode(65);
  OrbionMessage qvr = SetRequest(26);
  qvr.mutable_game_assist_set_req()->mutable_qvr_assist_info()->set_value17(300);
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(hbd, 1));
  ASSERT_TRUE(WaitForRequests(kSetPath, 1));
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(qvr, 26));
  ASSERT_TRUE(WaitForRequests(kSetPath, 2));

  Json::Value hbd_body, qvr_body;
  ASSERT_TRUE(common::JsonCppParse(profile_.Requests()[0].body, &hbd_body, nullptr));
  ASSERT_TRUE(common::JsonCppParse(profile_.Requests()[1].body, &qvr_body, nullptr));

  // Game 1: flag 1, then the deflated document.
  EXPECT_EQ(hbd_body["game_id"].asUInt64(), 1u);
  std::vector<uint8_t> value = assist::DecodeClientConfig(hbd_body["client_config"].asString(), false);
  assist::HbdValueParts parts = assist::SplitHbdValue(value);
  ASSERT_EQ(parts.kind, assist::HbdPayloadKind::kDeflated);
  std::string document;
  ASSERT_TRUE(assist::InflateHbdPayload(parts.payload, parts.length, &document));
  EXPECT_EQ(document, assist::WriteHbdDocument(*hbd_settings));

  // Game 26: the whole record, field 17 as its lowest byte.
  EXPECT_EQ(qvr_body["game_id"].asUInt64(), 26u);
  const std::string text = qvr_body["client_config"].asString();
  EXPECT_EQ(text.size(), 52u);
  std::vector<uint8_t> record = assist::DecodeClientConfig(text, false);
  ASSERT_EQ(record.size(), 38u);
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 4), (std::vector<uint8_t>{1, 0, 0xEF, 0xFE}));
  EXPECT_EQ(record[20], 44);
}

TEST_F(AssistMgrTest, StoresTheServiceRefusesLeaveTheCache) {
  profile_.SetReply(kGetPath, ConfigReply(StoredText(R"({"HitEffect":true})")));
  profile_.SetReplies(kSetPath, {JsonReply(R"({"result":{"error_code":7}})"), HttpReply::Status(500)});
  test_support::LogCapture log;
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_TRUE(answers_->WaitFor(1));

  OrbionMessage mrt = SetRequest(2);
  mrt.mutable_game_assist_set_req()->mutable_mrt_assist_info()->set_deathnotify(true);
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(mrt, 2));
  ASSERT_TRUE(WaitForRequests(kSetPath, 1));
  OrbionMessage qvr = SetRequest(26);
  qvr.mutable_game_assist_set_req()->mutable_qvr_assist_info()->set_switch2(true);
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(qvr, 26));
  ASSERT_TRUE(WaitForRequests(kSetPath, 2));
  SettleRequests();

  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_EQ(answers_->Count(), 2u);
  MRTAssistInfo cached = answers_->Settings<MRTAssistInfo>(1);
  EXPECT_TRUE(cached.hiteffect());
  EXPECT_FALSE(cached.deathnotify());
  EXPECT_EQ(QosActions(), (Qos{{4, 1}, {7, 19}, {8, 19}}));
  ASSERT_TRUE(log.Sync());
  EXPECT_TRUE(log.Contains("[AssistMgr::Pimpl]AsyncReportMRTAssist, error_code: 7"));
  EXPECT_TRUE(log.Contains("[AssistMgr::Pimpl]AsyncReportQVRAssist, callback parse failed"));
}

// The UI may send settings without end: one store of a game is in flight
// at a time, and of the settings asked for meanwhile only the latest
// follow it, once its reply came, whatever that was.
struct StoreFlightCase {
  const char* name;
  HttpReply first_reply;
  bool user_changes;  // before the first reply comes
  Qos qos;
};

void PrintTo(const StoreFlightCase& c, std::ostream* os) { *os << c.name; }

class AssistMgrStoreFlight : public AssistMgrTest, public ::testing::WithParamInterface<StoreFlightCase> {};

TEST_P(AssistMgrStoreFlight, StoresAskedForMeanwhileLeaveOnlyTheLatestToFollow) {
  const StoreFlightCase& c = GetParam();
  auto seen = std::make_shared<std::atomic<size_t>>(0);
  profile_.SetHandler(kSetPath, [this, seen, first = c.first_reply](const HttpRequestRecord&) {
    if (seen->fetch_add(1) == 0) {
      gate_.Wait();
      return first;
    }
    return JsonReply(R"({"result":{"error_code":0}})");
  });
  auto mrt = [](int n) {
    OrbionMessage message = SetRequest(2);
    MRTAssistInfo* settings = message.mutable_game_assist_set_req()->mutable_mrt_assist_info();
    settings->set_hiteffect(n % 2 == 0);
    settings->set_c4timer(n % 3 == 0);
    settings->set_systemclock(n == 99);
    return message;
  };
  test_support::LogCapture log;
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(mrt(0), 2));
  ASSERT_TRUE(WaitForRequests(kSetPath, 1));
  for (int n = 1; n < 100; ++n) ASSERT_TRUE(mgr_->AsyncReportGameAssist(mrt(n), 2));
  // Another game's store does not wait for game 2's.
  OrbionMessage qvr = SetRequest(26);
  qvr.mutable_game_assist_set_req()->mutable_qvr_assist_info()->set_switch3(true);
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(qvr, 26));
  ASSERT_TRUE(WaitForRequests(kSetPath, 2));
  if (c.user_changes) Store().SetValue(orbion_mac::base::kCommonInfoLongZnlId, 8);
  gate_.Open();
  ASSERT_TRUE(WaitForRequests(kSetPath, 3));
  SettleRequests();

  std::vector<HttpRequestRecord> requests = profile_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  Json::Value body;
  ASSERT_TRUE(common::JsonCppParse(requests[2].body, &body, nullptr));
  EXPECT_EQ(body["game_id"].asUInt64(), 2u);
  EXPECT_EQ(body["client_config"].asString(),
            StoredText(assist::WriteMrtDocument(mrt(99).game_assist_set_req().mrt_assist_info())));

  // Nothing is left in flight: the next store goes at once.
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(mrt(5), 2));
  ASSERT_TRUE(WaitForRequests(kSetPath, 4));
  SettleRequests();
  EXPECT_EQ(QosActions(), c.qos);
  // Each ask is encoded, and its lines written, when asked for: only the
  // web call waits.
  ASSERT_TRUE(log.Sync());
  EXPECT_EQ(log.LinesWith("[AssistMgr::Pimpl]AsyncReportMRTAssist, str: ").size(), 101u);
}

INSTANTIATE_TEST_SUITE_P(
    FirstReply, AssistMgrStoreFlight,
    ::testing::Values(StoreFlightCase{"Acknowledged", JsonReply(R"({"result":{"error_code":0}})"), false, {}},
                      StoreFlightCase{"AcknowledgedForThePreviousUser",
                                      JsonReply(R"({"result":{"error_code":0}})"), true, {}},
                      StoreFlightCase{"Refused", JsonReply(R"({"result":{"error_code":7}})"), false, {{7, 19}}},
                      StoreFlightCase{"HttpError", HttpReply::Status(500), false, {{7, 19}}}),
    [](const ::testing::TestParamInfo<StoreFlightCase>& info) { return std::string(info.param.name); });

// Text that deflates to about three quarters of its size: too long to
// store, deflated or plain, at 80000 characters.
std::string RandomName(size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::mt19937 random(7);
  std::string name(size, ' ');
  for (char& c : name) c = kAlphabet[random() % 64];
  return name;
}

TEST_F(AssistMgrTest, HbdSettingsTooLongToStoreAreRefused) {
  OrbionMessage message = SetRequest(1);
  HBDAssistInfo* settings = message.mutable_game_assist_set_req()->mutable_hbd_assist_info();
  settings->mutable_skill_combo()->add_combosetlist()->set_schemename(RandomName(80000));
  EXPECT_FALSE(mgr_->AsyncReportGameAssist(message, 1));
  EXPECT_EQ(profile_.RequestCount(), 0u);
  EXPECT_EQ(QosActions(), (Qos{{6, 18}}));

  // Long settings that do fit deflated are stored.
  profile_.SetReply(kSetPath, JsonReply(R"({"result":{"error_code":0}})"));
  settings->mutable_skill_combo()->mutable_combosetlist(0)->set_schemename(std::string(200000, 'a'));
  EXPECT_TRUE(mgr_->AsyncReportGameAssist(message, 1));
  ASSERT_TRUE(WaitForRequests(kSetPath, 1));
}

// Answers from the cache on one thread while reads restart and fill it on
// others: the cache is never read and written at once.
TEST_F(AssistMgrTest, CacheAnswersWhileReadsRefillIt) {
  const std::string document =
      R"({"KeySetting":{"Enable":1,"KeyCount":2,"KeyList":[{"KeyCode":1},{"KeyCode":2}]},"MouseSetting":{"KeyMode":3}})";
  profile_.SetReply(kGetPath, ConfigReply(StoredHbd(document)));
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, false));
  ASSERT_TRUE(answers_->WaitFor(1));

  constexpr size_t kReads = 20;
  std::thread asker([&] {
    for (int i = 0; i < 200; ++i) mgr_->AsyncQueryGameAssist(1, false);
  });
  // A direct read starts only once the one before it has ended: asked
  // again and again until that many went out.
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    EXPECT_TRUE(mgr_->AsyncQueryGameAssist(1, true));
    return Requests(kGetPath) >= 1 + kReads;
  }));
  asker.join();
  SettleRequests();

  for (size_t i = 0; i < answers_->Count(); ++i) {
    assist_test::AnswerRecorder::Answer answer = answers_->At(i);
    EXPECT_TRUE(answer.ok) << i;
  }
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(1, false));
  HBDAssistInfo last = answers_->Settings<HBDAssistInfo>(answers_->Count() - 1);
  EXPECT_EQ(last.key_setting().keylist_size(), 2);
  EXPECT_EQ(last.mouse_setting().keymode(), 3);
}

}  // namespace
