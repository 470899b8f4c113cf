// The UI bridge with the test as the UI process and without an assistant
// component: the inited notice, every command and its answer, the
// immediate refusal of a launch, stops with and without a plug-in side,
// tickets, and the commands that get no answer.
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "component_mgr.h"
#include "component_names.h"
#include "game_mgr_interface.h"
#include "qos_command.h"
#include "test_support/waiters.h"

namespace bridge_test {
namespace {

using orbion_data::ob_gs::GSOrbionMessage;

TEST_F(BridgeTest, TheUiHearsTheClientsProcessIdFirst) {
  const OrbionMessage& first = env().first_message;
  EXPECT_EQ(first.cmd(), orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
  EXPECT_EQ(first.inited_notify().pid(), static_cast<uint64_t>(getpid()));
  EXPECT_EQ(first.rsp_seq(), 0u);
}

TEST_F(BridgeTest, StopRequestsAreAlwaysAnsweredWithTheirSequenceNumber) {
  // No plug-in side: the stop could not be passed on.
  OrbionMessage stop = Command(orbion_data::ob_ui::CMD_UI2OB_STOP_GAME_REQUEST, 7);
  stop.mutable_stop_game_req()->set_game_id(5);
  SendFromUi(stop);
  OrbionMessage failed = ReadAtUi();
  EXPECT_EQ(failed.cmd(), orbion_data::ob_ui::CMD_OB2UI_STOP_GAME_RESPONSE);
  EXPECT_EQ(failed.rsp_seq(), 7u);
  EXPECT_EQ(failed.stop_game_rsp().game_id(), 5u);
  EXPECT_TRUE(failed.stop_game_rsp().ret()) << "true means the stop failed";
  EXPECT_EQ(failed.stop_game_rsp().error_info().code(), 3160002u);
  EXPECT_EQ(failed.stop_game_rsp().error_info().sub_code(), 0u);

  // With a plug-in side it goes out.
  test_support::LocalConnection plugin = ConnectPlugin();
  stop.set_req_seq(UINT64_MAX);
  SendFromUi(stop);
  OrbionMessage sent = ReadAtUi();
  EXPECT_EQ(sent.rsp_seq(), UINT64_MAX);
  EXPECT_FALSE(sent.stop_game_rsp().ret());
  EXPECT_FALSE(sent.stop_game_rsp().has_error_info());
  std::string payload;
  ASSERT_EQ(plugin.ReadFrame(&payload), test_support::LocalConnection::ReadStatus::kFrame);
  GSOrbionMessage request;
  ASSERT_TRUE(request.ParseFromString(payload));
  EXPECT_EQ(request.cmd(), orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  EXPECT_EQ(request.stop_game_req().game_id(), 5u);
}

TEST_F(BridgeTest, LaunchWhileAGameRunsIsRefusedAtOnce) {
  // The plug-in side hands over a running game 7.
  test_support::LocalConnection plugin = ConnectPlugin();
  GSOrbionMessage ready;
  ready.set_cmd(orbion_data::ob_gs::CMD_G2O_INITED_NOTIFY);
  ready.mutable_inited_notify()->set_game_id(7);
  ready.mutable_inited_notify()->set_status(orbion_data::ob_gs::GAME_STATUS_RUNNING);
  ASSERT_TRUE(plugin.WriteFrame(ready.SerializeAsString()));
  // The game manager sets the game's id first and its state last: wait for
  // the state, not only the id.
  std::shared_ptr<orbion_mac::modules::IGameMgr> games;
  ASSERT_TRUE(common::QueryComInterface(orbion_mac::kComGameMgr, games));
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    orbion_mac::modules::GameInfo game;
    games->GetGameInfo(&game);
    return game.game_id == 7 && game.status == orbion_data::ob_gs::GAME_STATUS_RUNNING;
  }));

  OrbionMessage info = Command(orbion_data::ob_ui::CMD_UI2OB_GAME_INFO_REQUEST, 3);
  SendFromUi(info);
  OrbionMessage state = ReadAtUi();
  EXPECT_EQ(state.cmd(), orbion_data::ob_ui::CMD_OB2UI_GAME_INFO_RESPONSE);
  EXPECT_EQ(state.rsp_seq(), 0u);
  EXPECT_EQ(state.game_info_rsp().game_id(), 7u);
  EXPECT_EQ(state.game_info_rsp().status(), orbion_data::ob_ui::GAME_STATUS_RUNNING);

  OrbionMessage launch = Command(orbion_data::ob_ui::CMD_UI2OB_LAUNCH_GAME_REQUEST, 99);
  launch.mutable_launch_game_req()->set_game_id(12);
  launch.mutable_launch_game_req()->mutable_znl_ticket_info()->set_znl_id(555);
  SendFromUi(launch);
  OrbionMessage refusal = ReadAtUi();
  EXPECT_EQ(refusal.cmd(), orbion_data::ob_ui::CMD_OB2UI_LAUNCH_GAME_RESPONSE);
  EXPECT_EQ(refusal.rsp_seq(), 99u);
  const auto& rsp = refusal.launch_game_rsp();
  EXPECT_EQ(rsp.game_id(), 12u);
  EXPECT_FALSE(rsp.ret());
  EXPECT_EQ(rsp.error_type(), 0);
  EXPECT_EQ(rsp.error_info().code(), 3060001u);
  EXPECT_EQ(rsp.error_info().sub_code(), 0u);
  EXPECT_EQ(rsp.error_info().error_info(), "");
  EXPECT_FALSE(rsp.has_more_info());
  EXPECT_EQ(store().GetLongValue(orbion_mac::base::kCommonInfoLongGameId), 7u) << "nothing of it is stored";
  EXPECT_NE(store().GetLongValue(orbion_mac::base::kCommonInfoLongZnlId), 555u);

  // The plug-in side goes: the UI hears the game ended.
  plugin.Close();
  OrbionMessage ended = ReadAtUi();
  EXPECT_EQ(ended.cmd(), orbion_data::ob_ui::CMD_OB2UI_GAME_END_NOTIFY);
  EXPECT_EQ(ended.game_stop_notify().game_id(), 7u);
}

TEST_F(BridgeTest, TicketsFromTheUi) {
  // An incomplete ticket init stores nothing.
  OrbionMessage init = Command(orbion_data::ob_ui::CMD_UI2OB_TICKET_INIT_NOTIFY);
  init.mutable_ticket_init_notify()->set_znl_ticket("ticket-SECRET-a");
  SendFromUi(init);
  ASSERT_TRUE(env().log->WaitForLine("[ElectronMgr::Pimpl]OnRecvTicketInitNotify, param invalid"));
  EXPECT_TRUE(store().GetStringValue(orbion_mac::base::kCommonInfoStringZnlTicket).empty());

  init.mutable_ticket_init_notify()->set_znl_id(123);
  SendFromUi(init);
  ASSERT_TRUE(test_support::AwaitCondition(
      [&] { return store().GetStringValue(orbion_mac::base::kCommonInfoStringZnlTicket) == "ticket-SECRET-a"; }));
  EXPECT_EQ(store().GetLongValue(orbion_mac::base::kCommonInfoLongZnlId), 123u);
  std::vector<int32_t> ints;
  std::vector<std::string> strings;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    // GetPubData appends: each look starts empty.
    ints.clear();
    strings.clear();
    common::QosReporter::Instance().GetPubData(ints, strings);
    return strings.size() == 3 && strings[2] == "123";
  })) << "the QoS user id";

  // An update to the same ticket changes nothing; another one reaches the
  // game manager.
  OrbionMessage update = Command(orbion_data::ob_ui::CMD_UI2OB_TICKET_UPDATE_NOTIFY);
  update.mutable_ticket_update_notify()->set_znl_ticket("ticket-SECRET-a");
  SendFromUi(update);
  update.mutable_ticket_update_notify()->set_znl_ticket("ticket-SECRET-b");
  SendFromUi(update);
  ASSERT_TRUE(test_support::AwaitCondition(
      [&] { return store().GetStringValue(orbion_mac::base::kCommonInfoStringZnlTicket) == "ticket-SECRET-b"; }));
  ExpectNothingElseSent();
  ASSERT_TRUE(env().log->Sync());
  EXPECT_EQ(env().log->LinesWith("[GameMgr::Pimpl]UpdateZnlTicket").size(), 1u);
  EXPECT_EQ(env().log->LinesWith("znl_id: 123").size(), 1u);
  EXPECT_EQ(env().log->LinesWith("znl_ticket: <secret: 15 bytes, sha1 ").size(), 1u);
  EXPECT_FALSE(env().log->Contains("SECRET")) << "tickets stay out of the log";
}

TEST_F(BridgeTest, CommandsWithoutAnAnswer) {
  // Unknown commands, an unsupported assistant game, a settings store
  // without the assistant component, and upload requests missing an id.
  // (A sequence number, so that the envelope of command 0 is not empty: an
  // empty frame would end the connection.)
  SendFromUi(Command(orbion_data::ob_ui::CMD_UIOB_UNKNOWN, 1));
  SendFromUi(Command(static_cast<orbion_data::ob_ui::OrbionCmd>(9)));
  SendFromUi(Command(static_cast<orbion_data::ob_ui::OrbionCmd>(18)));
  OrbionMessage assist = Command(orbion_data::ob_ui::CMD_UI2OB_GAME_ASSIST_REQUEST);
  assist.mutable_game_assist_req()->set_game_id(3);
  SendFromUi(assist);
  OrbionMessage set = Command(orbion_data::ob_ui::CMD_UI2OB_GAME_ASSIST_SET_REQ);
  set.mutable_game_assist_set_req()->set_game_id(2);
  SendFromUi(set);
  OrbionMessage upload = Command(orbion_data::ob_ui::CMD_UI2OB_UPLOAD_LOG_REQUEST);
  upload.mutable_upload_log_req()->set_app_id_in_trace_sys("app");
  SendFromUi(upload);
  upload.mutable_upload_log_req()->set_app_id_in_trace_sys("");
  upload.mutable_upload_log_req()->set_feedback_id_in_trace_sys("feedback");
  SendFromUi(upload);
  ExpectNothingElseSent();
  ASSERT_TRUE(env().log->Sync());
  EXPECT_EQ(env().log->LinesWith("[ElectronMgr::Pimpl]OnUIData").size(), 8u);
  EXPECT_EQ(env().log->LinesWith("[ElectronMgr::Pimpl]OnRecvUIGameAssistReq, game_id 3 not supported").size(), 1u);
  EXPECT_FALSE(env().log->Contains("[FeedbackUtils::Pimpl]UploadLogFiles"));
}

TEST_F(BridgeTest, WithoutTheAssistantComponentSettingsRequestsAreAnsweredEmpty) {
  OrbionMessage assist = Command(orbion_data::ob_ui::CMD_UI2OB_GAME_ASSIST_REQUEST);
  assist.mutable_game_assist_req()->set_game_id(26);
  SendFromUi(assist);
  OrbionMessage answer = ReadAtUi();
  EXPECT_EQ(answer.cmd(), orbion_data::ob_ui::CMD_OB2UI_GAME_ASSIST_RESPONSE);
  EXPECT_EQ(answer.game_assist_rsp().game_id(), 26u);
  EXPECT_FALSE(answer.game_assist_rsp().ret());
  EXPECT_FALSE(answer.game_assist_rsp().has_hbd_assist_info());
  EXPECT_FALSE(answer.game_assist_rsp().has_mrt_assist_info());
  EXPECT_FALSE(answer.game_assist_rsp().has_qvr_assist_info());
}

}  // namespace
}  // namespace bridge_test
