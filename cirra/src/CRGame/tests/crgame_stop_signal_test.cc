// SIGTERM at each moment of the window program's life: every thread blocks
// it and none handles it, so the one thread that waits for it takes it
// whatever the others are doing (a sanitizer's runtime included); the
// program logs who sent it and ends with status 0. Ending on its own when
// the signal comes, it still ends with status 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crgame_program_fixture.h"
#include "test_support/signal_state.h"
#include "test_support/waiters.h"

namespace crgame_program_test {
namespace {

enum class Moment { kBeforeTheLinksGreeting, kWhileTheGameStarts, kWhileItPlays, kWhileItEndsOnItsOwn };

struct MomentCase {
  const char* name;
  Moment moment;
};

void PrintTo(const MomentCase& c, std::ostream* out) { *out << c.name; }

class CRGameStopSignalTest : public CRGameProgramTest, public ::testing::WithParamInterface<MomentCase> {
 protected:
  bool AwaitLog(const std::string& text) {
    return test_support::AwaitCondition([&] { return LogHas(text); }, kExitDeadline);
  }
  void ExpectOnlyOneThreadTakesSigterm() {
    const test_support::SignalTakers takers = test_support::TakersOf(game_->pid(), SIGTERM);
    EXPECT_TRUE(takers.asynchronous.empty()) << ::testing::PrintToString(takers.asynchronous);
    EXPECT_EQ(takers.waiting, 1);
  }
};

TEST_P(CRGameStopSignalTest, ASigtermEndsItWithStatusZeroAndSaysWhoSentIt) {
  const MomentCase& c = GetParam();
  StoreSignIn();
  const std::string start = R"({"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "game_cmd": "run"}}}})";
  switch (c.moment) {
    case Moment::kBeforeTheLinksGreeting:
      // Nobody offers the link of this parent: the program looks for it
      // until it is ended.
      StartGame(std::to_string(getpid()));
      ASSERT_TRUE(AwaitLog("[App]main thread priority")) << Log();
      break;
    case Moment::kWhileTheGameStarts:
      StartParent(R"([{"expect": {"cmd": 1}}, )" + start + "]");
      StartGameUnderParent();
      ASSERT_TRUE(parent_->WaitForLine(
          [](const Json::Value& line) { return line["event"] == "sent" && line["cmd"] == 2; }, kExitDeadline));
      break;
    case Moment::kWhileItPlays:
      StartParent(R"([{"expect": {"cmd": 1}}, )" + start + R"(, {"expect": {"cmd": 5, "status_id": 21}},
          {"send": {"cmd": 11, "payload": {"play": true}}}, {"expect": {"cmd": 5, "status_id": 32}}])");
      StartGameUnderParent();
      ASSERT_TRUE(parent_->WaitForLine(test_support::MemberIs("event", "done"), kExitDeadline));
      ExpectOnlyOneThreadTakesSigterm();
      break;
    case Moment::kWhileItEndsOnItsOwn:
      // The parent stops serving: the program's link is lost and it ends.
      StartParent(R"([{"expect": {"cmd": 1}}, )" + start + R"(, {"expect": {"cmd": 5, "status_id": 21}},
          {"stop": true}])");
      StartGameUnderParent();
      ASSERT_TRUE(parent_->WaitForLine(test_support::MemberIs("event", "done"), kExitDeadline));
      break;
  }
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero()) << Log();
  const bool told = LogHas("[App]sigterm, signal 15 from pid " + std::to_string(getpid()) + ", proc_name: ");
  if (c.moment == Moment::kWhileItEndsOnItsOwn) {
    // Whichever came first ended it: the signal, or the end of its own.
    EXPECT_TRUE(told || LogHas("[AppDelegate]applicationWillTerminate")) << Log();
  } else {
    EXPECT_TRUE(told) << Log();
    EXPECT_FALSE(LogHas("[AppDelegate]applicationWillTerminate")) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, CRGameStopSignalTest,
                         ::testing::Values(MomentCase{"BeforeTheLinksGreeting", Moment::kBeforeTheLinksGreeting},
                                           MomentCase{"WhileTheGameStarts", Moment::kWhileTheGameStarts},
                                           MomentCase{"WhileItPlays", Moment::kWhileItPlays},
                                           MomentCase{"WhileItEndsOnItsOwn", Moment::kWhileItEndsOnItsOwn}),
                         [](const ::testing::TestParamInfo<MomentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crgame_program_test
