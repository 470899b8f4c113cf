// The UI bridge's side of the assistant settings: which answers reach the
// UI (only those it asked for, once per ask), the settings re-read for a
// new user, answers given inside the query call, and stores.
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "test_support/waiters.h"

namespace bridge_test {
namespace {

// The assistant() helper dereferences env().assistant without a check, so the tests depend on
// WithAssistant() returning true here.
class AssistBridgeTest : public BridgeTest {
 protected:
  bool WithAssistant() const override { return true; }
  AssistantStandin& assistant() { return *env().assistant; }

  void AskFor(uint64_t game_id) {
    OrbionMessage ask = Command(orbion_data::ob_ui::CMD_UI2OB_GAME_ASSIST_REQUEST);
    ask.mutable_game_assist_req()->set_game_id(game_id);
    SendFromUi(ask);
  }

  // Counts the calls recorded so far, not new ones: the first test waits for 2 after two asks,
  // then for 3 after one more. Extra calls pass too, so a test that needs an exact number checks
  // the size itself.
  bool AwaitCalls(std::size_t count) {
    return test_support::AwaitCondition([&] { return assistant().Calls().size() >= count; });
  }
};

TEST_F(AssistBridgeTest, OneAnswerPerAskOnlyForGamesTheUiAskedFor) {
  ASSERT_TRUE(env().assistant);
  AskFor(2);
  AskFor(2);
  // Both asks have to be in before the answer is given. An ask handled after it would be open
  // again and let the second AnswerMrt through.
  ASSERT_TRUE(AwaitCalls(2));
  EXPECT_FALSE(assistant().Calls()[0].query_directly);

  orbion_data::ob_ui::MRTAssistInfo info;
  info.set_fogoptimize(true);
  assistant().AnswerMrt(info, true);
  OrbionMessage answer = ReadAtUi();
  EXPECT_EQ(answer.cmd(), orbion_data::ob_ui::CMD_OB2UI_GAME_ASSIST_RESPONSE);
  EXPECT_EQ(answer.game_assist_rsp().game_id(), 2u);
  EXPECT_TRUE(answer.game_assist_rsp().ret());
  EXPECT_TRUE(answer.game_assist_rsp().mrt_assist_info().fogoptimize());
  EXPECT_FALSE(answer.game_assist_rsp().has_hbd_assist_info());

  // Nobody asked again, or for the other games: dropped.
  assistant().AnswerMrt(info, true);
  assistant().AnswerHbd(true);
  assistant().AnswerQvr(false);
  ExpectNothingElseSent();

  AskFor(26);
  ASSERT_TRUE(AwaitCalls(3));
  // A failed read is still an answer: the UI gets ret false together with the qvr info. The same
  // answer given before this ask was dropped, not kept for it.
  assistant().AnswerQvr(false);
  OrbionMessage failed = ReadAtUi();
  EXPECT_EQ(failed.game_assist_rsp().game_id(), 26u);
  EXPECT_FALSE(failed.game_assist_rsp().ret());
  EXPECT_EQ(failed.game_assist_rsp().qvr_assist_info().value17(), 3);
}

TEST_F(AssistBridgeTest, AnAnswerInsideTheQueryCallReachesTheUi) {
  orbion_data::ob_ui::MRTAssistInfo info;
  info.set_systemclock(true);
  assistant().AnswerMrt(info, true);  // fills the cache; nobody asked yet
  // The answer now comes before the query call returns, so the bridge must note the ask before it
  // queries; noted afterwards, the answer would count as unasked and be dropped.
  assistant().AnswerFromCache(true);
  AskFor(2);
  OrbionMessage answer = ReadAtUi();
  EXPECT_EQ(answer.game_assist_rsp().game_id(), 2u);
  EXPECT_TRUE(answer.game_assist_rsp().mrt_assist_info().systemclock());
  assistant().AnswerFromCache(false);
}

TEST_F(AssistBridgeTest, ANewUserHasEverySettingReadAgain) {
  OrbionMessage init = Command(orbion_data::ob_ui::CMD_UI2OB_TICKET_INIT_NOTIFY);
  init.mutable_ticket_init_notify()->set_znl_id(321);
  init.mutable_ticket_init_notify()->set_znl_ticket("t");
  SendFromUi(init);
  ASSERT_TRUE(AwaitCalls(3));
  auto calls = assistant().Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].game_id, (std::vector<uint64_t>{1, 2, 26}[i]));
    EXPECT_TRUE(calls[i].query_directly);
  }
  // The three reads were the bridge's own, not asks from the UI, so their answers stay inside the
  // client.
  assistant().AnswerHbd(true);
  ExpectNothingElseSent();
}

TEST_F(AssistBridgeTest, SettingsFromTheUiAreStored) {
  OrbionMessage set = Command(orbion_data::ob_ui::CMD_UI2OB_GAME_ASSIST_SET_REQ);
  set.mutable_game_assist_set_req()->set_game_id(3);
  SendFromUi(set);
  // Game 3 goes first on purpose: once the call for game 1 is seen, a call for game 3 would
  // already stand ahead of it in the list.
  set.mutable_game_assist_set_req()->set_game_id(1);
  set.mutable_game_assist_set_req()->mutable_hbd_assist_info()->mutable_ranking()->set_enable(true);
  SendFromUi(set);
  ASSERT_TRUE(AwaitCalls(1));
  ExpectNothingElseSent();
  auto calls = assistant().Calls();
  ASSERT_EQ(calls.size(), 1u) << "game 3 is not passed on";
  EXPECT_EQ(calls[0].game_id, 1u);
  EXPECT_TRUE(calls[0].report);
}

}  // namespace
}  // namespace bridge_test
