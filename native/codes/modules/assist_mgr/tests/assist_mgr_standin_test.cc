// The assistant settings component end to end against the web API
// stand-in: what the UI stores is what a later read of the UI gets back.

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "assist_mgr.h"
#include "assist_test_support.h"
#include "common_info.h"
#include "hbd_convert.h"
#include "http_request_utils.h"
#include "profile_client.h"
#include "qos_command.h"
#include "singleton.h"
#include "test_support/json_line_process.h"

namespace {

using namespace orbion_mac::modules;
using orbion_data::ob_ui::HBDAssistInfo;
using orbion_data::ob_ui::MRTAssistInfo;
using orbion_data::ob_ui::OrbionMessage;
using orbion_data::ob_ui::QVRAssistInfo;
using orbion_mac::base::CommonInfo;
using orbion_mac::base::HttpRequestUtils;
using test_support::JsonLineProcess;
using test_support::MemberIs;

OrbionMessage SetRequest(uint64_t game_id) {
  OrbionMessage message;
  message.set_cmd(orbion_data::ob_ui::CMD_UI2OB_GAME_ASSIST_SET_REQ);
  message.mutable_game_assist_set_req()->set_game_id(game_id);
  return message;
}

class AssistMgrStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommonInfo& store = common::Singleton<CommonInfo>::GetInstance();
    store.Finalize();
    store.SetValue(orbion_mac::base::kCommonInfoLongZnlId, 7);
    store.SetValue(orbion_mac::base::kCommonInfoLongGameId, 1001);
    store.SetValue(orbion_mac::base::kCommonInfoStringZnlTicket, "tkt");

    standin_ = std::make_unique<JsonLineProcess>(std::vector<std::string>{WEBAPI_STANDIN});
    auto listening = standin_->WaitForLine(MemberIs("event", "listening"));
    ASSERT_TRUE(listening) << standin_->StandardError();
    const std::string url = (*listening)["url"].asString();
    auto web = std::make_shared<HttpRequestUtils>(HttpRequestUtils::Endpoints{url, url, ""});
    // QoS records go nowhere here: the other tests look at them.
    reporter_.SetClientMode(common::ClientMode::kOffline);
    mgr_ = std::make_shared<AssistMgr>(AssistMgr::Services{assist::MakeWebProfileClient(web), &reporter_, nullptr});
    ASSERT_TRUE(mgr_->Init());
    ASSERT_TRUE(mgr_->AddListener(answers_));
  }

  std::vector<Json::Value> Lines(const char* op) const { return standin_->LinesWhere(MemberIs("op", op)); }

  std::unique_ptr<JsonLineProcess> standin_;
  common::QosReporter reporter_;
  std::shared_ptr<assist_test::AnswerRecorder> answers_ = std::make_shared<assist_test::AnswerRecorder>();
  std::shared_ptr<AssistMgr> mgr_;
  assist_test::PoolRun pool_;  // stopped first: no worker outlives the objects above
};

TEST_F(AssistMgrStandinTest, SettingsTheUiSetAreWhatItsNextReadGets) {
  OrbionMessage hbd = SetRequest(1);
  HBDAssistInfo* hbd_settings = hbd.mutable_game_assist_set_req()->mutable_hbd_assist_info();
  hbd_settings->mutable_apk_setting()->set_enable(true);
  hbd_settings->mutable_apk_setting()->set_switchkey(-1);
  hbd_settings->mutable_equip_setting()->set_propsetcount(1);
  auto* set = hbd_settings->mutable_equip_setting()->add_propsetlist();
  set->set_rolename("Warrior");
  set->set_propcount(1);
  set->add_proplist()->set_id(12);
  hbd_settings->mutable_mdc_supply_setting()->set_settingnum(1);
  auto* role = hbd_settings->mutable_mdc_supply_setting()->add_settinglist();
  role->mutable_hpmpsetting()->set_hpcount(2);
  role->mutable_hpmpsetting()->add_hpmdclist(1);
  role->mutable_hpmpsetting()->add_hpmdclist(300);

  OrbionMessage mrt = SetRequest(2);
  MRTAssistInfo* mrt_settings = mrt.mutable_game_assist_set_req()->mutable_mrt_assist_info();
  mrt_settings->set_battlestats(true);
  mrt_settings->set_systemclock(true);

  OrbionMessage qvr = SetRequest(26);
  QVRAssistInfo* qvr_settings = qvr.mutable_game_assist_set_req()->mutable_qvr_assist_info();
  qvr_settings->set_switch3(true);
  qvr_settings->set_value17(300);
  qvr_settings->set_switch33(true);  // 34 stays off: the record ends in a zero byte

  ASSERT_TRUE(mgr_->AsyncReportGameAssist(hbd, 1));
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(mrt, 2));
  ASSERT_TRUE(mgr_->AsyncReportGameAssist(qvr, 26));
  ASSERT_TRUE(test_support::AwaitCondition([&] { return Lines("set_profile").size() == 3; }));
  // The stores' replies handled too (each replaces its game's cache): a
  // reply still on its way would do so after the read below filled it.
  pool_.Settle();

  // The UI asks for each game's settings; each read goes to the service.
  for (uint64_t game : {1, 2, 26}) ASSERT_TRUE(mgr_->AsyncQueryGameAssist(game, true));
  ASSERT_TRUE(answers_->WaitFor(3));
  for (const Json::Value& line : standin_->Lines()) {
    EXPECT_FALSE(line.isMember("problems")) << line.toStyledString();
  }
  EXPECT_EQ(Lines("get_profile").size(), 3u);

  HBDAssistInfo hbd_expected;
  ASSERT_TRUE(assist::ReadHbdDocument(assist::WriteHbdDocument(*hbd_settings), &hbd_expected));
  QVRAssistInfo qvr_expected = *qvr_settings;
  qvr_expected.set_value17(44);
  for (size_t i = 0; i < 3; ++i) {
    assist_test::AnswerRecorder::Answer answer = answers_->At(i);
    EXPECT_TRUE(answer.ok) << answer.game_id;
    switch (answer.game_id) {
      case 1:
        EXPECT_EQ(answer.settings, hbd_expected.SerializeAsString());
        EXPECT_EQ(answers_->Settings<HBDAssistInfo>(i).mdc_supply_setting().settinglist(0).hpmpsetting().hpmdclist(1),
                  300);
        break;
      case 2:
        EXPECT_EQ(answer.settings, mrt_settings->SerializeAsString());
        break;
      case 26:
        EXPECT_EQ(answer.settings, qvr_expected.SerializeAsString());
        break;
      default:
        ADD_FAILURE() << "an answer for game " << answer.game_id;
    }
  }

  // A second request of the UI is answered from what was read.
  ASSERT_TRUE(mgr_->AsyncQueryGameAssist(2, false));
  ASSERT_EQ(answers_->Count(), 4u);
  EXPECT_EQ(answers_->At(3).settings, mrt_settings->SerializeAsString());
  EXPECT_EQ(Lines("get_profile").size(), 3u);
}

}  // namespace
