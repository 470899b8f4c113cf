// The game manager and the plug-in side, with the test as the plug-in side
// on the plug-in socket: the launch request after the ready notice, the
// plug-in side's answers, cloud-time consumption, stop and ticket
// requests, taking over a running game, and the end of the connection.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "game_mgr_fixture.h"
#include "test_support/temp_dir.h"

namespace game_mgr_test {
namespace {

using orbion_data::ob_gs::GSOrbionMessage;
using test_support::LocalConnection;

GSOrbionMessage ReadyNotice(uint64_t game_id = 0, uint64_t user_id = 0, const std::string& ticket = "",
                            int status = 0) {
  GSOrbionMessage m;
  m.set_cmd(orbion_data::ob_gs::CMD_G2O_INITED_NOTIFY);
  auto* n = m.mutable_inited_notify();
  n->set_pid(static_cast<uint64_t>(getpid()));
  n->set_game_id(game_id);
  n->set_znl_id(user_id);
  n->set_znl_ticket(ticket);
  n->set_status(static_cast<orbion_data::ob_gs::GameStatus>(status));
  return m;
}

GSOrbionMessage LaunchAnswer(uint64_t game_id, bool ok, uint32_t code = 0, uint32_t sub_code = 0,
                             const std::string& text = "") {
  GSOrbionMessage m;
  m.set_cmd(orbion_data::ob_gs::CMD_G2O_LAUNCH_GAME_RESPONSE);
  auto* r = m.mutable_launch_game_rsp();
  r->set_game_id(game_id);
  r->set_ret(ok);
  r->mutable_error_info()->set_error_code(code);
  r->mutable_error_info()->set_error_sub_code(sub_code);
  r->mutable_error_info()->set_error_msg(text);
  return m;
}

GSOrbionMessage GameNotice(orbion_data::ob_gs::OrbionCmd cmd, uint64_t game_id) {
  GSOrbionMessage m;
  m.set_cmd(cmd);
  switch (cmd) {
    case orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY:
      m.mutable_consuming_start_notify()->set_game_id(game_id);
      break;
    case orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY:
      m.mutable_consuming_end_notify()->set_game_id(game_id);
      break;
    case orbion_data::ob_gs::CMD_G2O_NEED_ADD_MORE_TIME:
      m.mutable_add_more_time_notify()->set_game_id(game_id);
      break;
    case orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE:
      m.mutable_stop_game_rsp()->set_game_id(game_id);
      m.mutable_stop_game_rsp()->set_ret(true);
      break;
    default:
      break;
  }
  return m;
}

class PluginSideTest : public GameMgrTest {
 protected:
  // Waits for the next QoS record and returns it.
  test_support::QosRecord NextQos() {
    EXPECT_TRUE(env().qos.WaitForRecords(qos_seen_ + 1));
    std::vector<test_support::QosRecord> records = env().qos.Records();
    if (records.size() <= qos_seen_) return {};
    return records[qos_seen_++];
  }

  bool AwaitEvent(const std::string& kind, uint64_t game_id, std::size_t count = 1) {
    return PumpUntil([&] { return env().listener->EventsOf(kind, game_id).size() >= count; });
  }

  bool AwaitState(int32_t state) {
    return PumpUntil([&] { return State() == state; });
  }

  void SetUp() override {
    GameMgrTest::SetUp();
    qos_seen_ = env().qos.Records().size();
  }

  // A launch that starts the plug-in program, whose side (this test)
  // connects, reports ready and receives the launch request.
  LocalConnection LaunchAndServe(uint64_t game_id) {
    EXPECT_EQ(game_mgr().LaunchGame(Request(game_id)), 0);
    EXPECT_TRUE(AwaitLaunchAnswer(game_id).launch_game_rsp().ret());
    LocalConnection plugin = ConnectPlugin();
    SendToClient(plugin, ReadyNotice());
    EXPECT_EQ(ReadFromClient(plugin).launch_game_req().game_id(), game_id);
    return plugin;
  }

  std::size_t qos_seen_ = 0;
};

TEST_F(PluginSideTest, SuccessfulLaunchThenTheGameFromStartToEnd) {
  // A type-0 account: its third id is a Hashids text. Free time is applied
  // for and granted.
  Script(std::string(R"({"third_id":{"merge":{"data":{"result":0,"user_id_list":[{"third_type":0,"third_id":")") +
         kHashidsThirdId +
         R"("}]}}},"avail_status":{"merge":{"user_cloud_gaming_time":[{"vireo_cloud_channel_id":11005,)"
         R"("need_apply_free_time":true}]}}})");
  auto request = Request(4001);
  request.mutable_user_info()->set_account_type(0);
  request.mutable_pvlm_ticket_info()->set_refresh_token("refresh-4001");
  request.mutable_pvlm_ticket_info()->set_service_id("svc");
  ASSERT_EQ(game_mgr().LaunchGame(request), 0);
  OrbionMessage answer = AwaitLaunchAnswer(4001);
  EXPECT_TRUE(answer.launch_game_rsp().ret());
  EXPECT_EQ(answer.launch_game_rsp().error_type(), 0);
  EXPECT_EQ(answer.launch_game_rsp().error_info().code(), 0u);
  EXPECT_EQ(answer.launch_game_rsp().error_info().sub_code(), 0u);
  EXPECT_FALSE(answer.launch_game_rsp().has_more_info());
  EXPECT_EQ(State(), 2) << "launching";
  EXPECT_EQ(game_mgr().LaunchGame(Request(4002)), 3060001) << "a game is launching";

  // The plug-in side reports ready and receives the launch request.
  LocalConnection plugin = ConnectPlugin();
  SendToClient(plugin, ReadyNotice());
  GSOrbionMessage launch = ReadFromClient(plugin);
  ASSERT_EQ(launch.cmd(), orbion_data::ob_gs::CMD_O2G_LAUNCH_GAME_REQUEST);
  const auto& req = launch.launch_game_req();
  EXPECT_EQ(req.game_id(), 4001u);
  EXPECT_EQ(req.session_id(), "session-4001");
  EXPECT_TRUE(req.launch_flag());
  EXPECT_EQ(req.channel(), 11005u);
  EXPECT_EQ(req.user_info().znl_id(), 77u);
  EXPECT_EQ(req.user_info().account_type(), 0u);
  EXPECT_EQ(req.user_info().account_id(), kDecodedThirdId) << "the decoded third id";
  EXPECT_EQ(req.user_info().nick_name(), "Nick");
  EXPECT_EQ(req.certi_info_oba().channeled_znl_ticket(), "platform-ticket-77");
  EXPECT_EQ(req.certi_info_oba().znl_id(), 77u);
  EXPECT_EQ(req.game_name(), "Game 4001");
  EXPECT_TRUE(req.launch_option());
  EXPECT_EQ(req.game_type(), 2u);
  EXPECT_EQ(req.refresh_token(), "refresh-4001");
  EXPECT_EQ(req.service_id(), "svc");

  // Its successful answer changes nothing; consumption starts (another
  // game's notice is ignored), then ends.
  SendToClient(plugin, LaunchAnswer(4001, true));
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY, 999));
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY, 4001));
  ASSERT_TRUE(AwaitEvent("start", 4001));
  EXPECT_EQ(State(), 1) << "running";
  test_support::QosRecord started = NextQos();
  EXPECT_EQ(started.ints, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(started.strs, (std::vector<std::string>{"4001", "77", ""}));
  EXPECT_TRUE(env().listener->EventsOf("start", 999).empty());
  EXPECT_EQ(env().listener->EventsOf("launch", 4001).size(), 1u) << "no second answer for an accepted launch";

  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY, 4001));
  ASSERT_TRUE(AwaitEvent("end", 4001));
  EXPECT_EQ(State(), 3) << "stopping";
  test_support::QosRecord ended = NextQos();
  EXPECT_EQ(ended.ints, (std::vector<int32_t>{9, 1}));
  ASSERT_EQ(ended.strs.size(), 3u);
  EXPECT_TRUE(ended.strs[2] == "0" || ended.strs[2] == "1") << "the duration in seconds: " << ended.strs[2];
  // A second end without a start reports no duration, but is passed on.
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY, 4001));
  ASSERT_TRUE(AwaitEvent("end", 4001, 2));

  // Stop and ticket requests go to the plug-in side.
  EXPECT_EQ(game_mgr().StopGame(4001), 0);
  GSOrbionMessage stop = ReadFromClient(plugin);
  EXPECT_EQ(stop.cmd(), orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  EXPECT_EQ(stop.stop_game_req().game_id(), 4001u);
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE, 4001));
  EXPECT_TRUE(game_mgr().UpdateZnlTicket("platform-ticket-new"));
  GSOrbionMessage ticket = ReadFromClient(plugin);
  EXPECT_EQ(ticket.cmd(), orbion_data::ob_gs::CMD_O2G_CHANNELED_TICKET_NOTIFY);
  EXPECT_EQ(ticket.channeled_ticket_notify().znl_ticket(), "platform-ticket-new");
  EXPECT_EQ(store().GetStringValue(orbion_mac::base::kCommonInfoStringZnlTicket), "platform-ticket-new");
  EXPECT_FALSE(game_mgr().UpdateZnlTicket(""));

  // The plug-in side goes: the game is over.
  plugin.Close();
  ASSERT_TRUE(AwaitEvent("stopped", 4001));
  EXPECT_EQ(State(), 0);
  test_support::QosRecord stopped = NextQos();
  EXPECT_EQ(stopped.ints, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(env().qos.Records().size(), qos_seen_) << "the second end reported no duration";
  EXPECT_EQ(game_mgr().StopGame(4001), 3160002) << "nobody to send the stop to";
  EXPECT_EQ(State(), 0);
  EXPECT_FALSE(game_mgr().UpdateZnlTicket("platform-ticket-newer"));
}

TEST_F(PluginSideTest, ThePluginSideRefusingTheLaunchGivesASecondAnswer) {
  LocalConnection plugin = LaunchAndServe(4101);

  // The state the UI would find if it launched again as soon as it hears.
  std::atomic<int32_t> state_when_told{-1};
  env().listener->SetHook([&](const RecordingListener::Event& event) {
    if (event.kind == "launch" && !event.answer.launch_game_rsp().ret()) state_when_told = State();
  });
  SendToClient(plugin, LaunchAnswer(4101, false, 42, 7, "no machine free"));
  ASSERT_TRUE(AwaitEvent("launch", 4101, 2));
  env().listener->SetHook(nullptr);
  EXPECT_EQ(state_when_told.load(), 0) << "a launch right after the refusal would be refused as busy";
  const auto refusal = env().listener->EventsOf("launch", 4101)[1].answer.launch_game_rsp();
  EXPECT_FALSE(refusal.ret());
  EXPECT_EQ(refusal.error_type(), 0);
  EXPECT_EQ(refusal.error_info().code(), 42u);
  EXPECT_EQ(refusal.error_info().sub_code(), 7u);
  EXPECT_EQ(refusal.error_info().error_info(), "no machine free");
  EXPECT_EQ(NextQos().ints, (std::vector<int32_t>{1, 17}));
  EXPECT_TRUE(AwaitState(0));

  // The pending request is gone: a ready notice now gets an empty one, and
  // an answer for any game is one for another game.
  SendToClient(plugin, ReadyNotice());
  EXPECT_EQ(ReadFromClient(plugin).launch_game_req().game_id(), 0u);
  SendToClient(plugin, LaunchAnswer(4102, true));
  ASSERT_TRUE(AwaitEvent("launch", 4102));
  const auto other = env().listener->EventsOf("launch", 4102)[0].answer.launch_game_rsp();
  EXPECT_EQ(other.error_info().code(), 3060000u);
  EXPECT_EQ(other.error_info().sub_code(), 0u);
  EXPECT_EQ(other.error_info().error_info(), "");
  EXPECT_EQ(NextQos().ints, (std::vector<int32_t>{1, 17}));
  plugin.Close();
  ASSERT_TRUE(AwaitEvent("stopped", 0));
}

// The plug-in program that the game manager starts here (beside the test)
// exits at once when this file is in $HOME; otherwise it lives on and the
// test plays its side.
class PluginExitsAtOnce {
 public:
  PluginExitsAtOnce() : path_(std::string(std::getenv("HOME")) + "/plugin-exits-at-once") {
    EXPECT_TRUE(test_support::WriteFile(path_, ""));
  }
  ~PluginExitsAtOnce() { unlink(path_.c_str()); }

 private:
  std::string path_;
};

// A plug-in program that ends before its side connects ends the launch: the
// listeners hear the game stopped, the state is back to "no game" and the
// next launch is accepted.
TEST_F(PluginSideTest, APluginProgramEndingBeforeItsSideConnectsEndsTheLaunch) {
  {
    PluginExitsAtOnce exits;
    ASSERT_EQ(game_mgr().LaunchGame(Request(4301)), 0);
    EXPECT_TRUE(AwaitLaunchAnswer(4301).launch_game_rsp().ret()) << "the program did start";
    ASSERT_TRUE(AwaitEvent("stopped", 4301));
  }
  // The start is told before the program's end, however quick that is.
  std::vector<std::string> kinds;
  for (const auto& event : env().listener->Events()) {
    if (event.game_id == 4301) kinds.push_back(event.kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"launch", "stopped"}));
  EXPECT_EQ(State(), 0);
  EXPECT_EQ(NextQos().ints, (std::vector<int32_t>{1, 16})) << "the plug-in program did not come up";

  LocalConnection plugin = LaunchAndServe(4302);
  EXPECT_EQ(State(), 2) << "accepted, not busy";
  plugin.Close();
  ASSERT_TRUE(AwaitEvent("stopped", 4302));
  EXPECT_EQ(env().listener->EventsOf("stopped", 4301).size(), 1u);
}

// After the plug-in side refused a launch and stayed connected, a relaunch
// starts a new program; the end of the old program's connection is not the
// end of the new game.
TEST_F(PluginSideTest, TheEndOfAReplacedPluginSideLeavesTheNewGame) {
  LocalConnection old_plugin = LaunchAndServe(4401);
  SendToClient(old_plugin, LaunchAnswer(4401, false, 42, 7, "no machine free"));
  ASSERT_TRUE(AwaitEvent("launch", 4401, 2));
  EXPECT_TRUE(AwaitState(0));

  ASSERT_EQ(game_mgr().LaunchGame(Request(4402)), 0);
  EXPECT_TRUE(AwaitLaunchAnswer(4402).launch_game_rsp().ret());
  EXPECT_EQ(State(), 2);
  // The old side goes before the new one connects.
  test_support::LogCapture& log = *env().log;
  const char kOldRunEnded[] = "[GameMgr::Pimpl]OnGsDisConnected, plug-in run";
  old_plugin.Close();
  ASSERT_TRUE(PumpUntil([&] {
    return !env().listener->EventsOf("stopped", 4402).empty() || (log.Sync() && log.Contains(kOldRunEnded));
  }));
  EXPECT_TRUE(env().listener->EventsOf("stopped", 4402).empty()) << "no early end of the new game";
  EXPECT_EQ(State(), 2) << "still launching";

  // The new side gets the new launch and plays the game to its end.
  LocalConnection plugin = ConnectPlugin();
  SendToClient(plugin, ReadyNotice());
  EXPECT_EQ(ReadFromClient(plugin).launch_game_req().game_id(), 4402u);
  SendToClient(plugin, LaunchAnswer(4402, true));
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY, 4402));
  ASSERT_TRUE(AwaitEvent("start", 4402));
  EXPECT_EQ(State(), 1);
  plugin.Close();
  ASSERT_TRUE(AwaitEvent("stopped", 4402));
  EXPECT_EQ(State(), 0);
  EXPECT_EQ(env().listener->EventsOf("stopped", 4402).size(), 1u);
  EXPECT_EQ(env().listener->EventsOf("launch", 4402).size(), 1u);
}

TEST_F(PluginSideTest, AReadyNoticeWithAGameTakesItOver) {
  LocalConnection plugin = ConnectPlugin();
  SendToClient(plugin, ReadyNotice(7, 9, "ticket-9", 1));
  // The ticket is the last of the notice's values to be stored.
  ASSERT_TRUE(PumpUntil([&] {
    return State() == 1 && store().GetStringValue(orbion_mac::base::kCommonInfoStringZnlTicket) == "ticket-9";
  }));
  EXPECT_EQ(store().GetLongValue(orbion_mac::base::kCommonInfoLongGameId), 7u);
  EXPECT_EQ(store().GetLongValue(orbion_mac::base::kCommonInfoLongZnlId), 9u);
  EXPECT_EQ(store().GetStringValue(orbion_mac::base::kCommonInfoStringZnlTicket), "ticket-9");
  orbion_mac::modules::GameInfo info;
  game_mgr().GetGameInfo(&info);
  EXPECT_EQ(info.game_id, 7u);
  game_mgr().GetGameInfo(nullptr);

  // A status that is no game state is not taken; a notice without a user
  // leaves the stored user and ticket.
  SendToClient(plugin, ReadyNotice(8, 0, "", 9));
  ASSERT_TRUE(PumpUntil([&] { return store().GetLongValue(orbion_mac::base::kCommonInfoLongGameId) == 8; }));
  EXPECT_EQ(State(), 1);
  EXPECT_EQ(store().GetLongValue(orbion_mac::base::kCommonInfoLongZnlId), 9u);
  EXPECT_EQ(store().GetStringValue(orbion_mac::base::kCommonInfoStringZnlTicket), "ticket-9");

  // The taken-over game is the one the plug-in side's notices are about.
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY, 8));
  ASSERT_TRUE(AwaitEvent("start", 8));
  EXPECT_EQ(NextQos().ints, (std::vector<int32_t>{1, 1}));

  // Nothing was sent to the plug-in side before this stop request.
  EXPECT_EQ(game_mgr().StopGame(8), 0);
  EXPECT_EQ(ReadFromClient(plugin).cmd(), orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);

  // More free time: refused, then failed, then granted; only QoS hears.
  Script(R"({"apply_free_time":[{"result":2853044},{"status":503},{}]})");
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_NEED_ADD_MORE_TIME, 8));
  EXPECT_EQ(NextQos().ints, (std::vector<int32_t>{1, 13}));
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_NEED_ADD_MORE_TIME, 8));
  EXPECT_EQ(NextQos().ints, (std::vector<int32_t>{1, 15}));
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_NEED_ADD_MORE_TIME, 999));
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_NEED_ADD_MORE_TIME, 8));
  ASSERT_TRUE(env().log->WaitForLine("[GameMgr::Pimpl]OnRecvAddMoreTimeNotify, game_id: 999"));

  plugin.Close();
  ASSERT_TRUE(AwaitEvent("stopped", 8));
  EXPECT_EQ(NextQos().ints, (std::vector<int32_t>{2, 1})) << "the granted free time reported nothing";
}

// The plug-in side may ask for more free time without end: while the web
// call for its game runs, a repeat starts nothing.
TEST_F(PluginSideTest, MoreTimeAskedAgainWhileItsCallRunsStartsNothing) {
  LocalConnection plugin = ConnectPlugin();
  SendToClient(plugin, ReadyNotice(8, 9, "ticket-9", 1));
  ASSERT_TRUE(PumpUntil([&] { return store().GetStringValue(orbion_mac::base::kCommonInfoStringZnlTicket) == "ticket-9"; }));
  // The first call is never answered: it ends at its time-out (5 s).
  Script(R"({"apply_free_time":[{"hold":true},{"result":2853044}]})");
  for (int i = 0; i < 20; ++i) SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_NEED_ADD_MORE_TIME, 8));
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_NEED_ADD_MORE_TIME, 999));
  test_support::LogCapture& log = *env().log;
  ASSERT_TRUE(log.WaitForLine("[GameMgr::Pimpl]OnRecvAddMoreTimeNotify, game_id: 999"));
  EXPECT_EQ(NextQos().ints, (std::vector<int32_t>{1, 15})) << "the held call failed at its time-out";

  // Once it has ended, the next notice calls again.
  SendToClient(plugin, GameNotice(orbion_data::ob_gs::CMD_G2O_NEED_ADD_MORE_TIME, 8));
  EXPECT_EQ(NextQos().ints, (std::vector<int32_t>{1, 13}));
  ASSERT_TRUE(log.Sync());
  EXPECT_EQ(log.LinesWith("[GameMgr::Pimpl]OnRecvAddMoreTimeNotify, game_id: 8").size(), 21u);
  EXPECT_EQ(log.LinesWith("[HttpRequestUtils::Pimpl]AsyncActivateCloudGaming, game_id: 8,").size(), 2u);
}

}  // namespace
}  // namespace game_mgr_test
