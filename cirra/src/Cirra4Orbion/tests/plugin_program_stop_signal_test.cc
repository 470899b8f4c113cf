// SIGTERM at each moment of the plug-in program's life: every thread blocks
// it and none handles it, so the one thread that waits for it takes it
// whatever the others are doing (a sanitizer's runtime included); the
// program logs who sent it and ends with status 0. Ending on its own when
// the signal comes, it still ends with status 0.

#include <signal.h>
#include <unistd.h>

#include <string>

#include "plugin_program_fixture.h"
#include "test_support/signal_state.h"
#include "test_support/waiters.h"

namespace cirra4orbion_test {
namespace {

using orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY;
using orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY;
using orbion_data::ob_gs::CMD_G2O_LAUNCH_GAME_RESPONSE;

enum class Moment { kBeforeTheClientsGreeting, kWhileTheGameStarts, kWhileItPlays, kWhileItEndsOnItsOwn };

struct MomentCase {
  const char* name;
  Moment moment;
};

void PrintTo(const MomentCase& c, std::ostream* out) { *out << c.name; }

class PluginProgramStopSignalTest : public PluginProgramTest, public ::testing::WithParamInterface<MomentCase> {};

TEST_P(PluginProgramStopSignalTest, ASigtermEndsItWithStatusZeroAndSaysWhoSentIt) {
  const MomentCase& c = GetParam();
  switch (c.moment) {
    case Moment::kBeforeTheClientsGreeting:
      // Its connection waits, never taken: no ready notice is read.
      Start({"-ppid", std::to_string(getpid())}, false);
      ASSERT_TRUE(test_support::AwaitCondition([&] { return CountInLog("manager initialize") > 0; })) << Log();
      break;
    case Moment::kWhileTheGameStarts:
      Start();
      SendLaunch("Road Game");
      ASSERT_TRUE(ReadUntil(CMD_G2O_LAUNCH_GAME_RESPONSE)) << Log();
      break;
    case Moment::kWhileItPlays: {
      Start();
      SendLaunch("Road Game");
      ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_START_NOTIFY)) << Log();
      const test_support::SignalTakers takers = test_support::TakersOf(program_->pid(), SIGTERM);
      EXPECT_TRUE(takers.asynchronous.empty()) << ::testing::PrintToString(takers.asynchronous);
      EXPECT_EQ(takers.waiting, 1);
      break;
    }
    case Moment::kWhileItEndsOnItsOwn:
      Start();
      SendLaunch("Road Game");
      ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_START_NOTIFY)) << Log();
      SendStop();
      ASSERT_TRUE(ReadUntil(CMD_G2O_CONSUMING_END_NOTIFY)) << Log();
      break;
  }
  ::kill(program_->pid(), SIGTERM);
  EXPECT_TRUE(ExitsWithZero()) << Log();
  const size_t told =
      CountInLog("[App]sigterm, signal 15 from pid " + std::to_string(getpid()) + ", proc_name: " + test_support::OwnProcessName());
  if (c.moment == Moment::kWhileItEndsOnItsOwn) {
    // Whichever came first ended it: the signal, or the end of its own.
    EXPECT_TRUE(told == 1 || CountInLog("uninitialize, cirrasdk finalized...") == 1) << Log();
  } else {
    EXPECT_EQ(told, 1u) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PluginProgramStopSignalTest,
    ::testing::Values(MomentCase{"BeforeTheClientsGreeting", Moment::kBeforeTheClientsGreeting},
                      MomentCase{"WhileTheGameStarts", Moment::kWhileTheGameStarts},
                      MomentCase{"WhileItPlays", Moment::kWhileItPlays},
                      MomentCase{"WhileItEndsOnItsOwn", Moment::kWhileItEndsOnItsOwn}),
    [](const ::testing::TestParamInfo<MomentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cirra4orbion_test
